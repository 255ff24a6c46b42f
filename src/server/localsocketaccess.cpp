#include "server/localsocketaccess.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <cstring>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Vantle {

namespace {

bool isOwnerOnlyFolder(const QByteArray &path, uid_t owner)
{
    struct stat info;
    if (::lstat(path.constData(), &info) != 0) {
        return false;
    }
    const bool trustedOwner = info.st_uid == owner || info.st_uid == 0 || info.st_uid == ::geteuid();
    return S_ISDIR(info.st_mode) && trustedOwner && (info.st_mode & 077) == 0;
}

} // namespace

QString privateSocketFolder()
{
    const uid_t uid = ::geteuid();
    const QString folder = QDir::tempPath() + QLatin1String("/vantle-") + QString::number(uid);
    const QByteArray path = QFile::encodeName(folder);
    if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST) {
        qWarning("Cannot create the socket folder %s: %s", path.constData(), strerror(errno));
        return QString();
    }
    struct stat info;
    // A folder made by someone else before us must not be taken over.
    if (::lstat(path.constData(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != uid) {
        qWarning("The socket folder %s is not a folder of this user.", path.constData());
        return QString();
    }
    if ((info.st_mode & 077) != 0 && ::chmod(path.constData(), 0700) != 0) {
        qWarning("Cannot make the socket folder %s private: %s", path.constData(), strerror(errno));
        return QString();
    }
    return folder;
}

QString socketPath(const QString &name)
{
    if (QDir::isAbsolutePath(name)) {
        return name;
    }
    const QString folder = privateSocketFolder();
    return folder.isEmpty() ? QString() : folder + QLatin1Char('/') + name;
}

bool isPrivateSocketFolder(const QString &path, uid_t owner)
{
    return isOwnerOnlyFolder(QFile::encodeName(QFileInfo(path).absolutePath()), owner);
}

bool peerUserId(qintptr socketDescriptor, uid_t *uid)
{
    struct ucred credentials;
    socklen_t size = sizeof(credentials);
    if (::getsockopt(int(socketDescriptor), SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0
        || size != sizeof(credentials)) {
        return false;
    }
    *uid = credentials.uid;
    return true;
}

uid_t invokingUserId()
{
    const uid_t uid = ::getuid();
    if (uid != 0) {
        return uid;
    }
    // sudo and pkexec set these themselves, over any value their caller passes.
    for (const char *name : {"SUDO_UID", "PKEXEC_UID"}) {
        bool ok = false;
        const uint value = qEnvironmentVariable(name).toUInt(&ok);
        if (ok) {
            return uid_t(value);
        }
    }
    return uid;
}

} // namespace Vantle
