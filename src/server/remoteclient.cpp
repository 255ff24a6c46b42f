#include "server/remoteclient.h"

#include "foundation/messageboxhandler.h"
#include "platform/detachedprocess.h"
#include "server/adminauthorization.h"
#include "server/keepaliveobject.h"
#include "server/localsocketaccess.h"
#include "server/remoteclient_p.h"
#include "server/rootsown.h"
#include "foundation/oserror.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace Vantle {

namespace {

constexpr int StartTimeout = 30000;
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
        // "Shutdown"; the folder is this user's, so its entries are too.
        ::unlink(QFile::encodeName(socketName).constData());
        ::rmdir(QFile::encodeName(socketFolder).constData());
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

    {
        QMutexLocker locker(&q->m_lock);
        this->socketName = path;
        this->key = key;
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
    serverArguments = QStringList{QStringLiteral("--startserver"),
        QStringLiteral("%1,%2").arg(QLatin1String(Protocol::ModeProduction), path)};

    auto *keepAlive = new KeepAliveObject;
    keepAlive->moveToThread(&keepAliveThread);
    QObject::connect(&keepAliveThread, &QThread::started, keepAlive, &KeepAliveObject::start);
    QObject::connect(&keepAliveThread, &QThread::finished, keepAlive, &QObject::deleteLater);
    keepAliveThread.start(QThread::InheritPriority);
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
    if (!isPrivateSocketFolder(socketName, ::geteuid()) || !writeKeyFile(keyFile, key.toUtf8() + '\n')) {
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
    const QByteArray input = key.toUtf8() + '\n';
    if (startAs == Protocol::SuperUser) {
        return AdminAuthorization::execute(nullptr, serverCommand, serverArguments, input)
            || askToStartServerByHand();
    }
    QString error;
    if (!Platform::startDetachedWithInput(
            serverCommand, serverArguments, QCoreApplication::applicationDirPath(), input, &error)) {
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
    if (serverStarted && authorize()) {
        serverStarted = !callRemoteMethod<bool>(QString::fromLatin1(Protocol::Shutdown), dummy, dummy, dummy);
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
    old.reset();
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

QString RemoteClient::socketName() const
{
    QMutexLocker locker(&m_lock);
    return d->socketName;
}

QString RemoteClient::authorizationKey() const
{
    QMutexLocker locker(&m_lock);
    return d->key;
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
