#pragma once

// Shared by the server tests: an unprivileged user made when the tests run as
// root, raw packets, and waiting for processes the tests do not own.

#include "server/protocol.h"

#include <QDataStream>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QLocalSocket>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QThread>

#include <cerrno>
#include <cstdlib>

#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <unistd.h>

namespace TestSupport {

// The test user belongs to one test process: "vantlet<pid>". It is removed
// when that process exits, whatever its tests did; one left by a process that
// crashed is removed by the next test process that makes its own.
class TestUserAccount
{
public:
    static TestUserAccount &instance()
    {
        static TestUserAccount account;
        return account;
    }

    QString name() const
    {
        return QStringLiteral("vantlet%1").arg(::getpid());
    }

    bool ensure(uid_t *uid, gid_t *gid)
    {
        if (::geteuid() != 0) {
            return false;
        }
        if (!m_made) {
            removeStale();
            // Test processes running side by side may hold the lock on the
            // user database for a moment.
            for (int attempt = 0; attempt < 100 && !::getpwnam(qPrintable(name())); ++attempt) {
                if (QProcess::execute(QStringLiteral("useradd"),
                        {QStringLiteral("--system"), QStringLiteral("--no-create-home"), QStringLiteral("--shell"),
                            QStringLiteral("/usr/sbin/nologin"), name()})
                    != 0) {
                    QThread::msleep(100);
                }
            }
            m_made = ::getpwnam(qPrintable(name())) != nullptr;
        }
        const struct passwd *entry = ::getpwnam(qPrintable(name()));
        if (!entry) {
            return false;
        }
        *uid = entry->pw_uid;
        *gid = entry->pw_gid;
        return true;
    }

    ~TestUserAccount()
    {
        if (m_made) {
            removeUser(name());
        }
    }

private:
    // Also runs after the application object is gone, so without QProcess.
    static void removeUser(const QString &user)
    {
        const QByteArray command = "userdel --force " + user.toLatin1() + " >/dev/null 2>&1";
        for (int attempt = 0; attempt < 100; ++attempt) {
            if (std::system(command.constData()) == 0 || !::getpwnam(user.toLatin1().constData())) {
                return;
            }
            ::usleep(100000);
        }
    }

    static void removeStale()
    {
        QFile passwd(QStringLiteral("/etc/passwd"));
        if (!passwd.open(QIODevice::ReadOnly)) {
            return;
        }
        const QList<QByteArray> lines = passwd.readAll().split('\n');
        for (const QByteArray &line : lines) {
            const QByteArray user = line.left(line.indexOf(':'));
            if (!user.startsWith("vantlet")) {
                continue;
            }
            bool ok = false;
            const int pid = user.mid(int(qstrlen("vantlet"))).toInt(&ok);
            if (ok && pid > 0 && ::kill(pid, 0) != 0 && errno == ESRCH) {
                removeUser(QString::fromLatin1(user));
            }
        }
    }

    bool m_made = false;
};

// The test user's ids, made with useradd when missing. False when not root.
inline bool ensureTestUser(uid_t *uid, gid_t *gid)
{
    return TestUserAccount::instance().ensure(uid, gid);
}

inline QString testUserName()
{
    return TestUserAccount::instance().name();
}

// Whether the tests can run the installer as the test user and have it
// start its privileged server through sudo: they run as root, with sudo and
// setpriv there.
inline bool canElevateAsUser()
{
    return ::geteuid() == 0 && !QStandardPaths::findExecutable(QStringLiteral("sudo")).isEmpty() &&
           !QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty();
}

// A rule in /etc/sudoers.d of this test process's own that lets the test
// user start the privileged server of each of the executables, and nothing
// else, without a password. Removed with the object.
class ServerRule
{
public:
    ServerRule() = default;
    ServerRule(const ServerRule &) = delete;
    ServerRule &operator=(const ServerRule &) = delete;
    ~ServerRule()
    {
        if (!m_path.isEmpty()) {
            QFile::remove(m_path);
        }
    }

    // False, with the reason, when the rule cannot be written or sudo
    // would not take it.
    bool allow(const QString &name, const QStringList &executables, QString *error)
    {
        m_path = QStringLiteral("/etc/sudoers.d/vantle-%1-%2").arg(name).arg(::getpid());
        QStringList commands;
        for (const QString &executable : executables) {
            commands.append(executable + QStringLiteral(" --startserver *"));
        }
        QFile rule(m_path);
        const QByteArray text = QStringLiteral("%1 ALL=(root) NOPASSWD: %2\n")
                                    .arg(testUserName(), commands.join(QStringLiteral(", ")))
                                    .toUtf8();
        if (!rule.open(QIODevice::WriteOnly) || rule.write(text) != text.size() || !rule.flush() ||
            !rule.setPermissions(QFileDevice::ReadOwner | QFileDevice::ReadGroup)) {
            *error = m_path + QStringLiteral(": ") + rule.errorString();
            return false;
        }
        rule.close();
        if (QProcess::execute(QStringLiteral("visudo"),
                              {QStringLiteral("-c"), QStringLiteral("-q"), QStringLiteral("-f"), m_path}) != 0) {
            *error = QStringLiteral("visudo refuses ") + m_path;
            return false;
        }
        return true;
    }

private:
    QString m_path;
};

// What below folder is not root's (with group: or not root's group), one
// path a line; empty when all is.
inline QStringList notRoots(const QString &folder, bool group)
{
    QStringList foreign;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
        QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        struct stat status;
        if (::lstat(QFile::encodeName(path).constData(), &status) != 0 || status.st_uid != 0
            || (group && status.st_gid != 0)) {
            foreign.append(path);
        }
    }
    return foreign;
}

// A folder "user" in parent that only the user can enter; parent is opened
// for passing through. Empty on failure.
inline QString makeUserFolder(const QString &parent, uid_t uid, gid_t gid)
{
    const QString folder = parent + QStringLiteral("/user");
    const QByteArray path = QFile::encodeName(folder);
    if (::chmod(QFile::encodeName(parent).constData(), 0711) != 0 || ::mkdir(path.constData(), 0700) != 0
        || ::chown(path.constData(), uid, gid) != 0) {
        return QString();
    }
    return folder;
}

// Sets an environment variable (or removes it, for a null value) until the
// guard goes out of scope.
class EnvironmentGuard
{
public:
    EnvironmentGuard(const char *name, const QByteArray &value)
        : m_name(name)
        , m_previous(qgetenv(name))
        , m_wasSet(qEnvironmentVariableIsSet(name))
    {
        set(value, !value.isNull());
    }
    ~EnvironmentGuard()
    {
        set(m_previous, m_wasSet);
    }

private:
    void set(const QByteArray &value, bool present)
    {
        if (present) {
            qputenv(m_name, value);
        } else {
            qunsetenv(m_name);
        }
    }

    const char *m_name;
    QByteArray m_previous;
    bool m_wasSet;
};

inline QByteArray block(const QString &value)
{
    QByteArray data;
    QDataStream stream(&data, QIODevice::WriteOnly);
    stream.setVersion(Vantle::Protocol::DataStreamVersion);
    stream << value;
    return data;
}

inline void send(QLocalSocket *socket, const QByteArray &command, const QByteArray &data = QByteArray())
{
    Vantle::sendPacket(socket, command, data);
    socket->flush();
}

// Reads exactly count bytes, or what arrived before the peer closed or 10 s passed.
inline QByteArray readBytes(QLocalSocket *socket, qint64 count)
{
    QByteArray bytes;
    while (bytes.size() < count) {
        if (socket->bytesAvailable() == 0 && !socket->waitForReadyRead(10000)) {
            break;
        }
        bytes += socket->read(count - bytes.size());
    }
    return bytes;
}

// Connects a raw socket to the path, retrying while the server starts.
inline bool connectRaw(QLocalSocket *socket, const QString &path, int timeout = 10000)
{
    for (int waited = 0; waited < timeout; waited += 50) {
        socket->connectToServer(path);
        if (socket->waitForConnected(1000)) {
            return true;
        }
        socket->abort();
        QThread::msleep(50);
    }
    return false;
}

// Starts the program's server by hand in debug mode on socket (a path) with
// key, and waits until it takes connections.
inline bool startDebugServer(QProcess *server, const QString &socket, const QString &key)
{
    server->setProcessChannelMode(QProcess::ForwardedChannels);
    server->start(QString::fromLocal8Bit(VANTLE_EXECUTABLE),
        {QStringLiteral("--startserver"), QStringLiteral("debug,%1,%2").arg(socket, key)});
    QLocalSocket probe;
    return connectRaw(&probe, socket);
}

// A debug server as sudo starts it for the user uid: it takes that user for
// the one it serves.
inline bool startServerForUser(QProcess *server, const QString &socket, const QString &key, uid_t uid)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("SUDO_UID"), QString::number(uid));
    server->setProcessEnvironment(environment);
    return startDebugServer(server, socket, key);
}

// The processes that run executable as a privileged server ("--startserver"),
// also through sudo: the server, its guard and the sudo above them.
inline QList<int> serversOf(const QString &executable)
{
    QList<int> found;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        QFile commandLine(QStringLiteral("/proc/%1/cmdline").arg(entry));
        if (!commandLine.open(QIODevice::ReadOnly)) {
            continue;
        }
        const QList<QByteArray> words = commandLine.readAll().split('\0');
        const int at = words.indexOf(QFile::encodeName(executable));
        if (at >= 0 && words.value(at + 1) == "--startserver") {
            found.append(entry.toInt());
        }
    }
    return found;
}

// Starts program as the user, with its output merged. The key goes into the
// environment variable VANTLE_HELPER_KEY: environments are private, command
// lines are not. Needs root and setpriv.
inline void startAsUser(QProcess *process, uid_t uid, gid_t gid, const QString &program,
    const QStringList &arguments, const QString &key = QString())
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("VANTLE_HELPER_KEY"), key);
    process->setProcessEnvironment(environment);
    process->setProcessChannelMode(QProcess::MergedChannels);
    process->start(QStringLiteral("setpriv"),
        QStringList{QStringLiteral("--reuid=%1").arg(uid), QStringLiteral("--regid=%1").arg(gid),
            QStringLiteral("--clear-groups"), program}
            + arguments);
}

// Whether the connection was closed by the peer (within 10 s), after any bytes it sent.
inline bool closedByPeer(QLocalSocket *socket)
{
    return socket->state() == QLocalSocket::UnconnectedState || socket->waitForDisconnected(10000);
}

inline pid_t peerPid(QLocalSocket *socket)
{
    struct ucred credentials;
    socklen_t size = sizeof(credentials);
    if (::getsockopt(int(socket->socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) {
        return -1;
    }
    return credentials.pid;
}

inline uid_t peerUid(QLocalSocket *socket)
{
    struct ucred credentials;
    socklen_t size = sizeof(credentials);
    if (::getsockopt(int(socket->socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) {
        return uid_t(-1);
    }
    return credentials.uid;
}

// A process that is gone or only waits to be reaped (nobody reaps detached
// servers in some containers).
inline bool processEnded(pid_t pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) {
        return true;
    }
    const QByteArray line = stat.readAll();
    const int end = line.lastIndexOf(')');
    return end < 0 || line.mid(end + 2, 1) == "Z";
}

} // namespace TestSupport
