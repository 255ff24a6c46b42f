#include "operations/xdgfolders.h"

#include "operations/keptasidejournal.h"
#include "operations/mkdiroperation.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace Vantle {

namespace XdgFolders {

QStringList fromEnvironment(const char *variable)
{
    return QString::fromLocal8Bit(qgetenv(variable)).split(QLatin1Char(':'), Qt::SkipEmptyParts);
}

namespace {

// Makes folder with its missing parents, named in the run's journal; through
// maker's values when there is one, for its undo to take them away again.
bool makeFolder(const QString &folder, XoUpdater::UpdateOperation *maker)
{
    QString reason;
    if (maker) {
        return XoUpdater::makeFoldersFor(maker, folder, &reason);
    }
    // Named in the run's journal before they exist: a run killed before
    // its end loses the folders it made at the next start.
    return KeptAsideJournal::recordCreatedPath(folder, &reason) && QDir().mkpath(folder)
        && KeptAsideJournal::recordMadePath(folder, &reason);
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
        if (!probe.open(QIODevice::ReadWrite)) {
            if (maker) {
                if (made) {
                    XoUpdater::undoMadeFolders(maker, candidate);
                }
                maker->clearValue(QStringLiteral("createddir"));
            }
            continue;
        }
        probe.close();
        if (!existed) {
            probe.remove();
        }
        return candidate;
    }
    if (!chosen.isEmpty() && !QFileInfo(chosen).isDir()) {
        makeFolder(chosen, maker);
    }
    return chosen;
}

} // namespace XdgFolders

} // namespace Vantle
