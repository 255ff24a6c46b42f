#include "operations/xdgfolders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace Vantle {

namespace XdgFolders {

QStringList fromEnvironment(const char *variable)
{
    return QString::fromLocal8Bit(qgetenv(variable)).split(QLatin1Char(':'), Qt::SkipEmptyParts);
}

QString firstWritable(const QStringList &candidates, const QString &fileName)
{
    QString chosen;
    for (const QString &candidate : candidates) {
        if (candidate.isEmpty()) {
            continue;
        }
        chosen = candidate;
        if (!QFileInfo(candidate).isDir() && !QDir().mkpath(candidate)) {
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
    if (!chosen.isEmpty()) {
        QDir().mkpath(chosen);
    }
    return chosen;
}

} // namespace XdgFolders

} // namespace Vantle
