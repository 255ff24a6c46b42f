#include "operations/operationpaths.h"

#include "operations/updateoperation.h"

#include <QDir>
#include <QDomDocument>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>

namespace XoUpdater {

namespace {

QString cleanAbsolute(const QString &path)
{
    return QDir::cleanPath(QDir::current().absoluteFilePath(path));
}

} // namespace

QString backupFileName(const QString &path)
{
    QTemporaryFile file(path);
    if (!file.open()) {
        return QString();
    }
    const QString name = file.fileName();
    file.close();
    file.remove();
    return name;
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
    QFile backupFile(backup);
    if (!backupFile.rename(file)) {
        *reason = backupFile.errorString();
        return false;
    }
    return true;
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

bool entryExists(const QString &path)
{
    const QFileInfo info(path);
    return !path.isEmpty() && (info.exists() || info.isSymLink());
}

void removeValueElement(QDomDocument &document, const QString &name)
{
    QDomElement values = document.documentElement().firstChildElement(QStringLiteral("values"));
    for (QDomElement element = values.firstChildElement(QStringLiteral("value")); !element.isNull();) {
        const QDomElement next = element.nextSiblingElement(QStringLiteral("value"));
        if (element.attribute(QStringLiteral("name")) == name) {
            values.removeChild(element);
        }
        element = next;
    }
    if (!values.isNull() && values.firstChildElement(QStringLiteral("value")).isNull()) {
        document.documentElement().removeChild(values);
    }
}

} // namespace XoUpdater
