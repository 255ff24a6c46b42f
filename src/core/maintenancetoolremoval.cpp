#include "core/packagemanagercore_p.h"
#include "foundation/errors.h"
#include "foundation/fileutils.h"
#include "foundation/settings.h"
#include "operations/operationpaths.h"
#include "platform/bundle.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFile>
#include <QFileInfo>

namespace Vantle {

namespace {

// A record or executable left behind makes the folder look installed, so a
// failure is worth a warning although the uninstallation goes on.
void removeFileWarning(const QString &path)
{
    QFile file(path);
    if (!file.remove() && XoUpdater::entryExists(path)) {
        qWarning().noquote() << QStringLiteral("Could not remove %1: %2").arg(path, file.errorString());
    }
}

} // namespace

QString PackageManagerCorePrivate::maintenanceToolName() const
{
    QString name = core->settings().maintenanceToolName();
    if (isInBundle(QCoreApplication::applicationDirPath())) {
        name = name + QLatin1String(".app/Contents/MacOS/") + name;
    }
    // Both filled in one pass: a "%2" in the target folder's name stays text.
    return QStringLiteral("%1/%2").arg(targetDir(), name);
}

void PackageManagerCorePrivate::deleteMaintenanceTool()
{
    const QString executable = QFileInfo(QCoreApplication::applicationFilePath()).absoluteFilePath();
    removeFileWarning(executable);

    const QString bundle = Bundle::bundleOfExecutable(executable);
    const QString folder = bundle.isEmpty() ? QFileInfo(executable).absolutePath() : QFileInfo(bundle).absolutePath();
    if (!bundle.isEmpty()) {
        try {
            removeDirectoryThreaded(bundle, false);
        } catch (const Error &error) {
            qWarning().noquote()
                << QStringLiteral("Could not remove the maintenance tool %1: %2").arg(bundle, error.message());
            throw;
        }
    }
    removeFileWarning(folder + QLatin1Char('/') + configurationFileName());
}

void PackageManagerCorePrivate::registerMaintenanceTool()
{
}

QString PackageManagerCorePrivate::registerPath() const
{
    return QString();
}

QString PackageManagerCore::maintenanceToolName() const
{
    return d->maintenanceToolName();
}

} // namespace Vantle
