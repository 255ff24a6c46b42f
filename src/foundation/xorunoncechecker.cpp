/*
 * Answers two questions about single-instance use: where the lock file belongs, and whether
 * another instance is running. lockFilePath() prefers the executable's own folder and otherwise
 * falls back to a folder that isOwnFolder() accepts, returning an empty path with a reason when
 * neither works. isRunning() then either counts matching processes through ProcessnameEquals or
 * takes the lock, which the checker holds until its destructor unlocks it.
 */
#include "foundation/xorunoncechecker.h"

#include "platform/oserror.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Whether the folder at path is this user's alone: a folder (no link to
// one), owned by the user, that nobody else may enter.
bool isOwnFolder(const QByteArray &path, QString *error)
{
    // O_DIRECTORY and O_NOFOLLOW make the open fail for anything but a real folder, and fstat() on
    // the descriptor then describes the very folder that was opened, even if the path is changed
    // meanwhile.
    const int descriptor = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (descriptor < 0) {
        *error = QStringLiteral("%1: %2").arg(QFile::decodeName(path), Vantle::osErrorText(errno));
        return false;
    }
    struct stat status;
    const bool read = ::fstat(descriptor, &status) == 0;
    // close() may overwrite errno, so the value is saved first.
    const int statError = errno;
    ::close(descriptor);
    if (!read) {
        *error = QStringLiteral("%1: %2").arg(QFile::decodeName(path), Vantle::osErrorText(statError));
        return false;
    }
    // No group or other bit may be set: mode 0700 gives 0 under the mask 077 and passes, 0750
    // gives 050 and is refused.
    if (status.st_uid != ::geteuid() || (status.st_mode & 077) != 0) {
        *error = QStringLiteral("%1 is not this user's alone").arg(QFile::decodeName(path));
        return false;
    }
    return true;
}

} // namespace

QString XoRunOnceChecker::lockFilePath(const QString &fileName, QString *error)
{
    const QString besideExecutable = QCoreApplication::applicationDirPath();
    if (::access(QFile::encodeName(besideExecutable).constData(), W_OK | X_OK) == 0) {
        return besideExecutable + QLatin1Char('/') + fileName;
    }
    // A bundle of another user's (root's, installed for everybody): the lock
    // is this user's, beside no file another user could replace.
    QString folder = QString::fromLocal8Bit(qgetenv("XDG_RUNTIME_DIR"));
    QString reason;
    if (folder.isEmpty() || !QDir::isAbsolutePath(folder) || !isOwnFolder(QFile::encodeName(folder), &reason)) {
        folder = QDir::tempPath() + QStringLiteral("/vantle-%1").arg(::geteuid());
        const QByteArray path = QFile::encodeName(folder);
        // A folder left by an earlier run is accepted here, but its owner and mode are unknown, so
        // isOwnFolder() has to check it whether or not it was just made.
        if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST) {
            *error = QStringLiteral("Cannot create %1: %2").arg(folder, Vantle::osErrorText(errno));
            return QString();
        }
        if (!isOwnFolder(path, &reason)) {
            *error = QStringLiteral("Cannot keep the lock in %1: %2").arg(folder, reason);
            return QString();
        }
    }
    // The fallback folder is shared by all programs of this user, so the executable's path goes
    // into the name: copies installed at different paths get different locks. "app.lock" becomes
    // "app-", 16 hex digits and ".lock".
    const QByteArray digest =
        QCryptographicHash::hash(QFile::encodeName(QCoreApplication::applicationFilePath()), QCryptographicHash::Sha1)
            .toHex()
            .left(16);
    return folder + QLatin1Char('/') + QFileInfo(fileName).completeBaseName() + QLatin1Char('-')
        + QString::fromLatin1(digest) + QStringLiteral(".lock");
}

ProcessnameEquals::ProcessnameEquals(const QString &name) : m_name(name) {}

bool ProcessnameEquals::operator()(const XoUpdater::ProcessInfo &process) const
{
    if (process.name == m_name) {
        return true;
    }
    // For a process named "/opt/tool.bin", both "tool.bin" and "tool" match.
    const QFileInfo info(process.name);
    return info.fileName() == m_name || info.baseName() == m_name;
}

XoRunOnceChecker::XoRunOnceChecker(const QString &lockFileName) : m_lockFile(lockFileName) {}

XoRunOnceChecker::~XoRunOnceChecker()
{
    if (!m_lockFile.unlock()) {
        qWarning().noquote() << m_lockFile.errorString();
    }
}

bool XoRunOnceChecker::isRunning(ConditionFlags flags)
{
    // The process list takes precedence: with both flags set the function returns from this branch
    // and the lock is not touched.
    if (flags.testFlag(ProcessList)) {
        const QList<XoUpdater::ProcessInfo> processes = XoUpdater::runningProcesses();
        // This process is one of them.
        const auto count = std::count_if(processes.cbegin(), processes.cend(),
                                         ProcessnameEquals(QCoreApplication::applicationFilePath()));
        return count > 1;
    }
    if (flags.testFlag(LockFile)) {
        if (!m_lockFile.lock()) {
            qWarning().noquote() << m_lockFile.errorString();
            return true;
        }
        return false;
    }
    return false;
}
