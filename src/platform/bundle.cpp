/*
 * Derives the paths inside a bundle from text alone; the disk is consulted only by isBundle(),
 * with which bundleOfExecutable() confirms the folder it worked out.
 */
#include "platform/bundle.h"

#include <QDir>
#include <QFileInfo>

namespace Vantle {
namespace Bundle {

bool isBundle(const QString &path)
{
    const QFileInfo info(path);
    // The path must come without a trailing slash: fileName() is empty otherwise and the answer
    // false.
    if (!info.isDir() || !info.fileName().endsWith(QLatin1String(".app"))) {
        return false;
    }
    return QFileInfo(QDir(info.absoluteFilePath()).filePath(QStringLiteral("Contents"))).isDir();
}

static QString bundleBaseName(const QString &bundlePath)
{
    // cleanPath() drops a trailing slash first, so "/opt/Foo.app/" still gives "Foo.app" and then
    // "Foo".
    QString name = QFileInfo(QDir::cleanPath(bundlePath)).fileName();
    if (name.endsWith(QLatin1String(".app"))) {
        name.chop(4);
    }
    return name;
}

QString executableFolder(const QString &bundlePath)
{
    return QDir::cleanPath(bundlePath) + QLatin1String("/Contents/MacOS");
}

QString executablePath(const QString &bundlePath)
{
    return executableFolder(bundlePath) + QLatin1Char('/') + bundleBaseName(bundlePath);
}

QString resourcesPath(const QString &bundlePath)
{
    return QDir::cleanPath(bundlePath) + QLatin1String("/Contents/Resources");
}

QString bundleOfExecutable(const QString &executablePath)
{
    const QString folder = QFileInfo(executablePath).absolutePath();
    if (!folder.endsWith(QLatin1String("/Contents/MacOS"))) {
        return QString();
    }
    // Two levels up from "/opt/Foo.app/Contents/MacOS" is "/opt/Foo.app".
    const QString bundle = QDir::cleanPath(folder + QLatin1String("/../.."));
    return isBundle(bundle) ? bundle : QString();
}

} // namespace Bundle
} // namespace Vantle
