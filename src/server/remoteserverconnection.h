#pragma once

#include "server/protocol.h"

#include <QBuffer>
#include <QDataStream>
#include <QProcessEnvironment>
#include <QSemaphore>
#include <QThread>

#include <atomic>
#include <functional>

#include <sys/types.h>

class QFSFileEngine;
class QLocalSocket;
class QProcess;

namespace Vantle {

class PermissionSettings;
class QProcessSignalReceiver;

// One client connection of the privileged server, served in a thread of its
// own that polls the socket (no event loop). The connection must authorize
// with the key, within Protocol::AuthorizationTimeout, before any other
// command is executed.
class RemoteServerConnection : public QThread
{
    Q_OBJECT
    Q_DISABLE_COPY(RemoteServerConnection)

public:
    // Takes over the socket descriptor, which run() adopts.
    RemoteServerConnection(qintptr socketDescriptor, const QString &key, QObject *parent);
    ~RemoteServerConnection() override;

    // Sends one "Reply" packet holding the value. Does not flush.
    template <typename T>
    static void sendData(QIODevice *device, const T &value)
    {
        QByteArray block;
        QDataStream stream(&block, QIODevice::WriteOnly);
        stream.setVersion(Protocol::DataStreamVersion);
        stream << value;
        sendPacket(device, QByteArray(Protocol::Reply), block);
    }

    // Waits until the started thread runs: then it holds everything it needs
    // of the process, such as the descriptors of its event dispatcher.
    void waitUntilRunning();

    // Whether the connection still waits for its authorization: it has not
    // authorized and has not ended. Safe from any thread.
    bool isWaiting() const;
    // The process at the other end, as the socket tells; 0 when unknown.
    qint64 peerProcessId() const;
    // Ends a connection that waits for authorization, for room for another.
    void displace();

signals:
    void shutdownRequested();
    // Emitted once, from the connection's thread, when it authorized.
    void authorized();

protected:
    void run() override;

private:
    // Each executes one object command on the connection's served object and
    // sends its reply. False for a command they do not know, or when the
    // connection serves no object of that type: no reply was sent then.
    bool handleQProcess(QIODevice *device, const QString &command, QDataStream &stream);
    bool handleQSettings(QIODevice *device, const QString &command, QDataStream &stream, PermissionSettings *settings);
    bool handleQFSFileEngine(QIODevice *device, const QString &command, QDataStream &stream);
    // The calls of TargetFileSystem, run with the server's rights.
    bool handleFileSystem(QIODevice *device, const QString &command, QDataStream &stream);
    // Makes the files of one "FileSystem::createFiles" block and answers how it went.
    void createFiles(QIODevice *device, const QByteArray &block);

    // Waits with wait() for the served process in steps, so that a long or
    // endless wait (-1 ms) ends as soon as the client hangs up or the server
    // shuts down, with false.
    bool waitInSteps(QIODevice *device, int msecs, const std::function<bool(int)> &wait);
    // Deletes the served process; one that still runs is killed together
    // with everything it started.
    void destroyProcess();
    // The environment with this connection's marker.
    QProcessEnvironment markedEnvironment(QProcessEnvironment environment) const;
    // Starts the served process, marked as this connection's.
    void startProcess(const QString &program, const QStringList &arguments, QIODevice::OpenMode mode);

    qintptr m_socketDescriptor;
    // Made and used in the connection's thread only; owned by the connection.
    QProcess *m_process = nullptr;
    QFSFileEngine *m_fileEngine = nullptr;
    // A child of the served process.
    QProcessSignalReceiver *m_receiver = nullptr;
    QString m_key;
    // The user of the client, from the socket: files the client asks to make
    // its own are given to it.
    uid_t m_peerUid = uid_t(-1);
    gid_t m_peerGid = gid_t(-1);
    qint64 m_peerPid = 0;
    // Waiting until it authorizes, is displaced or ends, whichever comes
    // first.
    enum State { Waiting, Authorized, Displaced, Ended };
    std::atomic<int> m_state{Waiting};
    // Marks every process this connection's programs start (see
    // ServedProcesses).
    const QByteArray m_marker;
    QSemaphore m_running;
};

} // namespace Vantle
