#include "operations/xdgfolders.h"

#include "operations/keptasidejournal.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace Vantle {

namespace XdgFolders {

QStringList fromEnvironment(const char *variable)
{
    return QString::fromLocal8Bit(qgetenv(variable)).split(QLatin1Char(':'), Qt::SkipEmptyParts);
}

QStringList dataDirectories()
{
    const QStringList folders = fromEnvironment("XDG_DATA_DIRS");
    return folders.isEmpty() ? QStringList{QStringLiteral("/usr/local/share"), QStringLiteral("/usr/share")} : folders;
}

QString firstWritable(const QStringList &candidates, const QString &fileName)
{
    QString chosen;
    for (const QString &candidate : candidates) {
        if (candidate.isEmpty()) {
            continue;
        }
        chosen = candidate;
        // Named in the run's journal before they exist: a run killed before
        // its end loses the folders it made at the next start.
        QString reason;
        if (!QFileInfo(candidate).isDir() &&
            (!KeptAsideJournal::recordCreatedPath(candidate, &reason) || !QDir().mkpath(candidate) ||
             !KeptAsideJournal::recordMadePath(candidate, &reason))) {
            continue;
        }
        QFile probe(QDir(candidate).filePath(fileName));
        const bool existed = probe.exists();
        if (!probe.open(QIODevice::ReadWrite)) {
            continue;
        }
        probe.close();
        if (!existed) {
            probe.remove();
        }
        return candidate;
    }
    QString reason;
    if (!chosen.isEmpty() && KeptAsideJournal::recordCreatedPath(chosen, &reason) && QDir().mkpath(chosen)) {
        KeptAsideJournal::recordMadePath(chosen, &reason);
    }
    return chosen;
}

} // namespace XdgFolders

} // namespace Vantle
