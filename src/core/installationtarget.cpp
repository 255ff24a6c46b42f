#include "core/packagemanagercore_p.h"
#include "data/binarycontent.h"
#include "data/operationblob.h"
#include "foundation/errors.h"
#include "foundation/fileutils.h"
#include "foundation/installationlock.h"
#include "metadata/packagesinfo.h"
#include "operations/keptasidejournal.h"
#include "operations/operationpaths.h"
#include "platform/bundle.h"
#include "server/adminauthorization.h"
#include "server/remoteclient.h"
#include "server/targetfilesystem.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QDomDocument>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

namespace Vantle {

namespace {

bool isRegularFile(const QString &path)
{
    struct stat status;
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0 && S_ISREG(status.st_mode);
}

bool isRealFolder(const QString &path)
{
    struct stat status;
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0 && S_ISDIR(status.st_mode);
}

// Whether one of the operations belongs to a component: stored in the
// maintenance tool's data with the value "component".
bool namesAComponent(const QList<OperationBlob> &operations)
{
    for (const OperationBlob &operation : operations) {
        QDomDocument document;
        if (!document.setContent(operation.xml)) {
            // Unreadable: it may name one.
            return true;
        }
        const QDomNodeList values = document.elementsByTagName(QStringLiteral("value"));
        for (int i = 0; i < values.size(); ++i) {
            const QDomElement value = values.at(i).toElement();
            if (value.attribute(QStringLiteral("name")) == QLatin1String("component") && !value.text().isEmpty()) {
                return true;
            }
        }
    }
    return false;
}

} // namespace

QString PackageManagerCorePrivate::toolExecutableIn(const QString &folder) const
{
    // Where the tool writer puts the maintenance tool: in a bundle when the
    // installer runs from one.
    const QString name = data.settings().maintenanceToolName();
    const QString base = folder + QLatin1Char('/') + name;
    return isInBundle(QCoreApplication::applicationDirPath()) ? Bundle::executablePath(base + QLatin1String(".app"))
                                                              : base;
}

QString PackageManagerCorePrivate::dataFileIn(const QString &folder) const
{
    return folder + QLatin1Char('/') + data.settings().maintenanceToolName() + QLatin1String(".dat");
}

bool PackageManagerCorePrivate::holdsInstallationIn(const QString &folder) const
{
    return XoUpdater::entryExists(toolExecutableIn(folder)) || XoUpdater::entryExists(dataFileIn(folder));
}

bool PackageManagerCorePrivate::holdsRemainsOfUninstallation(const QString &folder) const
{
    // An uninstallation names what is left in the data file and the record
    // before it removes the record and then the tool, the data file after
    // it: a data file that names no component's step beside no tool is
    // what one that was killed meanwhile left. With a tool, it is an
    // installation with nothing installed, which its tool still acts on.
    const QString dataFile = dataFileIn(folder);
    if (data.settings().maintenanceToolName().isEmpty() || XoUpdater::entryExists(toolExecutableIn(folder))
        || !isRegularFile(dataFile)) {
        return false;
    }
    const QString record = folder + QLatin1Char('/') + configurationFileName();
    if (XoUpdater::entryExists(record)) {
        XoUpdater::PackagesInfo packages;
        packages.setFileName(record);
        if (!isRegularFile(record) || !packages.isValid() || packages.packageInfoCount() > 0) {
            return false;
        }
    }
    QFile file(dataFile);
    if (!file.open(QIODevice::ReadOnly)) {
        return false;
    }
    QList<OperationBlob> operations;
    qint64 marker = 0;
    try {
        BinaryContent::readBinaryContent(&file, &operations, nullptr, &marker, DataFileCookie);
    } catch (const Error &) {
        // Not a data file this system can read: nothing to finish from it.
        return false;
    }
    return !namesAComponent(operations);
}

bool PackageManagerCorePrivate::leftByStoppedRun(const QString &folder) const
{
    if (data.settings().maintenanceToolName().isEmpty()) {
        return false;
    }
    const QFileInfo journal(KeptAsideJournal::pathBeside(dataFileIn(folder)));
    if (journal.exists() || journal.isSymLink() || holdsRemainsOfUninstallation(folder)) {
        return true;
    }
    // The lock file beside no installation: what a run left that was killed
    // before it had one, or an uninstallation killed as it took away the
    // last of the tool's files. Taken and let go again, it goes where the
    // privileged server made it, which the user cannot do; one that another
    // run holds says so.
    return isRegularFile(InstallationLock::pathFor(dataFileIn(folder))) && !holdsInstallationIn(folder);
}

void PackageManagerCorePrivate::finishStoppedRun(const QString &folder)
{
    // By the rules of the maintenance tool's start: what the journal names
    // goes back, or the run it belongs to is finished.
    const QString journal = KeptAsideJournal::pathBeside(dataFileIn(folder));
    const QFileInfo found(journal);
    if (found.exists() || found.isSymLink()) {
        const KeptAsideJournal::Recovery recovery = KeptAsideJournal::recover(journal);
        if (recovery.pending) {
            throw Error(recovery.reason);
        }
    }
    if (holdsRemainsOfUninstallation(folder)) {
        finishRemovedInstallation(folder);
    }
}

void PackageManagerCorePrivate::finishRemovedInstallation(const QString &folder)
{
    qWarning().noquote() << QStringLiteral("Finishing the uninstallation that was stopped in %1.")
                                .arg(QDir::toNativeSeparators(folder));
    // What is left of the tool goes as the uninstallation takes it: the
    // bundle whole, never through a link put at its name. The files beside it
    // follow, only those that are files, the data file last: stopped again
    // before, the folder still shows what is left to finish.
    const QString name = data.settings().maintenanceToolName();
    if (isInBundle(QCoreApplication::applicationDirPath())) {
        // Whatever is left of it, down to the bundle's folder alone.
        const QString bundle = folder + QLatin1Char('/') + name + QLatin1String(".app");
        if (isRealFolder(bundle)) {
            removeBundleTree(bundle);
        }
    }
    QStringList files = maintenanceSettingsFileNames();
    files << builtInLogFileName() << configurationFileName() << name + QLatin1String(".dat");
    files.removeDuplicates();
    for (const QString &file : qAsConst(files)) {
        const QString path = folder + QLatin1Char('/') + file;
        if (!XoUpdater::isPlainFileName(file) || !XoUpdater::entryExists(path)) {
            continue;
        }
        if (!isRegularFile(path)) {
            qWarning().noquote() << QStringLiteral("Not removing %1: it is no file the maintenance tool wrote.")
                                        .arg(path);
            continue;
        }
        QString reason;
        if (!TargetFileSystem::removeEntry(path, &reason)) {
            throw Error(tr("Could not remove file %1: %2").arg(path, reason));
        }
    }
}

void PackageManagerCorePrivate::lockInstallationIn(const QString &target)
{
    const QString lockFile = InstallationLock::pathFor(dataFileIn(target));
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
            // One that root keeps for itself alone (made by a run of root's
            // own, or by an older one of these runs killed before it opened
            // it up): a lock is no secret, and whether another process holds
            // it is what the lock itself tells, once this one may open it.
            QString opened;
            if (outcome == InstallationLock::Outcome::Unavailable && isRegularFile(lockFile)
                && TargetFileSystem::setMode(lockFile, 0644, &opened)) {
                outcome = InstallationLock::acquire(lockFile, &reason);
            }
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
}

void PackageManagerCorePrivate::adoptLockOfNoInstallation(const QString &target)
{
    // A lock file in a folder that holds no installation is what a run that
    // was killed before it had one left: this run's from now on, so that it
    // goes with this run when it leaves the folder again without one. That
    // it is a lock of a run that ended, the lock itself told: nobody held
    // it, and it held a process id or nothing. One made readable by all
    // would stay otherwise, and the folder would not be empty.
    if (holdsInstallationIn(target)) {
        return;
    }
    if (TargetFileSystem::isServed(InstallationLock::heldPath())) {
        lockFileMadeByServer = true;
    } else {
        lockFileAdopted = true;
    }
}

void PackageManagerCorePrivate::takeInstallationTarget(const QString &target)
{
    lockInstallationIn(target);

    // Under the lock, before the folder is judged: what a killed run left
    // there is carried out first, as the maintenance tool's start would, and
    // the remains of a killed uninstallation are finished. A first
    // installation killed once its data file was in place is then whole; one
    // killed before is gone again.
    finishStoppedRun(target);
    adoptLockOfNoInstallation(target);

    // Whatever the wizard found before: installed over, an installation
    // would lose the record of its steps, and nothing would ever undo them.
    if (!data.settings().maintenanceToolName().isEmpty()
        && (XoUpdater::entryExists(maintenanceToolName()) || XoUpdater::entryExists(dataFilePath()))) {
        refusedForeignInstallation = true;
        throw Error(tr("The folder you selected already exists and contains an installation. Choose a different "
                       "target for installation."));
    }
}

bool PackageManagerCorePrivate::finishStoppedRunAt(const QString &folder, QString *error)
{
    const QString target = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
    if (!isRealFolder(target) || !leftByStoppedRun(target)) {
        return true;
    }
    // A killed elevated run left root's files: only the rights may put them
    // back or take them away.
    bool gained = false;
    bool ok = true;
    // A folder refused here is not the one the run goes to: whatever the
    // user chooses next gets its log as ever.
    const bool refusedBefore = refusedForeignInstallation;
    try {
        if (!canWriteIn(target) && !AdminAuthorization::hasAdminRights() && !RemoteClient::instance().isActive()) {
            gained = gainAdminRightsIfNone();
        }
        lockInstallationIn(target);
        finishStoppedRun(target);
        adoptLockOfNoInstallation(target);
    } catch (const Error &failure) {
        if (error) {
            *error = failure.message();
        }
        ok = false;
    }
    // Until the run that installs: the folder as the recovery left it, with
    // its lock file only while an installation holds it.
    releaseInstallationTarget(TargetRelease::AfterFailure);
    refusedForeignInstallation = refusedBefore;
    if (gained) {
        core->dropAdminRights();
    }
    return ok;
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
    if (how == TargetRelease::AfterFailure && lockFileAdopted) {
        InstallationLock::removeOnRelease();
    }
    InstallationLock::release();
    tookInstallationLock = false;
    lockFileMadeByServer = false;
    lockFileAdopted = false;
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

bool PackageManagerCore::finishStoppedRunIn(const QString &folder, QString *error)
{
    return d->finishStoppedRunAt(folder, error);
}

} // namespace Vantle
