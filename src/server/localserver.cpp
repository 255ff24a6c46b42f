#include "server/localserver.h"

#include "server/localsocketaccess.h"
#include "server/protocol.h"
#include "server/remoteserverconnection.h"
#include "foundation/oserror.h"

#include <QDebug>
#include <QFile>
#include <QHash>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace Vantle {

namespace {

// How long accepting rests when the process is out of file descriptors (ms).
constexpr int DescriptorRetryInterval = 100;

// Descriptors a connection thread needs besides its socket (its event
// dispatcher's wake-up), with a margin for the threads starting meanwhile.
// A thread that cannot make them aborts the whole process.
constexpr int ConnectionDescriptorReserve = 4;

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

} // namespace

LocalServer::LocalServer(const QString &socketName, const QString &key, uid_t clientUserId)
    : QObject(nullptr)
    , m_key(key)
    , m_clientUserId(clientUserId)
{
    if (!isPrivateSocketFolder(socketName, m_clientUserId)) {
        m_errorString = tr("Not listening on %1 because its folder is open to other users or is not a folder.")
                            .arg(socketName);
        return;
    }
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

bool LocalServer::listen(const QString &socketName)
{
    const QByteArray path = QFile::encodeName(socketName);
    struct sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    if (path.isEmpty() || size_t(path.size()) >= sizeof(address.sun_path)) {
        m_errorString = tr("Cannot listen on %1: the name is empty or too long.").arg(socketName);
        return false;
    }
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));

    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listener < 0) {
        m_errorString = tr("Cannot listen on %1: %2").arg(socketName, osErrorText(errno));
        return false;
    }
    // A root server serves an unprivileged client, so the socket itself is
    // open to all; the private folder around it and the peer check keep others
    // out. The mode comes with bind: a chmod of the path afterwards could be
    // led through a symbolic link that the folder's owner put in its place.
    const mode_t previousMask = ::umask(0);
    const int bound = ::bind(listener, reinterpret_cast<const sockaddr *>(&address), sizeof(address));
    const int bindError = errno;
    ::umask(previousMask);
    if (bound != 0 || ::listen(listener, SOMAXCONN) != 0) {
        const int error = bound != 0 ? bindError : errno;
        m_errorString = tr("Cannot listen on %1: %2").arg(socketName, osErrorText(error));
        if (bound == 0) {
            ::unlink(path.constData());
        }
        ::close(listener);
        return false;
    }

    m_listener = listener;
    m_socketName = socketName;
    m_spare = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    m_notifier = new QSocketNotifier(listener, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, [this] { acceptConnections(); });
    return true;
}

void LocalServer::acceptConnections()
{
    while (m_listener >= 0 && !m_paused) {
        const int socketDescriptor = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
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
    ::unlink(QFile::encodeName(m_socketName).constData());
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
    for (QThread *thread : threads) {
        thread->wait();
    }
    emit shutdownRequested();
}

} // namespace Vantle
