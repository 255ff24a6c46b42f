/*
 * Finds or makes the folders that hold local sockets and works out which user stands at either end
 * of a connection. Both folder makers prefer runtimeFolder() and fall back to QDir::tempPath():
 * makeSocketFolder() makes a new folder at every call, while privateSocketFolder() derives its
 * path from the environment and the user id, so that socketPath() can reach the same place from a
 * bare name. Failure shows as an empty string or false.
 */
#include "server/localsocketaccess.h"
#include "platform/oserror.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <sys/auxv.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Vantle {

namespace {

// $XDG_RUNTIME_DIR when it is set and a private folder of this user; the
// variable comes from the environment, so anybody's folder may be named there.
QString runtimeFolder()
{
    const QString folder = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (folder.isEmpty()) {
        return QString();
    }
    struct stat info;
    const QByteArray path = QFile::encodeName(folder);
    // lstat does not follow a link, so a link to a folder fails S_ISDIR. The mask 077 covers group
    // and others: mode 0700 passes, 0750 leaves 050 and is refused.
    if (!QDir::isAbsolutePath(folder) || ::lstat(path.constData(), &info) != 0 || !S_ISDIR(info.st_mode)
        || info.st_uid != ::geteuid() || (info.st_mode & 077) != 0) {
        qWarning("XDG_RUNTIME_DIR %s is not a private folder of this user; it is not used.", path.constData());
        return QString();
    }
    return folder;
}

} // namespace

QString makeSocketFolder(QString *error)
{
    const QString runtime = runtimeFolder();
    const QString base = runtime.isEmpty() ? QDir::tempPath() : runtime;
    // QDir::tempPath() is empty when $TMPDIR names no existing folder.
    if (!QDir::isAbsolutePath(base)) {
        *error = QCoreApplication::translate("Vantle::LocalSocketAccess",
            "Cannot create a private folder for the server's socket: the temporary folder %1 does not exist.")
                     .arg(qEnvironmentVariable("TMPDIR"));
        return QString();
    }
    QByteArray pattern = QFile::encodeName(base + QLatin1String("/vantle-XXXXXX"));
    // mkdtemp writes the name it chose over the six X in this buffer, which is why the same buffer
    // is the result below.
    if (!::mkdtemp(pattern.data())) {
        *error = QCoreApplication::translate("Vantle::LocalSocketAccess",
            "Cannot create a private folder for the server's socket in %1: %2")
                     .arg(base, osErrorText(errno));
        return QString();
    }
    return QFile::decodeName(pattern);
}

QString privateSocketFolder()
{
    const uid_t uid = ::geteuid();
    const QString runtime = runtimeFolder();
    const QString temp = QDir::tempPath();
    if (runtime.isEmpty() && !QDir::isAbsolutePath(temp)) {
        qWarning("The temporary folder %s does not exist.", qPrintable(qEnvironmentVariable("TMPDIR")));
        return QString();
    }
    // For user 1000 with /tmp as the temporary folder this gives /tmp/vantle-1000. The id keeps
    // users apart there; a runtime folder already belongs to one user.
    const QString folder = runtime.isEmpty() ? temp + QLatin1String("/vantle-") + QString::number(uid)
                                             : runtime + QLatin1String("/vantle");
    const QByteArray path = QFile::encodeName(folder);
    // EEXIST is the usual outcome after the first use; the lstat below then decides whether the
    // existing folder will do.
    if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST) {
        qWarning("Cannot create the socket folder %s: %s", path.constData(), qPrintable(osErrorText(errno)));
        return QString();
    }
    struct stat info;
    // A folder made by someone else before us must not be taken over.
    if (::lstat(path.constData(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != uid) {
        qWarning("The socket folder %s is not a folder of this user.", path.constData());
        return QString();
    }
    // A folder left at 0755 has 055 under the mask and is narrowed to 0700.
    if ((info.st_mode & 077) != 0 && ::chmod(path.constData(), 0700) != 0) {
        qWarning("Cannot make the socket folder %s private: %s", path.constData(), qPrintable(osErrorText(errno)));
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

bool peerUserId(qintptr socketDescriptor, uid_t *uid, gid_t *gid)
{
    struct ucred credentials;
    socklen_t size = sizeof(credentials);
    // The kernel recorded these ids when the connection was made. On failure uid and gid stay
    // untouched.
    if (::getsockopt(int(socketDescriptor), SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0
        || size != sizeof(credentials)) {
        return false;
    }
    *uid = credentials.uid;
    if (gid) {
        *gid = credentials.gid;
    }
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
        // An unset or non-numeric variable leaves ok false and the next name is tried; with
        // neither usable the result stays 0.
        const uint value = qEnvironmentVariable(name).toUInt(&ok);
        if (ok) {
            return uid_t(value);
        }
    }
    return uid;
}

bool runsWithChangedIdentity()
{
    // AT_SECURE also catches executables with file capabilities, where the real and effective ids
    // are equal.
    return ::getauxval(AT_SECURE) != 0 || ::getuid() != ::geteuid() || ::getgid() != ::getegid();
}

} // namespace Vantle
