#pragma once

#include "server/protocol.h"

#include <QMutex>
#include <QString>

#include <atomic>
#include <memory>

class QLocalSocket;

namespace Vantle {

class RemoteClientPrivate;

// The process-wide client side of the privileged server. While it is active,
// remote objects forward their work to the server. In production mode the
// client starts the server the first time it is activated, keeps it alive and
// stops it in shutdown(); in debug mode it uses a server started by hand.
// init(), setActive() and shutdown() are called from the main thread (asserted); the
// getters from any thread, since remote objects work in pool threads too.
class RemoteClient
{
    Q_DISABLE_COPY(RemoteClient)

public:
    static RemoteClient &instance();

    // A socket name that is no absolute path is placed in a private folder
    // (in production mode a fresh one, made with mkdtemp, removed again by
    // shutdown()); socketName() then answers the path. A production client
    // given an empty key makes its own. The production server gets the key
    // on its standard input, never on its command line, and no file ever
    // holds it. A production client whose process is or was traced, or is
    // readable for other processes, makes or takes no key
    // (ProcessProtection::keyRefusal()): it has no socket name then, and
    // activating it fails saying why.
    void init(const QString &socketName, const QString &key, Protocol::Mode mode, Protocol::StartAs startAs);
    // Stops the keep-alive thread, asks a server this client started to quit,
    // and returns the client to its initial, inactive debug-mode state.
    void shutdown();

    bool isActive() const;
    // Whether the server runs for this client, started and authorized (in
    // debug mode: told of), until it is stopped or let go. Activating the
    // client then starts nothing.
    bool hasServer() const;

    // Whether work of the calling thread goes to the server now: the client is
    // active and no AsUser object lives in the thread.
    bool servesThisThread() const;

    // Whether the calling thread's work at path goes to the server: the
    // thread is served (servesThisThread) and path lies in root's own
    // folders (RootsOwn::isRootsOwnPlace). Everywhere else the installing
    // user's own process, this one, does the work with its user's rights, so
    // that a link or a file of anyone's there leads only where that user
    // could write anyway; what the user may not do fails with the system's
    // reason. Every file access, file-system call and settings file decides
    // here.
    bool servesPath(const QString &path) const;

    // While an object of this class lives in a thread, what that thread would
    // newly hand to the server (remote objects, file engines, the target's
    // file-system calls) is done in this process instead, with the rights of
    // its user: for the user's own files and settings, which the server would
    // make root's. Objects connected before keep their connection. Nests.
    class AsUser
    {
        Q_DISABLE_COPY(AsUser)

    public:
        AsUser();
        ~AsUser();
    };

    // Activating starts and authorizes the server when it does not run yet and
    // leaves the client active only if that worked. Deactivating stops nothing.
    void setActive(bool active);
    // Main thread: why the last activation left the client inactive (what
    // was tried to start the server, and why it failed); empty when it did
    // not.
    QString startFailure() const;

    // Any thread: a call for the server found its connection broken, or could
    // not connect and authorize, while a server this client started in
    // production mode should run. Marks the server as maybe lost.
    void noteServerLost();

    // Main thread. When the server was marked as lost and a new connection
    // does not reach it either, the client lets the lost server go: the old
    // key is wiped and a new one made, the old socket folder is removed and a
    // new one made, so that startServer() or the next setActive(true) starts
    // and authorizes a new server the way the first one was started. True
    // then; false, with nothing changed but the mark cleared, when the
    // server still answers, was never marked, or runs in debug mode (a
    // server started by hand is not started again). The client stays as
    // active as it was: until a new server runs, work for root's places
    // fails as unreachable and is never done by this process.
    bool setAsideLostServer();
    // Whether a call found the server gone and no server was put aside
    // since: an answer lost with it may hide a change the server made.
    bool serverLost() const { return m_serverLost; }
    // Main thread. Starts and authorizes the server when it does not run, as
    // setActive(true) does, but leaves the client as active as it is. True
    // when a server runs.
    bool startServer();

    QString socketName() const;
    // A copy of the key. The program's own connections never take one: they
    // authorize with sendAuthorization().
    QString authorizationKey() const;
    // Writes "Authorize" with the key to the socket, connected and with
    // nothing buffered by Qt, straight from the one buffer that holds the
    // key. False when it could not be written whole.
    bool sendAuthorization(QLocalSocket *socket) const;

    // Whether a server running as the user uid may be given the key: root for
    // a server started with administrator rights, this process's effective
    // user for one started as the user, either of them in debug mode.
    bool acceptsServerUser(uint uid) const;

private:
    friend class RemoteClientPrivate;

    RemoteClient();
    ~RemoteClient();

    // Set by noteServerLost(), cleared when a server is put aside or found
    // answering.
    std::atomic<bool> m_serverLost{false};
    // Guards d and the fields the getters read; it outlives the private part,
    // which shutdown() replaces. Held only to read or change them, never
    // while anything waits: the key has a lock of its own.
    mutable QMutex m_lock;
    std::unique_ptr<RemoteClientPrivate> d;
};

} // namespace Vantle
