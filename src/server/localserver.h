#pragma once

#include <QLocalServer>

#include <sys/types.h>

namespace Vantle {

// Accepts the privileged server's connections in the thread it lives in and
// runs each one in a Vantle::RemoteServerConnection thread of its own.
class LocalServer : public QLocalServer
{
    Q_OBJECT
    Q_DISABLE_COPY(LocalServer)

public:
    // Listens on the socket path at once. Only processes of root and of
    // clientUserId are served; the socket's folder must be private to one of
    // them. A failed listen is only logged: no connection arrives then.
    LocalServer(const QString &socketName, const QString &key, uid_t clientUserId);
    ~LocalServer() override;

signals:
    void shutdownRequested();
    void newIncomingConnection();

private slots:
    void shutdown();

protected:
    void incomingConnection(quintptr socketDescriptor) override;

private:
    QString m_key;
    bool m_shutdown = false;
    uid_t m_clientUserId;
};

} // namespace Vantle
