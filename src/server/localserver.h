#pragma once

#include <QDeadlineTimer>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>

#include <sys/types.h>

class QSocketNotifier;
class QTimer;

namespace Vantle {

class ClientProcess;
class RemoteServerConnection;

// Accepts the privileged server's connections in the thread it lives in and
// runs each one in a Vantle::RemoteServerConnection thread of its own.
//
// A connection gets a thread only once it has sent something; one that
// stays silent for a short time is closed, and only a few silent ones of one
// peer process are held. Connections are accepted in bounded batches, so that
// a flood of them never holds up the rest of the server's work.
//
// Connections that have not authorized are bounded in time (by the
// connection) and in number: a new one beyond
// Protocol::MaxUnauthorizedConnections displaces the oldest waiting one of
// the peer process that holds the most, so that connections without the key
// never shut out a client that brings it. When the process runs out of file
// descriptors the server stops accepting for a moment and goes on listening.
class LocalServer : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(LocalServer)

public:
    // Listens on the socket path at once. With a client, only that process
    // is served (it must run as clientUserId); without one, processes of
    // root and of clientUserId. The socket's folder must be a folder, no
    // link, that belongs to clientUserId and that nobody else may enter
    // (SocketFolderOwner as clientUserId: whoever owns it is the client
    // user). The folder is opened once and checked on that descriptor; the
    // socket is made and removed through it alone, so that a link put in
    // its place meanwhile leads nowhere. Whether that worked tells
    // isListening(). Does not take ownership of client, which outlives the
    // server.
    LocalServer(const QString &socketName, const QString &key, uid_t clientUserId,
        const ClientProcess *client = nullptr);
    ~LocalServer() override;

    bool isListening() const;
    // Why the server does not listen.
    QString errorString() const;

signals:
    void shutdownRequested();
    // A new connection brought the key: only such a one keeps a production
    // server's watchdog from ending it.
    void newIncomingConnection();

private slots:
    void shutdown();

private:
    bool listen(const QString &socketName);
    // Opens the folder that is to hold the socket without following a link
    // and checks it; -1 with m_errorString set when it may not hold it.
    int openSocketFolder(const QString &socketName, const QByteArray &folder);
    void acceptConnections();
    void incomingConnection(int socketDescriptor);
    enum class Arrival { Data, Closed, Nothing };
    // What waits on the connection, without taking it.
    static Arrival firstBytes(int socketDescriptor);
    // Holds a connection that has sent nothing yet, without a thread, until
    // it sends or its short time passes.
    void holdQuiet(int socketDescriptor);
    void dropQuiet(int index);
    // Runs the connection in a thread of its own.
    void serve(int socketDescriptor);
    void pauseAccepting();
    void closeListener();
    // Makes room for one more waiting connection.
    void displaceWaiting();

    QString m_key;
    QString m_socketName;
    QString m_errorString;
    int m_listener = -1;
    // The socket's folder (O_PATH), its name in it, and the socket file
    // made there, which alone is removed at the end.
    int m_folder = -1;
    QByteArray m_entry;
    dev_t m_socketDevice = 0;
    ino_t m_socketInode = 0;
    // Held only to be given up when accepting runs out of descriptors.
    int m_spare = -1;
    QSocketNotifier *m_notifier = nullptr;
    bool m_shutdown = false;
    bool m_paused = false;
    uid_t m_clientUserId;
    const ClientProcess *m_client = nullptr;
    // The processes refused as not the client: each is named once, its
    // further connections are refused without a line, so that processes
    // that connect without pause cannot keep the server writing its log
    // (it took half the time of an installation beside eight of them).
    QSet<qint64> m_refused;
    // The connections accepted, oldest first, while they may still wait for
    // authorization; used in this object's thread only.
    QList<QPointer<RemoteServerConnection>> m_waiting;
    // Accepted connections that have sent nothing yet, oldest first.
    struct Quiet
    {
        int descriptor = -1;
        qint64 peer = 0;
        QDeadlineTimer deadline;
        QSocketNotifier *notifier = nullptr;
    };
    QList<Quiet> m_quiet;
    QTimer *m_quietTimer = nullptr;
};

} // namespace Vantle
