#pragma once

// Shared by the server tests: an unprivileged user made when the tests run as
// root, raw packets, and waiting for processes the tests do not own.

#include "server/protocol.h"

#include <QDataStream>
#include <QFile>
#include <QLocalSocket>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QThread>

#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace TestSupport {

inline constexpr char TestUser[] = "vantletest";

// The test user's ids, made with useradd when missing. False when not root.
inline bool ensureTestUser(uid_t *uid, gid_t *gid)
{
    if (::geteuid() != 0) {
        return false;
    }
    if (!::getpwnam(TestUser)) {
        // Another test may add it at the same moment; the lookup below decides.
        QProcess::execute(QStringLiteral("useradd"),
            {QStringLiteral("--system"), QStringLiteral("--no-create-home"), QStringLiteral("--shell"),
                QStringLiteral("/usr/sbin/nologin"), QString::fromLatin1(TestUser)});
    }
    const struct passwd *entry = ::getpwnam(TestUser);
    if (!entry) {
        return false;
    }
    *uid = entry->pw_uid;
    *gid = entry->pw_gid;
    return true;
}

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
