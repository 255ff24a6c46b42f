#include "operations/xdgfolders.h"

#include "operations/keptasidejournal.h"
#include "operations/mkdiroperation.h"
#include "server/targetfilesystem.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

namespace Vantle {

namespace XdgFolders {

QStringList fromEnvironment(const char *variable)
{
    return QString::fromLocal8Bit(qgetenv(variable)).split(QLatin1Char(':'), Qt::SkipEmptyParts);
}

namespace {

// Whether a new file can be made in folder. Tried without a name where the
// file system can make a file without one: a kill leaves nothing at a name
// the journal does not know; elsewhere asked of the system.
bool canMakeFileIn(const QString &folder)
{
    // In a run with the rights, the privileged server makes the files in
    // root's own folders: whether it can is its answer, not that of this
    // process's user, who would pass over every folder of the system.
    if (TargetFileSystem::isServed(QDir(folder).filePath(QStringLiteral("tmpfile")))) {
        return QFileInfo(folder).isWritable();
    }
    const QByteArray name = QFile::encodeName(folder);
    const int fd = ::open(name.constData(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd >= 0) {
        ::close(fd);
        return true;
    }
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
        return false;
    }
    return ::faccessat(AT_FDCWD, name.constData(), W_OK | X_OK, AT_EACCESS) == 0;
}

// Makes folder with its missing parents, named in the run's journal; through
// maker's values when there is one, for its undo to take them away again.
bool makeFolder(const QString &folder, XoUpdater::UpdateOperation *maker)
{
    QString reason;
    if (maker) {
        return XoUpdater::makeFoldersFor(maker, folder, &reason);
    }
    // Named in the run's journal before they exist, and each as made right
    // after it is: a run killed at any moment loses the folders it made at
    // the next start, while they are the ones it made.
    return KeptAsideJournal::createFolders(folder, &reason) && KeptAsideJournal::recordMadePath(folder, &reason);
}

} // namespace

QStringList dataDirectories()
{
    const QStringList folders = fromEnvironment("XDG_DATA_DIRS");
    return folders.isEmpty() ? QStringList{QStringLiteral("/usr/local/share"), QStringLiteral("/usr/share")} : folders;
}

QString firstWritable(const QStringList &candidates, const QString &fileName, XoUpdater::UpdateOperation *maker)
{
    QString chosen;
    for (const QString &candidate : candidates) {
        if (candidate.isEmpty()) {
            continue;
        }
        chosen = candidate;
        const bool made = !QFileInfo(candidate).isDir();
        if (made && !makeFolder(candidate, maker)) {
            continue;
        }
        QString reason;
        // There already: made by another step of the installation, it is
        // the maker's too (see XoUpdater::foldersMadeByOthers()).
        if (!made && maker && !XoUpdater::makeFoldersFor(maker, candidate, &reason)) {
            continue;
        }
        QFile probe(QDir(candidate).filePath(fileName));
        const bool existed = probe.exists();
        if (existed ? !probe.open(QIODevice::ReadWrite) : !canMakeFileIn(candidate)) {
            if (maker) {
                if (made) {
                    XoUpdater::undoMadeFolders(maker, candidate);
                }
                maker->clearValue(QStringLiteral("createddir"));
            }
            continue;
        }
        probe.close();
        return candidate;
    }
    if (!chosen.isEmpty() && !QFileInfo(chosen).isDir()) {
        makeFolder(chosen, maker);
    }
    return chosen;
}

} // namespace XdgFolders

} // namespace Vantle
