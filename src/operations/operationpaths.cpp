#include "operations/operationpaths.h"

#include "operations/updateoperation.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace XoUpdater {

namespace {

QString cleanAbsolute(const QString &path)
{
    return QDir::cleanPath(QDir::current().absoluteFilePath(path));
}

} // namespace

QString backupFileName(const QString &path)
{
    // The file stays as the name's reservation until a rename replaces it: a free name given up again could be
    // taken, by a link too, before it is used.
    QTemporaryFile file(path);
    if (!file.open()) {
        return QString();
    }
    file.setAutoRemove(false);
    return file.fileName();
}

bool renameEntry(const QString &from, const QString &to, QString *reason)
{
    const QByteArray source = QFile::encodeName(from);
    const QByteArray target = QFile::encodeName(to);
    if (::rename(source.constData(), target.constData()) == 0) {
        return true;
    }
    int error = errno;
    // A folder cannot replace the file that reserves its name: the reservation goes, and the rename must then
    // not replace whatever took the name meanwhile.
    if (error == EISDIR || error == ENOTDIR) {
        struct stat status;
        if (::lstat(target.constData(), &status) == 0 && S_ISREG(status.st_mode) && status.st_size == 0
            && ::unlink(target.constData()) == 0
            && ::renameat2(AT_FDCWD, source.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE) == 0) {
            return true;
        }
        error = errno;
    }
    if (reason) {
        *reason = QString::fromLocal8Bit(std::strerror(error));
    }
    return false;
}

bool copyEntryKeepingTime(const QString &from, const QString &to, QString *reason, LinkCopy links)
{
    const QByteArray source = QFile::encodeName(from);
    const QByteArray target = QFile::encodeName(to);
    const auto failed = [reason](const QString &text) {
        if (reason) {
            *reason = text;
        }
        return false;
    };
    struct stat status;
    const int statResult =
        links == LinkCopy::AsLink ? ::lstat(source.constData(), &status) : ::stat(source.constData(), &status);
    if (statResult != 0) {
        return failed(UpdateOperation::tr("Cannot open %1 for input").arg(from));
    }
    if (S_ISLNK(status.st_mode)) {
        QByteArray linkTarget(PATH_MAX, '\0');
        const ssize_t size = ::readlink(source.constData(), linkTarget.data(), size_t(linkTarget.size()));
        if (size < 0) {
            return failed(QString::fromLocal8Bit(std::strerror(errno)));
        }
        linkTarget.truncate(int(size));
        // symlink(2) never replaces or follows what is at its path: the reservation goes first.
        struct stat reserved;
        if (::lstat(target.constData(), &reserved) == 0 && S_ISREG(reserved.st_mode) && reserved.st_size == 0) {
            ::unlink(target.constData());
        }
        if (::symlink(linkTarget.constData(), target.constData()) != 0) {
            return failed(QString::fromLocal8Bit(std::strerror(errno)));
        }
        const struct timespec linkTimes[2] = {status.st_atim, status.st_mtim};
        ::utimensat(AT_FDCWD, target.constData(), linkTimes, AT_SYMLINK_NOFOLLOW);
        return true;
    }
    QFile input(from);
    if (!input.open(QIODevice::ReadOnly)) {
        return failed(UpdateOperation::tr("Cannot open %1 for input").arg(from));
    }
    // Into the reserved file itself, never through a link put at its name.
    const int fd = ::open(target.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        return failed(UpdateOperation::tr("Cannot create %1 for output").arg(to));
    }
    QFile output;
    if (!output.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return failed(UpdateOperation::tr("Cannot create %1 for output").arg(to));
    }
    char buffer[64 * 1024];
    for (;;) {
        const qint64 read = input.read(buffer, sizeof buffer);
        if (read < 0) {
            return failed(input.errorString());
        }
        if (read == 0) {
            break;
        }
        if (output.write(buffer, read) != read) {
            return failed(output.errorString());
        }
    }
    if (!output.flush()) {
        return failed(output.errorString());
    }
    const struct timespec times[2] = {status.st_atim, status.st_mtim};
    if (::fchmod(output.handle(), status.st_mode & 07777) != 0 || ::futimens(output.handle(), times) != 0) {
        return failed(QString::fromLocal8Bit(std::strerror(errno)));
    }
    output.close();
    if (output.error() != QFileDevice::NoError) {
        return failed(output.errorString());
    }
    return true;
}

bool isProtectedPath(const QString &path)
{
    if (path.isEmpty()) {
        return false;
    }
    const QString candidate = cleanAbsolute(path);
    if (candidate == QDir::rootPath()) {
        return true;
    }
    const QString home = cleanAbsolute(QDir::homePath());
    return candidate == home || home.startsWith(candidate + QLatin1Char('/'));
}

bool isBackupBeside(const QString &backup, const QString &file)
{
    const QFileInfo backupInfo(cleanAbsolute(backup));
    const QFileInfo fileInfo(cleanAbsolute(file));
    return backupInfo.absolutePath() == fileInfo.absolutePath()
        && backupInfo.fileName().startsWith(fileInfo.fileName() + QLatin1Char('.'))
        && backupInfo.fileName().size() > fileInfo.fileName().size() + 1;
}

bool restoreBackupByRename(const QString &backup, const QString &file, QString *reason)
{
    if (!isBackupBeside(backup, file)) {
        *reason = UpdateOperation::tr("%1 is no backup of this file.").arg(backup);
        return false;
    }
    // Never Qt's copy fallback, which would open the file's name for writing and follow a link put there.
    if (entryExists(file)) {
        *reason = UpdateOperation::tr("Destination file exists");
        return false;
    }
    return renameEntry(backup, file, reason);
}

bool isInside(const QString &path, const QString &folder)
{
    const QString base = cleanAbsolute(folder);
    const QString candidate = cleanAbsolute(path);
    if (base == QDir::rootPath()) {
        return candidate != base;
    }
    return candidate.startsWith(base + QLatin1Char('/'));
}

bool isRealParentInside(const QString &path, const QString &folder)
{
    const QString base = QFileInfo(folder).canonicalFilePath();
    const QString parent = QFileInfo(QFileInfo(cleanAbsolute(path)).absolutePath()).canonicalFilePath();
    if (base.isEmpty() || parent.isEmpty()) {
        return false;
    }
    return parent == base || parent.startsWith(base == QDir::rootPath() ? base : base + QLatin1Char('/'));
}

bool isPlainFileName(const QString &name)
{
    return !name.isEmpty() && name != QLatin1String(".") && !QDir::isAbsolutePath(name) && !name.contains(QLatin1Char('/'))
        && !name.contains(QLatin1Char('\\')) && !name.contains(QLatin1String(".."));
}

bool entryExists(const QString &path)
{
    const QFileInfo info(path);
    return !path.isEmpty() && (info.exists() || info.isSymLink());
}

} // namespace XoUpdater
