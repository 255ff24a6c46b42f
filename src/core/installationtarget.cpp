#include "core/packagemanagercore_p.h"
#include "foundation/errors.h"
#include "foundation/installationlock.h"
#include "operations/operationpaths.h"
#include "server/remoteclient.h"
#include "server/targetfilesystem.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>

namespace Vantle {

void PackageManagerCorePrivate::takeInstallationTarget(const QString &target)
{
    const QString lockFile = InstallationLock::pathFor(dataFilePath());
    QString reason;
    InstallationLock::Outcome outcome = InstallationLock::acquire(lockFile, &reason);
    if (outcome == InstallationLock::Outcome::Unavailable && TargetFileSystem::isServed(lockFile)) {
        // A folder of root's: the server makes the file, readable by all, and
        // this process locks it as it is. It stays with the installation, for
        // the maintenance tool that its users start.
        QString made;
        if (TargetFileSystem::createFile(lockFile, QByteArray(), 0644, uint(-1), uint(-1), &made)) {
            lockFileMadeByServer = true;
            outcome = InstallationLock::acquire(lockFile, &reason);
        } else if (XoUpdater::entryExists(lockFile)) {
            outcome = InstallationLock::acquire(lockFile, &reason);
        } else {
            reason = made;
        }
    }
    switch (outcome) {
    case InstallationLock::Outcome::Held:
        tookInstallationLock = true;
        break;
    case InstallationLock::Outcome::Busy:
        refusedForeignInstallation = true;
        throw Error(InstallationLock::busyText(target));
    case InstallationLock::Outcome::Unavailable:
        refusedForeignInstallation = true;
        throw Error(tr("Cannot lock the installation in %1: %2").arg(QDir::toNativeSeparators(target), reason));
    }

    // Under the lock, whatever the wizard found before: installed over, an
    // installation would lose the record of its steps, and nothing would
    // ever undo them.
    if (!data.settings().maintenanceToolName().isEmpty()
        && (XoUpdater::entryExists(maintenanceToolName()) || XoUpdater::entryExists(dataFilePath()))) {
        refusedForeignInstallation = true;
        throw Error(tr("The folder you selected already exists and contains an installation. Choose a different "
                       "target for installation."));
    }
}

void PackageManagerCorePrivate::releaseInstallationTarget(TargetRelease how)
{
    if (!tookInstallationLock) {
        return;
    }
    if (how == TargetRelease::AfterFailure && lockFileMadeByServer) {
        // The failed run leaves the folder as it found it: the file goes
        // while it is still held, through the server that made it.
        const QString lockFile = InstallationLock::heldPath();
        QString reason;
        if (!TargetFileSystem::removeEntry(lockFile, &reason) && XoUpdater::entryExists(lockFile)) {
            qWarning().noquote() << QStringLiteral("Could not remove %1: %2").arg(lockFile, reason);
        }
    }
    InstallationLock::release();
    tookInstallationLock = false;
    lockFileMadeByServer = false;
}

void PackageManagerCorePrivate::removeLockOfRemovedInstallation(const QString &folder)
{
    const QString lockFile = InstallationLock::heldPath();
    if (folder.isEmpty() || lockFile.isEmpty() || QFileInfo(QFileInfo(lockFile).absolutePath()).canonicalFilePath() != folder
        || !XoUpdater::entryExists(lockFile)) {
        return;
    }
    // The file goes before the lock: a run that opened it meanwhile finds,
    // once it holds it, that its name leads nowhere, and starts on a new one.
    QString reason;
    if (!TargetFileSystem::removeEntry(lockFile, &reason) && XoUpdater::entryExists(lockFile)) {
        qWarning().noquote() << QStringLiteral("Could not remove %1: %2").arg(lockFile, reason);
    }
}

} // namespace Vantle
