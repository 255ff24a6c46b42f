#pragma once

#include <QObject>
#include <QString>

#include <atomic>

#include <sys/types.h>

class QSocketNotifier;

namespace Vantle {

// Accepts the privileged server's connections in the thread it lives in and
// runs each one in a Vantle::RemoteServerConnection thread of its own.
//
// Connections that have not authorized are bounded in time (by the
// connection) and in number: more than Protocol::MaxUnauthorizedConnections
// at once are closed as they are accepted. When the process runs out of file
// descriptors the server stops accepting for a moment and goes on listening.
class LocalServer : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(LocalServer)

public:
    // Listens on the socket path at once. Only processes of root and of
    // clientUserId are served; the socket's folder must be private to one of
    // them. Whether that worked tells isListening().
    LocalServer(const QString &socketName, const QString &key, uid_t clientUserId);
    ~LocalServer() override;

    bool isListening() const;
    // Why the server does not listen.
    QString errorString() const;

signals:
    void shutdownRequested();
    void newIncomingConnection();

private slots:
    void shutdown();

private:
    bool listen(const QString &socketName);
    void acceptConnections();
    void incomingConnection(int socketDescriptor);
    void pauseAccepting();
    void closeListener();

    QString m_key;
    QString m_socketName;
    QString m_errorString;
    int m_listener = -1;
    // Held only to be given up when accepting runs out of descriptors.
    int m_spare = -1;
    QSocketNotifier *m_notifier = nullptr;
    bool m_shutdown = false;
    bool m_paused = false;
    uid_t m_clientUserId;
    std::atomic<int> m_unauthorized{0};
};

} // namespace Vantle
