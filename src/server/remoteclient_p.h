#pragma once

#include "server/protocol.h"
#include "server/remoteobject.h"

#include <QMutex>
#include <QStringList>
#include <QThread>

namespace Vantle {

class RemoteClient;

// The remote client's state. Its own connection carries "Authorize" and
// "Shutdown" for the server it starts.
class RemoteClientPrivate : public RemoteObject
{
    Q_OBJECT
    Q_DISABLE_COPY(RemoteClientPrivate)

public:
    explicit RemoteClientPrivate(RemoteClient *owner);
    ~RemoteClientPrivate() override;

    void init(const QString &socketName, const QString &key, Protocol::Mode mode, Protocol::StartAs startAs);
    void setActive(bool active);
    void maybeStartServer();
    void maybeStopServer();
    void stopKeepAlive();

    // The server command line as the fallback box shows it, key masked.
    QString maskedServerCommand() const;

    RemoteClient *q;
    QRecursiveMutex mutex;
    QString socketName;
    Protocol::StartAs startAs = Protocol::User;
    bool serverStarted = false;
    bool active = false;
    QString serverCommand;
    QStringList serverArguments;
    QString key = Protocol::debugServerKey();
    QThread keepAliveThread;
    Protocol::Mode mode = Protocol::Debug;
};

} // namespace Vantle
