#include "server/remoteclient.h"

#include "foundation/messageboxhandler.h"
#include "platform/detachedprocess.h"
#include "server/adminauthorization.h"
#include "server/keepaliveobject.h"
#include "server/localsocketaccess.h"
#include "server/remoteclient_p.h"
#include "server/rootsown.h"
#include "platform/oserror.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <QLocalSocket>
#include <QtEndian>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

namespace Vantle {

namespace {

constexpr int StartTimeout = 30000;
// How long a look whether a server marked as lost still takes connections
// may wait (ms).
constexpr int ProbeTimeout = 5000;
// How long a write of the key may wait for the socket (ms).
constexpr int WriteTimeout = 30000;
// The pause between tries to reach a starting server: a try fails at once
// while its socket does not exist yet.
constexpr int RetryInterval = 50;

// How many RemoteClient::AsUser objects live in this thread.
thread_local int t_asUser = 0;

// A word that a POSIX shell reads back unchanged.
QString shellQuoted(const QString &word)
{
    QString quoted = word;
    quoted.replace(QLatin1Char('\''), QLatin1String("'\\''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

// Why no key could be made: number is getrandom's errno.
QString keyNotMadeText(int number)
{
    return QCoreApplication::translate("RemoteClient", "Cannot make a key for the server: %1").arg(osErrorText(number));
}

// The folder is this user's, so the socket a server left in it is this
// user's to remove.
void removeSocketAndFolder(const QString &socket, const QString &folder)
{
    ::unlink(QFile::encodeName(socket).constData());
    ::rmdir(QFile::encodeName(folder).constData());
}

// The arguments that start a production server listening at socketPath.
QStringList productionServerArguments(const QString &socketPath)
{
    return QStringList{QStringLiteral("--startserver"),
        QStringLiteral("%1,%2").arg(QLatin1String(Protocol::ModeProduction), socketPath)};
}

// Writes the key into a new file that only this user can read.
bool writeKeyFile(const QString &path, const QByteArray &key)
{
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        qWarning("Cannot create the key file %s: %s", name.constData(), qPrintable(osErrorText(errno)));
        return false;
    }
    qint64 done = 0;
    while (done < key.size()) {
        const ssize_t written = ::write(fd, key.constData() + done, size_t(key.size() - done));
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            break;
        }
        done += written;
    }
    const bool closed = ::close(fd) == 0;
    if (done != key.size() || !closed) {
        qWarning("Cannot write the key file %s.", name.constData());
        ::unlink(name.constData());
        return false;
    }
    return true;
}

// The authorization key, in one buffer for the whole process: whoever holds
// the key has the server start any program as root. It is never swapped out
// nor written into a core dump, and every use of it writes from here into
// the socket or the pipe and wipes what it built on the way; clear() wipes
// it. Guarded by RemoteClient's lock.
class KeyStore
{
public:
    static KeyStore &instance()
    {
        static KeyStore store;
        return store;
    }

    void set(const QString &key)
    {
        clear();
        m_page.length = qMin(key.size(), int(Capacity));
        std::memcpy(m_page.units, key.utf16(), size_t(m_page.length) * sizeof(char16_t));
    }

    // A fresh key of 128 random bits, in the braced form of a UUID. False
    // when the system gives no random bytes.
    bool make()
    {
        clear();
        unsigned char random[16];
        if (::getrandom(random, sizeof(random), 0) != ssize_t(sizeof(random))) {
            return false;
        }
        random[6] = (random[6] & 0x0f) | 0x40;
        random[8] = (random[8] & 0x3f) | 0x80;
        static const char digits[] = "0123456789abcdef";
        int length = 0;
        m_page.units[length++] = u'{';
        for (int i = 0; i < 16; ++i) {
            if (i == 4 || i == 6 || i == 8 || i == 10) {
                m_page.units[length++] = u'-';
            }
            m_page.units[length++] = char16_t(digits[random[i] >> 4]);
            m_page.units[length++] = char16_t(digits[random[i] & 0x0f]);
        }
        m_page.units[length++] = u'}';
        m_page.length = length;
        ::explicit_bzero(random, sizeof(random));
        return true;
    }

    void clear()
    {
        ::explicit_bzero(m_page.units, sizeof(m_page.units));
        m_page.length = 0;
    }

    bool isEmpty() const
    {
        return m_page.length == 0;
    }

    QString copy() const
    {
        return QString(reinterpret_cast<const QChar *>(m_page.units), m_page.length);
    }

    // The key in UTF-8 followed by a line break, into a buffer the caller
    // wipes with wipe().
    QByteArray line() const
    {
        QByteArray bytes = QString::fromRawData(reinterpret_cast<const QChar *>(m_page.units), m_page.length).toUtf8();
        bytes.append('\n');
        return bytes;
    }

    // Writes the "Authorize" packet with the key to the connected socket
    // descriptor, past every buffer of Qt's, and wipes it. False when the
    // socket takes it not whole within the time the protocol gives a write.
    bool sendAuthorization(int fd) const
    {
        // length, command, NUL, the QString (byte count, UTF-16 big-endian)
        constexpr int CommandSize = int(sizeof(Protocol::Authorize)) - 1;
        char packet[4 + CommandSize + 1 + 4 + 2 * Capacity];
        const quint32 bytes = quint32(m_page.length) * 2;
        const qint32 length = qint32(CommandSize + 1 + 4 + bytes);
        std::memcpy(packet, &length, 4);
        std::memcpy(packet + 4, Protocol::Authorize, size_t(CommandSize));
        char *out = packet + 4 + CommandSize;
        *out++ = '\0';
        qToBigEndian(bytes, out);
        out += 4;
        for (int i = 0; i < m_page.length; ++i) {
            qToBigEndian(quint16(m_page.units[i]), out);
            out += 2;
        }
        const bool sent = writeWhole(fd, packet, size_t(out - packet));
        ::explicit_bzero(packet, sizeof(packet));
        return sent;
    }

    static void wipe(QByteArray *bytes)
    {
        if (!bytes->isEmpty()) {
            ::explicit_bzero(bytes->data(), size_t(bytes->size()));
        }
        bytes->clear();
    }

private:
    static constexpr int Capacity = Protocol::MaxKeyLength;

    KeyStore()
    {
        clear();
        // Best effort: the process is not dumpable while it holds a key anyway.
        ::mlock(&m_page, sizeof(m_page));
        ::madvise(&m_page, sizeof(m_page), MADV_DONTDUMP);
    }

    static bool writeWhole(int fd, const char *data, size_t size)
    {
        QElapsedTimer elapsed;
        elapsed.start();
        while (size > 0) {
            const ssize_t written = ::send(fd, data, size, MSG_NOSIGNAL);
            if (written > 0) {
                data += written;
                size -= size_t(written);
                continue;
            }
            if (written < 0 && errno == EINTR) {
                continue;
            }
            const qint64 left = WriteTimeout - elapsed.elapsed();
            if (written >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK) || left <= 0) {
                return false;
            }
            struct pollfd wait = {fd, POLLOUT, 0};
            ::poll(&wait, 1, int(left));
        }
        return true;
    }

    // A page of its own, so that locking and leaving it out of dumps touch
    // nothing else.
    struct alignas(4096) Page
    {
        char16_t units[Capacity];
        int length;
    };
    Page m_page;
};

} // namespace

RemoteClientPrivate::RemoteClientPrivate(RemoteClient *owner)
    : RemoteObject(QStringLiteral("RemoteClientPrivate"))
    , q(owner)
{
    keepAliveThread.setObjectName(QStringLiteral("KeepAlive"));
}

RemoteClientPrivate::~RemoteClientPrivate()
{
    stopKeepAlive();
    maybeStopServer();
    removeKeyFile();
    if (!socketFolder.isEmpty() && !serverStarted) {
        // The server may not have removed its socket yet when it has answered
        // "Shutdown".
        removeSocketAndFolder(socketName, socketFolder);
    }
}

void RemoteClientPrivate::init(
    const QString &socketName, const QString &key, Protocol::Mode mode, Protocol::StartAs startAs)
{
    QString path;
    QString folder;
    QString error;
    if (mode == Protocol::Production && !QDir::isAbsolutePath(socketName)) {
        // A folder with a name known in advance could be made first by
        // another user, who would then decide whether this one gets rights.
        folder = makeSocketFolder(&error);
        if (!folder.isEmpty()) {
            path = folder + QLatin1Char('/') + socketName;
        }
    } else {
        path = socketPath(socketName);
        if (path.isEmpty()) {
            error = QCoreApplication::translate("RemoteClient", "There is no private folder for the socket %1.")
                        .arg(socketName);
        }
    }

    bool keyMade = true;
    {
        QMutexLocker locker(&q->m_lock);
        this->socketName = path;
        if (mode == Protocol::Production) {
            // Before there is a key: no other process of this user may read
            // this one's memory (ptrace, /proc/PID/mem) while it holds one.
            q->protectKey();
        }
        if (mode == Protocol::Production && key.isEmpty()) {
            keyMade = KeyStore::instance().make();
        } else {
            KeyStore::instance().set(key);
        }
        this->mode = mode;
        if (mode == Protocol::Production) {
            this->startAs = startAs;
        }
    }
    if (!keyMade) {
        path.clear();
        error = keyNotMadeText(errno);
        QMutexLocker locker(&q->m_lock);
        this->socketName.clear();
    }
    socketFolder = folder;
    socketError = error;
    if (mode != Protocol::Production) {
        return;
    }

    serverCommand = QCoreApplication::applicationFilePath();
    serverArguments = productionServerArguments(path);
    startKeepAlive();
}

void RemoteClientPrivate::startKeepAlive()
{
    auto *keepAlive = new KeepAliveObject;
    keepAlive->moveToThread(&keepAliveThread);
    QObject::connect(&keepAliveThread, &QThread::started, keepAlive, &KeepAliveObject::start);
    QObject::connect(&keepAliveThread, &QThread::finished, keepAlive, &QObject::deleteLater);
    keepAliveThread.start(QThread::InheritPriority);
}

bool RemoteClientPrivate::serverAnswers() const
{
    if (socketName.isEmpty()) {
        return false;
    }
    // A dead server's socket refuses at once; a live one takes the
    // connection, which it drops again when no key comes.
    QLocalSocket probe;
    probe.connectToServer(socketName, QIODevice::ReadWrite);
    if (!probe.waitForConnected(ProbeTimeout)) {
        return false;
    }
    uid_t uid = 0;
    const bool trusted = peerUserId(probe.socketDescriptor(), &uid) && q->acceptsServerUser(uint(uid));
    probe.abort();
    return trusted;
}

bool RemoteClientPrivate::setAsideLostServer()
{
    // Only a server this client started in a folder of its own is started
    // again: a server started by hand is the user's to start, and a socket
    // at a path given from outside cannot be made anew.
    if (mode != Protocol::Production || !serverStarted || socketFolder.isEmpty()) {
        return false;
    }
    QMutexLocker locker(&mutex);
    if (serverAnswers()) {
        return false;
    }

    stopKeepAlive();
    // The client's own connection may still look connected to the dead
    // server; the new server is authorized on a new one.
    disconnectFromServer();
    const QString oldSocket = socketName;
    const QString oldFolder = socketFolder;
    // A new folder, made with mkdtemp like the first: whoever might have
    // taken the old name meanwhile decides nothing about the new server.
    QString error;
    const QString folder = makeSocketFolder(&error);
    const QString path = folder.isEmpty() ? QString() : folder + QLatin1Char('/') + QFileInfo(oldSocket).fileName();
    bool keyMade = false;
    {
        QMutexLocker keyLocker(&q->m_lock);
        serverStarted = false;
        // The lost server's key is wiped; the new server gets a new one.
        KeyStore::instance().clear();
        if (!path.isEmpty()) {
            keyMade = KeyStore::instance().make();
            if (!keyMade) {
                error = keyNotMadeText(errno);
            }
        }
        socketName = keyMade ? path : QString();
    }
    if (!keyMade && !folder.isEmpty()) {
        ::rmdir(QFile::encodeName(folder).constData());
    }
    socketFolder = keyMade ? folder : QString();
    socketError = keyMade ? QString() : error;
    serverArguments = productionServerArguments(keyMade ? path : QString());
    removeSocketAndFolder(oldSocket, oldFolder);

    if (keyMade) {
        startKeepAlive();
    }
    return true;
}

void RemoteClientPrivate::setActive(bool active)
{
    {
        QMutexLocker locker(&q->m_lock);
        this->active = active;
    }
    if (active) {
        maybeStartServer();
        QMutexLocker locker(&q->m_lock);
        this->active = serverStarted;
    }
}

void RemoteClientPrivate::removeKeyFile()
{
    if (!keyFile.isEmpty()) {
        QFile::remove(keyFile);
        keyFile.clear();
    }
}

bool RemoteClientPrivate::askToStartServerByHand()
{
    // The key goes into a file next to the socket, in the folder only this
    // user can enter; root, who runs the command, can read it.
    keyFile = socketName + QLatin1String(".key");
    QByteArray line;
    {
        QMutexLocker locker(&q->m_lock);
        line = KeyStore::instance().line();
    }
    const bool written = isPrivateSocketFolder(socketName, ::geteuid()) && writeKeyFile(keyFile, line);
    KeyStore::wipe(&line);
    if (!written) {
        keyFile.clear();
        return false;
    }
    const QString command = QStringLiteral("%1 %2 %3 < %4")
                                .arg(shellQuoted(serverCommand), serverArguments.value(0),
                                    shellQuoted(serverArguments.value(1)), shellQuoted(keyFile));
    const QString title = QCoreApplication::translate("RemoteClient", "Could not get authorization.");
    const QString text = QCoreApplication::translate("RemoteClient",
        "Could not get authorization that is needed for continuing the installation.\nEither abort the "
        "installation or use the fallback solution: run the following command as root, then click OK.");
    // The command is shown and copied whole: a shortened one cannot be run.
    return MessageBoxHandler::criticalWithCommand(MessageBoxHandler::currentBestSuitParent(),
               QStringLiteral("AuthorizationError"), title, text, command, QMessageBox::Ok | QMessageBox::Abort,
               QMessageBox::Ok)
        == QMessageBox::Ok;
}

bool RemoteClientPrivate::startServerProcess()
{
    QByteArray input;
    {
        QMutexLocker locker(&q->m_lock);
        input = KeyStore::instance().line();
    }
    if (startAs == Protocol::SuperUser) {
        const bool started = AdminAuthorization::execute(nullptr, serverCommand, serverArguments, input);
        KeyStore::wipe(&input);
        return started || askToStartServerByHand();
    }
    QString error;
    const bool started = Platform::startDetachedWithInput(
        serverCommand, serverArguments, QCoreApplication::applicationDirPath(), input, &error);
    KeyStore::wipe(&input);
    if (!started) {
        qWarning().noquote() << error;
        return false;
    }
    return true;
}

void RemoteClientPrivate::maybeStartServer()
{
    if (mode == Protocol::Debug) {
        serverStarted = true;
        return;
    }
    if (serverStarted) {
        return;
    }

    QMutexLocker locker(&mutex);
    if (serverStarted) {
        return;
    }
    serverStarted = false;

    if (socketName.isEmpty()) {
        qWarning().noquote() << QCoreApplication::translate("RemoteClient", "Cannot start the server: %1")
                                    .arg(socketError);
        return;
    }

    if (startServerProcess()) {
        QElapsedTimer elapsed;
        elapsed.start();
        bool authorized = false;
        while (!authorized && elapsed.elapsed() < StartTimeout) {
            try {
                authorized = authorize();
            } catch (const Error &) {
                // The server closed the connection before it answered, as it
                // does while it has no room for more connections.
                authorized = false;
            }
            if (!authorized) {
                QThread::msleep(RetryInterval);
            }
        }
        serverStarted = authorized;
    }
    removeKeyFile();
}

void RemoteClientPrivate::maybeStopServer()
{
    if (mode == Protocol::Debug) {
        serverStarted = false;
        return;
    }
    if (!serverStarted) {
        return;
    }

    QMutexLocker locker(&mutex);
    // Called from destructors: a server that went away meanwhile is no
    // error to throw, only one to tell.
    try {
        if (serverStarted && authorize()) {
            serverStarted = !callRemoteMethod<bool>(QString::fromLatin1(Protocol::Shutdown), dummy, dummy, dummy);
        }
    } catch (const Error &error) {
        qWarning().noquote() << QCoreApplication::translate("RemoteClient", "Cannot stop the privileged server: %1")
                                    .arg(error.message());
    }
}

void RemoteClientPrivate::stopKeepAlive()
{
    keepAliveThread.quit();
    keepAliveThread.wait();
}

RemoteClient::RemoteClient()
    : d(new RemoteClientPrivate(this))
{
    KeyStore::instance().set(Protocol::debugServerKey());
}

RemoteClient::~RemoteClient() = default;

RemoteClient &RemoteClient::instance()
{
    static RemoteClient client;
    return client;
}

void RemoteClient::init(const QString &socketName, const QString &key, Protocol::Mode mode, Protocol::StartAs startAs)
{
    d->init(socketName, key, mode, startAs);
}

void RemoteClient::shutdown()
{
    d->stopKeepAlive();
    d->maybeStopServer();
    std::unique_ptr<RemoteClientPrivate> old;
    {
        QMutexLocker locker(&m_lock);
        old = std::move(d);
        d.reset(new RemoteClientPrivate(this));
    }
    // Destroyed unlocked: its destructor still talks to the server.
    const bool serverStopped = !old->serverStarted || old->mode == Protocol::Debug;
    old.reset();
    QMutexLocker locker(&m_lock);
    KeyStore::instance().set(Protocol::debugServerKey());
    // Memory may be read again once no key that a server takes is in it.
    if (serverStopped) {
        releaseKeyProtection();
    }
}

void RemoteClient::protectKey()
{
    if (m_dumpableBefore >= 0) {
        return;
    }
    const int dumpable = ::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0);
    if (::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0) {
        qWarning("Cannot keep other processes from reading this one's memory: %s", qPrintable(osErrorText(errno)));
    }
    m_dumpableBefore = qMax(dumpable, 0);
}

void RemoteClient::releaseKeyProtection()
{
    if (m_dumpableBefore < 0) {
        return;
    }
    ::prctl(PR_SET_DUMPABLE, m_dumpableBefore, 0, 0, 0);
    m_dumpableBefore = -1;
}

bool RemoteClient::sendAuthorization(QLocalSocket *socket) const
{
    if (!socket || socket->state() != QLocalSocket::ConnectedState) {
        return false;
    }
    QMutexLocker locker(&m_lock);
    return KeyStore::instance().sendAuthorization(int(socket->socketDescriptor()));
}

bool RemoteClient::isActive() const
{
    QMutexLocker locker(&m_lock);
    return d->active;
}

bool RemoteClient::servesThisThread() const
{
    return t_asUser == 0 && isActive();
}

bool RemoteClient::servesPath(const QString &path) const
{
    return servesThisThread() && RootsOwn::isRootsOwnPlace(path);
}

RemoteClient::AsUser::AsUser()
{
    ++t_asUser;
}

RemoteClient::AsUser::~AsUser()
{
    --t_asUser;
}

void RemoteClient::setActive(bool active)
{
    d->setActive(active);
}

void RemoteClient::noteServerLost()
{
    QMutexLocker locker(&m_lock);
    if (d->mode == Protocol::Production && d->serverStarted) {
        m_serverLost = true;
    }
}

bool RemoteClient::setAsideLostServer()
{
    if (!m_serverLost.exchange(false)) {
        return false;
    }
    return d->setAsideLostServer();
}

bool RemoteClient::startServer()
{
    d->maybeStartServer();
    return d->serverStarted;
}

QString RemoteClient::socketName() const
{
    QMutexLocker locker(&m_lock);
    return d->socketName;
}

QString RemoteClient::authorizationKey() const
{
    QMutexLocker locker(&m_lock);
    return KeyStore::instance().copy();
}

bool RemoteClient::acceptsServerUser(uint uid) const
{
    QMutexLocker locker(&m_lock);
    if (d->mode == Protocol::Production) {
        return uid == (d->startAs == Protocol::SuperUser ? 0u : uint(::geteuid()));
    }
    return uid == 0 || uid == uint(::geteuid());
}

} // namespace Vantle
