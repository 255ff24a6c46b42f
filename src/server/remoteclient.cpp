#include "server/remoteclient.h"

#include "foundation/messageboxhandler.h"
#include "platform/detachedprocess.h"
#include "platform/processes.h"
#include "server/adminauthorization.h"
#include "server/keepaliveobject.h"
#include "server/localsocketaccess.h"
#include "server/processprotection.h"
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
#include <QMutex>
#include <QThread>
#include <QtEndian>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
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

// Starting, putting aside and stopping the server run on the main thread
// only, one at a time, so they need no lock of their own. Also true while no
// application object exists (at program exit).
[[maybe_unused]] bool onMainThread()
{
    const QCoreApplication *application = QCoreApplication::instance();
    return !application || QThread::currentThread() == application->thread();
}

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

// Whether the process's main thread has exited (a zombie) while its other
// threads still end: the descriptor says so only once the last is gone.
bool mainThreadExited(int processFd)
{
    QFile info(QStringLiteral("/proc/self/fdinfo/%1").arg(processFd));
    if (!info.open(QIODevice::ReadOnly)) {
        return false;
    }
    const QByteArray text = info.readAll();
    const int at = text.indexOf("\nPid:");
    const int pid = at < 0 ? 0 : text.mid(at + 5, text.indexOf('\n', at + 1) - at - 5).trimmed().toInt();
    if (pid <= 0) {
        return false;
    }
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) {
        return false;
    }
    const QByteArray line = stat.readAll();
    const int end = line.lastIndexOf(')');
    return end >= 0 && line.mid(end + 2, 1) == "Z";
}

// Whether the process behind the process descriptor has ended, waiting for
// its end up to msecs.
bool processEnded(int processFd, int msecs)
{
    QElapsedTimer waited;
    waited.start();
    for (;;) {
        struct pollfd wait = {processFd, POLLIN, 0};
        const int left = int(qMax<qint64>(0, msecs - waited.elapsed()));
        const int ready = ::poll(&wait, 1, left);
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready > 0) {
            return true;
        }
        // The id is read while the descriptor holds the process, and looked
        // at again after: an id given to another process meanwhile is not
        // taken for this one.
        return mainThreadExited(processFd) || ::poll(&wait, 1, 0) > 0;
    }
}

// The folder is this user's, so the socket a server left in it is this
// user's to remove.
void removeSocketAndFolder(const QString &socket, const QString &folder)
{
    ::unlink(QFile::encodeName(socket).constData());
    ::rmdir(QFile::encodeName(folder).constData());
}

// The arguments that start a production server listening at socketPath for
// this process, named by its id and its start time: the server serves no
// other process, and none that took the id after this one ended.
QStringList productionServerArguments(const QString &socketPath)
{
    const qint64 pid = ::getpid();
    return QStringList{QStringLiteral("--startserver"),
        QStringLiteral("%1,%2,%3,%4")
            .arg(QLatin1String(Protocol::ModeProduction), socketPath)
            .arg(pid)
            .arg(QString::fromLatin1(Platform::processStartTime(int(pid))))};
}

// The authorization key, in one buffer for the whole process: whoever holds
// the key has the server start any program as root. It is never swapped out
// nor written into a core dump, and every use of it writes from here into
// the socket or the pipe and wipes what it built on the way; clear() wipes
// it. Its own lock guards it, held only while the key is read or changed,
// never while anything waits: a send of the key to a slow server holds up no
// other thread.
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
        QMutexLocker locker(&m_lock);
        wipe();
        m_page.length = qMin(key.size(), int(Capacity));
        std::memcpy(m_page.units, key.utf16(), size_t(m_page.length) * sizeof(char16_t));
    }

    // A fresh key of 128 random bits, in the braced form of a UUID. False,
    // with errno set and no key, when the system gives no random bytes.
    bool make()
    {
        unsigned char random[16];
        const bool drawn = ::getrandom(random, sizeof(random), 0) == ssize_t(sizeof(random));
        const int saved = errno;
        QMutexLocker locker(&m_lock);
        wipe();
        if (!drawn) {
            ::explicit_bzero(random, sizeof(random));
            errno = saved;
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
        QMutexLocker locker(&m_lock);
        wipe();
    }

    QString copy() const
    {
        QMutexLocker locker(&m_lock);
        return QString(reinterpret_cast<const QChar *>(m_page.units), m_page.length);
    }

    // The key in UTF-8 followed by a line break, into a buffer the caller
    // wipes with wipe().
    QByteArray line() const
    {
        QMutexLocker locker(&m_lock);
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
        char *out = packet;
        {
            QMutexLocker locker(&m_lock);
            const quint32 bytes = quint32(m_page.length) * 2;
            const qint32 length = qint32(CommandSize + 1 + 4 + bytes);
            std::memcpy(out, &length, 4);
            out += 4;
            std::memcpy(out, Protocol::Authorize, size_t(CommandSize));
            out += CommandSize;
            *out++ = '\0';
            qToBigEndian(bytes, out);
            out += 4;
            for (int i = 0; i < m_page.length; ++i) {
                qToBigEndian(quint16(m_page.units[i]), out);
                out += 2;
            }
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
        wipe();
        // Best effort: the process is not dumpable anyway.
        ::mlock(&m_page, sizeof(m_page));
        ::madvise(&m_page, sizeof(m_page), MADV_DONTDUMP);
    }

    // Under m_lock.
    void wipe()
    {
        ::explicit_bzero(m_page.units, sizeof(m_page.units));
        m_page.length = 0;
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
    mutable QMutex m_lock;
};

// Writes the line into a new pipe and closes its writing end: the reading
// end, returned, holds it for whoever opens it. -1 with errno set on failure.
int pipeHolding(const QByteArray &line)
{
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        return -1;
    }
    // A key is far smaller than a pipe's buffer: the write never waits.
    qint64 done = 0;
    while (done < line.size()) {
        const ssize_t written = ::write(ends[1], line.constData() + done, size_t(line.size() - done));
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            const int saved = written < 0 ? errno : EIO;
            ::close(ends[0]);
            ::close(ends[1]);
            errno = saved;
            return -1;
        }
        done += written;
    }
    ::close(ends[1]);
    return ends[0];
}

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
    closeKeyPipe();
    // The server may not have removed its socket yet when it has answered
    // "Shutdown", and one that was killed never will: its socket, root's,
    // would stay in this user's temporary folder, named nowhere. Only a
    // server that still runs keeps its socket.
    const bool serverGone = !serverStarted || !serverAnswers();
    closeServerProcess();
    if (!socketFolder.isEmpty() && serverGone) {
        removeSocketAndFolder(socketName, socketFolder);
    }
}

void RemoteClientPrivate::init(
    const QString &socketName, const QString &key, Protocol::Mode mode, Protocol::StartAs startAs)
{
    Q_ASSERT_X(onMainThread(), "RemoteClient::init", "main thread only");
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

    // A production key is one that a server of root's takes: before there
    // is one, no other process of this user may be able to read this one's
    // memory, nor may any have had the chance.
    bool keyMade = true;
    if (mode == Protocol::Production) {
        const QString refusal = ProcessProtection::keyRefusal();
        if (!refusal.isEmpty()) {
            KeyStore::instance().clear();
            keyMade = false;
            error = refusal;
        } else if (key.isEmpty()) {
            keyMade = KeyStore::instance().make();
            if (!keyMade) {
                error = keyNotMadeText(errno);
            }
        } else {
            KeyStore::instance().set(key);
        }
    } else {
        KeyStore::instance().set(key);
    }
    if (!keyMade) {
        if (!folder.isEmpty()) {
            ::rmdir(QFile::encodeName(folder).constData());
            folder.clear();
        }
        path.clear();
    }
    {
        QMutexLocker locker(&q->m_lock);
        this->socketName = path;
        this->mode = mode;
        if (mode == Protocol::Production) {
            this->startAs = startAs;
        }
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
    // The program that runs the server ends with it. Whatever takes
    // connections on the socket's path meanwhile, a server whose program
    // ended is gone; one whose program runs is not, even while it takes no
    // connection: a second server of root's would work beside it. Nor does
    // a connection taken prove it alive: a server being killed drops its
    // connections first, and its socket takes new ones until its program
    // closes it. A server that is ending is given the probe's time to end.
    if (serverProcess >= 0) {
        return !processEnded(serverProcess, ProbeTimeout);
    }
    // Without its program to watch: a dead server's socket refuses at once;
    // a live one takes the connection, which it drops again when no key
    // comes.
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

void RemoteClientPrivate::closeServerProcess()
{
    if (serverProcess >= 0) {
        ::close(serverProcess);
        serverProcess = -1;
    }
}

bool RemoteClientPrivate::setAsideLostServer()
{
    Q_ASSERT_X(onMainThread(), "RemoteClient::setAsideLostServer", "main thread only");
    // Only a server this client started in a folder of its own is started
    // again: a server started by hand is the user's to start, and a socket
    // at a path given from outside cannot be made anew.
    if (mode != Protocol::Production || !serverStarted || socketFolder.isEmpty()) {
        return false;
    }
    if (serverAnswers()) {
        return false;
    }

    stopKeepAlive();
    closeServerProcess();
    // The client's own connection may still look connected to the dead
    // server; the new server is authorized on a new one.
    disconnectFromServer();
    const QString oldSocket = socketName;
    const QString oldFolder = socketFolder;
    serverStarted = false;
    // The lost server's key is wiped; the new server gets a new one, made
    // under the same conditions as the first.
    KeyStore::instance().clear();
    QString error = ProcessProtection::keyRefusal();
    // A new folder, made with mkdtemp like the first: whoever might have
    // taken the old name meanwhile decides nothing about the new server.
    QString folder;
    if (error.isEmpty()) {
        folder = makeSocketFolder(&error);
    }
    const QString path = folder.isEmpty() ? QString() : folder + QLatin1Char('/') + QFileInfo(oldSocket).fileName();
    bool keyMade = false;
    if (!path.isEmpty()) {
        keyMade = KeyStore::instance().make();
        if (!keyMade) {
            error = keyNotMadeText(errno);
        }
    }
    if (!keyMade && !folder.isEmpty()) {
        ::rmdir(QFile::encodeName(folder).constData());
    }
    {
        QMutexLocker locker(&q->m_lock);
        socketName = keyMade ? path : QString();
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
        startFailure.clear();
        maybeStartServer();
        QMutexLocker locker(&q->m_lock);
        this->active = serverStarted;
    }
}

void RemoteClientPrivate::closeKeyPipe()
{
    if (keyPipe >= 0) {
        // The last end of the pipe: the key in it goes with it.
        ::close(keyPipe);
        keyPipe = -1;
    }
}

bool RemoteClientPrivate::askToStartServerByHand()
{
    // The key waits in a pipe that only this process holds. The server
    // that root starts by hand verifies first that the process the command
    // names is this one (its id and start time, through a process
    // descriptor) and takes the pipe from it only then: a process that
    // took the id after this one ended gives it nothing. An undumpable
    // process's descriptors are root's alone to take; no file ever holds the
    // key.
    if (!ProcessProtection::isUndumpable()) {
        qWarning().noquote() << QCoreApplication::translate("RemoteClient",
            "Cannot offer to start the privileged server by hand: other processes could read the key.");
        return false;
    }
    QByteArray line = KeyStore::instance().line();
    keyPipe = pipeHolding(line);
    const int pipeError = errno;
    KeyStore::wipe(&line);
    if (keyPipe < 0) {
        qWarning().noquote() << QCoreApplication::translate("RemoteClient",
            "Cannot offer to start the privileged server by hand: %1").arg(osErrorText(pipeError));
        return false;
    }
    const QString command = QStringLiteral("%1 %2 %3")
                                .arg(shellQuoted(serverCommand), serverArguments.value(0),
                                    shellQuoted(serverArguments.value(1) + QLatin1Char(',')
                                        + QString::number(keyPipe)));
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

void RemoteClientPrivate::tellServerCommandNotRootsOwn()
{
    qWarning().noquote() << QCoreApplication::translate("RemoteClient",
        "Cannot start the privileged server: users other than root may change %1, or the folders that hold it.")
                                .arg(serverCommand);
    const QString title = QCoreApplication::translate("RemoteClient", "Could not get authorization.");
    const QString text = QCoreApplication::translate("RemoteClient",
        "Could not get authorization that is needed for continuing the installation.\nRoot does not run %1: "
        "users other than root may change it, or the folders that hold it. Root must first put the installer "
        "where only root can change it (a file of root's that no other user may write, in folders of root's that "
        "no other user may write), and it must be started from there.")
                             .arg(serverCommand);
    MessageBoxHandler::critical(MessageBoxHandler::currentBestSuitParent(), QStringLiteral("AuthorizationError"),
        title, text, QMessageBox::Ok, QMessageBox::Ok);
}

bool RemoteClientPrivate::startServerProcess()
{
    // Root runs the file at the path, whether sudo, pkexec or the
    // administrator starts it, and whatever checks that file makes are its
    // own code: a file that another process of the user may replace, even
    // while a box waits for the administrator, would run that user's program
    // as root. Such a file offers no road at all.
    if (startAs == Protocol::SuperUser && !RootsOwn::isRootsOwnFile(serverCommand)) {
        tellServerCommandNotRootsOwn();
        return false;
    }
    QByteArray input = KeyStore::instance().line();
    if (startAs == Protocol::SuperUser) {
        QString reason;
        closeServerProcess();
        const AdminAuthorization::Outcome outcome =
            AdminAuthorization::start(serverCommand, serverArguments, input, &reason, &serverProcess);
        KeyStore::wipe(&input);
        switch (outcome) {
        case AdminAuthorization::Started:
            return true;
        case AdminAuthorization::Interrupted:
            // Another process may have ended the check: no answer is no
            // refusal, and offers no road of its own.
            startFailure = QCoreApplication::translate("RemoteClient", "Cannot start the server: %1").arg(reason);
            qWarning().noquote() << startFailure;
            return false;
        case AdminAuthorization::Refused:
            break;
        }
        // A run that nobody attends answers the box at once: nobody is there
        // to run the command.
        const bool unattended = MessageBoxHandler::instance()->isAutomatic(QStringLiteral("AuthorizationError"));
        if (askToStartServerByHand()) {
            return true;
        }
        startFailure = QCoreApplication::translate("RemoteClient", "Cannot start the privileged server %1: %2 %3")
                           .arg(serverCommand, reason,
                               unattended ? QCoreApplication::translate("RemoteClient",
                                                "This run is unattended: nobody can start the server by hand.")
                                          : QCoreApplication::translate("RemoteClient",
                                                "It was not started by hand either."));
        return false;
    }
    QString error;
    closeServerProcess();
    const bool started = Platform::startDetachedWithInput(
        serverCommand, serverArguments, QCoreApplication::applicationDirPath(), input, &error, &serverProcess);
    KeyStore::wipe(&input);
    if (!started) {
        startFailure = error;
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
    Q_ASSERT_X(onMainThread(), "RemoteClient::setActive", "main thread only");
    if (serverStarted) {
        return;
    }

    if (socketName.isEmpty()) {
        startFailure = QCoreApplication::translate("RemoteClient", "Cannot start the server: %1").arg(socketError);
        qWarning().noquote() << startFailure;
        return;
    }
    // Checked again before the key leaves this process.
    const QString refusal = ProcessProtection::keyRefusal();
    if (!refusal.isEmpty()) {
        KeyStore::instance().clear();
        startFailure = QCoreApplication::translate("RemoteClient", "Cannot start the server: %1").arg(refusal);
        qWarning().noquote() << startFailure;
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
        if (!authorized) {
            startFailure = QCoreApplication::translate("RemoteClient",
                "The privileged server %1 did not answer within %2 seconds.")
                               .arg(serverCommand)
                               .arg(StartTimeout / 1000);
        }
    }
    closeKeyPipe();
}

void RemoteClientPrivate::maybeStopServer()
{
    if (mode == Protocol::Debug) {
        serverStarted = false;
        return;
    }
    Q_ASSERT_X(onMainThread(), "RemoteClient::shutdown", "main thread only");
    if (!serverStarted) {
        return;
    }

    // Called from destructors: a server that went away meanwhile is no
    // error to throw, only one to tell.
    try {
        if (authorize()) {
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
    Q_ASSERT_X(onMainThread(), "RemoteClient::shutdown", "main thread only");
    d->stopKeepAlive();
    d->maybeStopServer();
    std::unique_ptr<RemoteClientPrivate> old;
    {
        QMutexLocker locker(&m_lock);
        old = std::move(d);
        d.reset(new RemoteClientPrivate(this));
    }
    // Destroyed unlocked: its destructor still talks to the server.
    old.reset();
    // The process stays undumpable: what held the key may have left pieces
    // of it in memory that is free now.
    KeyStore::instance().set(Protocol::debugServerKey());
}

bool RemoteClient::sendAuthorization(QLocalSocket *socket) const
{
    if (!socket || socket->state() != QLocalSocket::ConnectedState) {
        return false;
    }
    return KeyStore::instance().sendAuthorization(int(socket->socketDescriptor()));
}

bool RemoteClient::isActive() const
{
    QMutexLocker locker(&m_lock);
    return d->active;
}

bool RemoteClient::hasServer() const
{
    QMutexLocker locker(&m_lock);
    return d->serverStarted;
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

QString RemoteClient::startFailure() const
{
    return d->startFailure;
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
