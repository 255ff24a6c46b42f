#include "server/localserver.h"

#include "server/clientprocess.h"
#include "server/localsocketaccess.h"
#include "server/protocol.h"
#include "server/remoteserverconnection.h"
#include "server/servedprocesses.h"
#include "platform/oserror.h"

#include <QDeadlineTimer>
#include <QDebug>
#include <QFile>
#include <QHash>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace Vantle {

namespace {

// How long a shutdown waits for the connections to end (ms): a connection
// polls for it every 250 ms, unless a system call holds it.
constexpr int ShutdownWait = 3000;

// The most connections accepted in one turn of the event loop.
constexpr int AcceptBatch = 16;
// How long an accepted connection may stay silent before it is closed (ms),
// and how many silent ones are held, in all and of one peer process: a
// client sends its "Authorize" as soon as it is connected, and until it sends
// anything a connection gets no thread.
constexpr int QuietTimeout = 2000;
constexpr int MaxQuiet = 256;
constexpr int MaxQuietPerPeer = Protocol::MaxUnauthorizedConnections;

// How long accepting rests when the process is out of file descriptors (ms).
constexpr int DescriptorRetryInterval = 100;

// Descriptors a connection thread needs besides its socket (its event
// dispatcher's wake-up), with a margin for the threads starting meanwhile.
// A thread that cannot make them aborts the whole process.
constexpr int ConnectionDescriptorReserve = 4;

pid_t peerProcess(int socketDescriptor)
{
    struct ucred credentials = {};
    socklen_t size = sizeof(credentials);
    return ::getsockopt(socketDescriptor, SOL_SOCKET, SO_PEERCRED, &credentials, &size) == 0 ? credentials.pid : 0;
}

bool outOfDescriptors(int error)
{
    return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
}

// Whether ConnectionDescriptorReserve more descriptors can still be opened.
bool hasDescriptorReserve(int socketDescriptor)
{
    int spare[ConnectionDescriptorReserve];
    int made = 0;
    for (; made < ConnectionDescriptorReserve; ++made) {
        spare[made] = ::fcntl(socketDescriptor, F_DUPFD_CLOEXEC, 0);
        if (spare[made] < 0) {
            break;
        }
    }
    for (int i = 0; i < made; ++i) {
        ::close(spare[i]);
    }
    return made == ConnectionDescriptorReserve;
}

// Removes the socket file the server made in the folder: only while the
// name still holds that very file; another put there meanwhile is the
// folder owner's.
void removeSocketFile(int folder, const QByteArray &entry, dev_t device, ino_t inode)
{
    struct stat status;
    if (inode != 0 && ::fstatat(folder, entry.constData(), &status, AT_SYMLINK_NOFOLLOW) == 0
        && status.st_dev == device && status.st_ino == inode) {
        ::unlinkat(folder, entry.constData(), 0);
    }
}

} // namespace

LocalServer::LocalServer(const QString &socketName, const QString &key, uid_t clientUserId,
    const ClientProcess *client)
    : QObject(nullptr)
    , m_key(key)
    , m_clientUserId(clientUserId)
    , m_client(client)
{
    listen(socketName);
}

LocalServer::~LocalServer()
{
    shutdown();
}

bool LocalServer::isListening() const
{
    return m_listener >= 0;
}

QString LocalServer::errorString() const
{
    return m_errorString;
}

int LocalServer::openSocketFolder(const QString &socketName, const QByteArray &folder)
{
    // The folder is the user's, who may put a link in its place at any
    // moment: what is checked is the folder this descriptor holds, and only
    // through it is the socket made and removed.
    const int descriptor = ::open(folder.constData(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat status;
    if (descriptor < 0 || ::fstat(descriptor, &status) != 0) {
        const int error = errno;
        if (descriptor >= 0) {
            ::close(descriptor);
        }
        m_errorString = tr("Not listening on %1 because its folder is open to other users or is not a folder: %2")
                            .arg(socketName, osErrorText(error));
        return -1;
    }
    // Only the client user's own private folder: one of root's, which the
    // user may name too, would have root make a socket where only root
    // may.
    const bool owned = m_clientUserId == SocketFolderOwner || status.st_uid == m_clientUserId;
    if (!S_ISDIR(status.st_mode) || (status.st_mode & 077) != 0 || !owned) {
        ::close(descriptor);
        m_errorString = tr("Not listening on %1 because its folder is open to other users or is not a folder.")
                            .arg(socketName);
        return -1;
    }
    if (m_clientUserId == SocketFolderOwner) {
        m_clientUserId = status.st_uid;
    }
    return descriptor;
}

bool LocalServer::listen(const QString &socketName)
{
    const QByteArray path = QFile::encodeName(socketName);
    const int slash = path.lastIndexOf('/');
    const QByteArray entry = path.mid(slash + 1);
    if (slash < 0 || entry.isEmpty() || entry == "." || entry == "..") {
        m_errorString = tr("Cannot listen on %1: the name is empty or names no file in a folder.").arg(socketName);
        return false;
    }
    const int folder = openSocketFolder(socketName, slash == 0 ? QByteArray("/") : path.left(slash));
    if (folder < 0) {
        return false;
    }
    // Bound through the descriptor: the kernel goes from the folder it holds,
    // whatever stands at the folder's path by then.
    const QByteArray through = "/proc/self/fd/" + QByteArray::number(folder) + '/' + entry;
    struct sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    if (size_t(through.size()) >= sizeof(address.sun_path)) {
        ::close(folder);
        m_errorString = tr("Cannot listen on %1: the name is empty or too long.").arg(socketName);
        return false;
    }
    std::memcpy(address.sun_path, through.constData(), size_t(through.size()));

    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listener < 0) {
        m_errorString = tr("Cannot listen on %1: %2").arg(socketName, osErrorText(errno));
        ::close(folder);
        return false;
    }
    // A root server serves an unprivileged client, so the socket itself is
    // open to all; the private folder around it and the peer check keep others
    // out. The mode comes with bind, on the very file bind makes: a chmod by
    // name afterwards could be led through a symbolic link that the folder's
    // owner put in its place.
    const mode_t previousMask = ::umask(0);
    const int bound = ::bind(listener, reinterpret_cast<const sockaddr *>(&address), sizeof(address));
    const int bindError = errno;
    ::umask(previousMask);
    struct stat made;
    const bool madeKnown = bound == 0 && ::fstatat(folder, entry.constData(), &made, AT_SYMLINK_NOFOLLOW) == 0
        && S_ISSOCK(made.st_mode);
    if (bound != 0 || ::listen(listener, SOMAXCONN) != 0) {
        const int error = bound != 0 ? bindError : errno;
        m_errorString = tr("Cannot listen on %1: %2").arg(socketName, osErrorText(error));
        if (madeKnown) {
            removeSocketFile(folder, entry, made.st_dev, made.st_ino);
        }
        ::close(listener);
        ::close(folder);
        return false;
    }

    m_listener = listener;
    m_socketName = socketName;
    m_folder = folder;
    m_entry = entry;
    if (madeKnown) {
        m_socketDevice = made.st_dev;
        m_socketInode = made.st_ino;
    }
    m_spare = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    m_notifier = new QSocketNotifier(listener, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, [this] { acceptConnections(); });
    return true;
}

void LocalServer::acceptConnections()
{
    // A bounded batch: connections that arrive without pause must not keep
    // this thread from the rest of its work, such as a shutdown. What is
    // left waits for the next turn of the event loop.
    for (int accepted = 0; m_listener >= 0 && !m_paused && accepted < AcceptBatch; ++accepted) {
        const int socketDescriptor = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (socketDescriptor >= 0) {
            incomingConnection(socketDescriptor);
            continue;
        }
        const int error = errno;
        if (error == EINTR || error == ECONNABORTED || error == EPROTO) {
            continue;
        }
        if (error == EAGAIN || error == EWOULDBLOCK) {
            return;
        }
        // Closing the listener, as a failed accept otherwise would, ends the
        // service. Out of descriptors, the spare one takes the first waiting
        // connection just to close it, so that the queue moves on instead of
        // holding every later client behind connections nobody serves.
        qWarning("Cannot accept a connection: %s", qPrintable(osErrorText(error)));
        if (outOfDescriptors(error) && m_spare >= 0) {
            ::close(m_spare);
            const int dropped = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (dropped >= 0) {
                ::close(dropped);
            }
            m_spare = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
            if (dropped >= 0) {
                continue;
            }
        }
        pauseAccepting();
    }
}

void LocalServer::pauseAccepting()
{
    if (m_paused || !m_notifier) {
        return;
    }
    m_paused = true;
    m_notifier->setEnabled(false);
    QTimer::singleShot(DescriptorRetryInterval, this, [this] {
        m_paused = false;
        if (m_notifier && !m_shutdown) {
            m_notifier->setEnabled(true);
            acceptConnections();
        }
    });
}

void LocalServer::incomingConnection(int socketDescriptor)
{
    if (m_shutdown) {
        ::close(socketDescriptor);
        return;
    }
    uid_t uid = 0;
    if (!peerUserId(qintptr(socketDescriptor), &uid) || (uid != 0 && uid != m_clientUserId)) {
        qWarning("Refused a connection from user id %u.", uint(uid));
        ::close(socketDescriptor);
        return;
    }
    // Whoever else holds the key (a copy handed over, or read from the
    // client's memory) holds nothing: only the client's own connections
    // are served.
    if (m_client && !m_client->isPeerOf(socketDescriptor)) {
        const qint64 peer = qint64(peerProcess(socketDescriptor));
        if (!m_refused.contains(peer)) {
            // Bounded: a process that got a named one's id is named again.
            if (m_refused.size() >= 256) {
                m_refused.clear();
            }
            m_refused.insert(peer);
            qWarning("Refused a connection of process %lld: the server serves process %lld only; its further "
                     "connections are refused without a word.",
                peer, m_client->pid());
        }
        ::close(socketDescriptor);
        return;
    }
    switch (firstBytes(socketDescriptor)) {
    case Arrival::Data:
        serve(socketDescriptor);
        return;
    case Arrival::Closed:
        ::close(socketDescriptor);
        return;
    case Arrival::Nothing:
        holdQuiet(socketDescriptor);
        return;
    }
}

LocalServer::Arrival LocalServer::firstBytes(int socketDescriptor)
{
    char byte = 0;
    for (;;) {
        const ssize_t count = ::recv(socketDescriptor, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
        if (count > 0) {
            return Arrival::Data;
        }
        if (count < 0 && errno == EINTR) {
            continue;
        }
        return count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) ? Arrival::Nothing : Arrival::Closed;
    }
}

void LocalServer::holdQuiet(int socketDescriptor)
{
    struct ucred credentials = {};
    socklen_t size = sizeof(credentials);
    const qint64 peer = ::getsockopt(socketDescriptor, SOL_SOCKET, SO_PEERCRED, &credentials, &size) == 0
        ? qint64(credentials.pid)
        : 0;
    // Room for one more: a peer's own oldest goes first, so that one process
    // holding many never shuts out another that brings the key.
    int fromPeer = 0;
    int oldestOfPeer = -1;
    for (int i = 0; i < m_quiet.size(); ++i) {
        if (m_quiet.at(i).peer == peer) {
            ++fromPeer;
            if (oldestOfPeer < 0) {
                oldestOfPeer = i;
            }
        }
    }
    if (fromPeer >= MaxQuietPerPeer) {
        qDebug("Too many connections of one peer wait for authorization; closing the oldest.");
        dropQuiet(oldestOfPeer);
    } else if (m_quiet.size() >= MaxQuiet) {
        qDebug("Too many connections wait for authorization; closing the oldest.");
        dropQuiet(0);
    }

    Quiet quiet;
    quiet.descriptor = socketDescriptor;
    quiet.peer = peer;
    quiet.deadline = QDeadlineTimer(QuietTimeout);
    quiet.notifier = new QSocketNotifier(socketDescriptor, QSocketNotifier::Read, this);
    connect(quiet.notifier, &QSocketNotifier::activated, this, [this, socketDescriptor] {
        for (int i = 0; i < m_quiet.size(); ++i) {
            if (m_quiet.at(i).descriptor != socketDescriptor) {
                continue;
            }
            const Arrival arrival = firstBytes(socketDescriptor);
            if (arrival == Arrival::Nothing) {
                return;
            }
            delete m_quiet.at(i).notifier;
            m_quiet.removeAt(i);
            if (arrival == Arrival::Data && !m_shutdown) {
                serve(socketDescriptor);
            } else {
                ::close(socketDescriptor);
            }
            return;
        }
    });
    m_quiet.append(quiet);
    if (!m_quietTimer) {
        m_quietTimer = new QTimer(this);
        m_quietTimer->setInterval(QuietTimeout / 4);
        connect(m_quietTimer, &QTimer::timeout, this, [this] {
            while (!m_quiet.isEmpty() && m_quiet.first().deadline.hasExpired()) {
                dropQuiet(0);
            }
            if (m_quiet.isEmpty()) {
                m_quietTimer->stop();
            }
        });
    }
    if (!m_quietTimer->isActive()) {
        m_quietTimer->start();
    }
}

void LocalServer::dropQuiet(int index)
{
    const Quiet quiet = m_quiet.takeAt(index);
    delete quiet.notifier;
    ::close(quiet.descriptor);
}

void LocalServer::serve(int socketDescriptor)
{
    // The connection's thread reads with blocking waits of its own.
    const int flags = ::fcntl(socketDescriptor, F_GETFL);
    if (flags >= 0) {
        ::fcntl(socketDescriptor, F_SETFL, flags & ~O_NONBLOCK);
    }
    if (!hasDescriptorReserve(socketDescriptor)) {
        qDebug("Too few file descriptors left to serve a new connection; closed it.");
        ::close(socketDescriptor);
        return;
    }
    displaceWaiting();

    auto *connection = new RemoteServerConnection(qintptr(socketDescriptor), m_key, this);
    m_waiting.append(connection);
    connect(connection, &QThread::finished, connection, &QObject::deleteLater);
    connect(connection, &RemoteServerConnection::shutdownRequested, this, &LocalServer::shutdown);
    connect(connection, &RemoteServerConnection::authorized, this, &LocalServer::newIncomingConnection);
    connection->start(QThread::InheritPriority);
    // The reserve above holds for one thread at a time: a thread that cannot
    // make its event dispatcher ends the process.
    connection->waitUntilRunning();
}

void LocalServer::displaceWaiting()
{
    QHash<qint64, int> perPeer;
    for (int i = m_waiting.size() - 1; i >= 0; --i) {
        const RemoteServerConnection *connection = m_waiting.at(i);
        if (!connection || !connection->isWaiting()) {
            m_waiting.removeAt(i);
        } else {
            ++perPeer[connection->peerProcessId()];
        }
    }
    if (m_waiting.size() < Protocol::MaxUnauthorizedConnections) {
        return;
    }
    // A flood from one process displaces its own connections first; a
    // client's single connection goes only when every process holds as few.
    int victim = 0;
    for (int i = 1; i < m_waiting.size(); ++i) {
        if (perPeer.value(m_waiting.at(i)->peerProcessId()) > perPeer.value(m_waiting.at(victim)->peerProcessId())) {
            victim = i;
        }
    }
    qDebug("Too many connections wait for authorization; closing the oldest of the busiest peer.");
    m_waiting.takeAt(victim)->displace();
}

void LocalServer::closeListener()
{
    while (!m_quiet.isEmpty()) {
        dropQuiet(0);
    }
    if (m_listener < 0) {
        return;
    }
    delete m_notifier;
    m_notifier = nullptr;
    ::close(m_listener);
    m_listener = -1;
    if (m_spare >= 0) {
        ::close(m_spare);
        m_spare = -1;
    }
    if (m_folder >= 0) {
        removeSocketFile(m_folder, m_entry, m_socketDevice, m_socketInode);
        ::close(m_folder);
        m_folder = -1;
    }
}

void LocalServer::shutdown()
{
    m_shutdown = true;
    closeListener();
    const QList<QThread *> threads = findChildren<QThread *>();
    // A connection whose client stays connected would be waited for forever;
    // asking it to stop ends its loop at its next poll.
    for (QThread *thread : threads) {
        thread->requestInterruption();
        thread->quit();
    }
    QDeadlineTimer deadline(ShutdownWait);
    int stuck = 0;
    for (QThread *thread : threads) {
        if (!thread->wait(deadline)) {
            ++stuck;
        }
    }
    if (stuck > 0) {
        // A connection stuck in a system call would hold the process for
        // ever, and deleting a thread that runs ends it with an abort. The
        // socket is gone already; what the served programs started goes now.
        qWarning("%d connections did not end within %d ms; the server ends without them.", stuck, ShutdownWait);
        ServedProcesses::endAll();
        std::fflush(stdout);
        std::fflush(stderr);
        ::_exit(0);
    }
    emit shutdownRequested();
}

} // namespace Vantle
