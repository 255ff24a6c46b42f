#pragma once

#include "server/protocol.h"

#include <QObject>

#include <memory>

namespace Vantle {

class ClientProcess;
class RemoteServerPrivate;

// The privileged server: listens on a local socket from a thread of its own.
// It deletes itself after a client's "Shutdown" and, in production mode, when
// no new connection arrived for 30 seconds; whoever runs it watches
// destroyed() to end the process.
class RemoteServer : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(RemoteServer)

public:
    explicit RemoteServer(QObject *parent = nullptr);
    ~RemoteServer() override;

    // A socket name that is no absolute path is placed in the user's private
    // socket folder.
    void init(const QString &socketName, const QString &key, Protocol::Mode mode);
    // The user whose processes may connect besides root; the user who started
    // this process unless set.
    void setClientUserId(uint uid);
    // The one process a production server serves: connections of any other
    // process are refused. Does not take ownership; client outlives the
    // server.
    void setClient(const ClientProcess *client);
    // Starts serving; later calls do nothing. False, with errorString() set,
    // when the server cannot listen: no connection can arrive then.
    bool start();
    QString errorString() const;

    QString socketName() const;
    QString authorizationKey() const;

private slots:
    void restartWatchdog();

private:
    std::unique_ptr<RemoteServerPrivate> d;
};

} // namespace Vantle
