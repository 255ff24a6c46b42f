#pragma once

#include "server/protocol.h"
#include "server/remoteobject.h"

#include <QStringList>
#include <QThread>

#include <atomic>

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
    void startKeepAlive();
    void stopKeepAlive();
    // See RemoteClient::setAsideLostServer().
    bool setAsideLostServer();
    // Whether the server still runs: the program this client started it
    // with has not ended, or, when there is no such program to watch, a
    // trusted server accepts a new connection on the socket.
    bool serverAnswers() const;
    void closeServerProcess();

    // Starts the server process; false when it could not be started.
    bool startServerProcess();
    // The fallback box: asks the user to start the server by hand with a
    // command that reads the key from a pipe only root can open. True when
    // the user answered OK.
    bool askToStartServerByHand();
    // Tells, in the box that would offer the command, that root runs no file
    // users other than root may change, and where the installer must be.
    void tellServerCommandNotRootsOwn();
    void closeKeyPipe();

    // Starting, putting aside and stopping the server, and init(), run on
    // the main thread only (asserted): they take no lock of their own.
    RemoteClient *q;
    // Written under RemoteClient's lock; read by the getters under it.
    QString socketName;
    Protocol::StartAs startAs = Protocol::User;
    // Read from any thread by RemoteClient::noteServerLost().
    std::atomic<bool> serverStarted{false};
    bool active = false;
    QString serverCommand;
    QStringList serverArguments;
    // A folder this client made for the socket, removed with the client.
    QString socketFolder;
    // Why there is no socket name, when there is none.
    QString socketError;
    // Why the last activation started no server; empty after one that did.
    QString startFailure;
    // The reading end of the pipe that holds the key for a server started
    // by hand, while the client waits for it; -1 otherwise.
    int keyPipe = -1;
    // A process descriptor of the program that runs the server this client
    // started (sudo, pkexec or the server itself), which ends with the
    // server; -1 when there is none (a server started by hand).
    int serverProcess = -1;
    QThread keepAliveThread;
    Protocol::Mode mode = Protocol::Debug;
};

} // namespace Vantle
