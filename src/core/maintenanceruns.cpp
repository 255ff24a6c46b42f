#include "archive/lib7z_facade.h"
#include "components/component.h"
#include "core/packagemanagercore_p.h"
#include "core/progresscoordinator.h"
#include "foundation/errors.h"
#include "foundation/fileutils.h"
#include "foundation/installationlock.h"
#include "foundation/messageboxhandler.h"
#include "foundation/settings.h"
#include "foundation/volumeinfo.h"
#include "metadata/packagesinfo.h"
#include "operations/keptasidejournal.h"
#include "operations/operationpaths.h"
#include "operations/updateoperation.h"
#include "platform/bundle.h"
#include "server/remoteclient.h"
#include "server/targetfilesystem.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QHash>
#include <QScopeGuard>
#include <QSet>
#include <QTemporaryDir>
#include <QtConcurrent>

#include <algorithm>
#include <memory>

#include <unistd.h>

namespace Vantle {

namespace {

// The steps performed again after their undo made anew what it kept aside
// (see UpdateOperation::beginKeepingRemoved()): it goes once the run's
// journal no longer names it, so that a kill before leaves the next start
// the kept entries to put back.
void dropKeptRemovedOf(const QList<XoUpdater::UpdateOperation *> &operations)
{
    for (XoUpdater::UpdateOperation *operation : operations) {
        operation->dropKeptRemoved();
    }
}

const QString componentKey = QStringLiteral("component");
const QString adminKey = QStringLiteral("admin");
const QString uninstallOnlyKey = QStringLiteral("uninstall-only");
const QString registeredPathKey = QStringLiteral("registered-path");

// The files the maintenance tool wrote beside its bundle besides the record:
// its data file, its INI file, network.xml and the installation log. The tool
// is gone only when they are gone too; a file of another kind under one of
// these names (a folder, a link) is not the tool's and stays. The data files
// go last: beside no tool, a data file is what tells the next start that an
// uninstallation was stopped here and what of it to finish; stopped once
// they are gone, nothing of the tool's is left to finish.
void removeMaintenanceToolFiles(const QString &folder, const QStringList &names)
{
    if (folder.isEmpty()) {
        return;
    }
    QStringList ordered = names;
    std::stable_partition(ordered.begin(), ordered.end(),
                          [](const QString &name) { return !name.endsWith(QLatin1String(".dat")); });
    for (const QString &name : qAsConst(ordered)) {
        if (!XoUpdater::isPlainFileName(name)) {
            continue;
        }
        const QString path = folder + QLatin1Char('/') + name;
        const QFileInfo info(path);
        if (!XoUpdater::entryExists(path)) {
            continue;
        }
        QString reason;
        if (info.isSymLink() || !info.isFile()) {
            qWarning().noquote() << QStringLiteral("Not removing %1: it is no file the maintenance tool wrote.")
                                        .arg(path);
        } else if (!TargetFileSystem::removeEntry(path, &reason)) {
            // In root's own folder through the privileged server.
            qWarning().noquote() << QStringLiteral("Could not remove %1: %2").arg(path, reason);
        }
    }
}

// Unpacks every archive of the components into a scratch folder, which reads
// and checks all their data; the first archive that fails ends the check with
// its error. An empty text when all are whole.
QString firstDamagedArchive(const QStringList &archives)
{
    for (const QString &path : archives) {
        if (!Lib7z::isSupportedArchive(path) && !Lib7z::isMeantAsArchive(path)) {
            // Not an archive: the component copies it as it is.
            continue;
        }
        const QTemporaryDir scratch;
        if (!scratch.isValid()) {
            return PackageManagerCore::tr("Cannot create a folder to test %1 in: %2").arg(path, scratch.errorString());
        }
        QFile archive(path);
        if (!archive.open(QIODevice::ReadOnly)) {
            return PackageManagerCore::tr("Cannot open %1: %2").arg(path, archive.errorString());
        }
        try {
            Lib7z::extractArchive(&archive, scratch.path());
        } catch (const Lib7z::SevenZipException &error) {
            return PackageManagerCore::tr("The archive %1 is damaged: %2").arg(path, error.message());
        } catch (...) {
            return PackageManagerCore::tr("The archive %1 cannot be read.").arg(path);
        }
    }
    return QString();
}

// What of an operation the maintenance tool's data keeps: its arguments and
// values, without the core it was handed.
QVariantMap storedForm(const XoUpdater::UpdateOperation *operation)
{
    QVariantMap values = operation->values();
    values.remove(QStringLiteral("installer"));
    values.insert(QStringLiteral("\narguments"), operation->arguments());
    return values;
}

} // namespace

bool PackageManagerCorePrivate::canWriteIn(const QString &folder)
{
    return ::access(QFile::encodeName(folder).constData(), W_OK | X_OK) == 0;
}

QString PackageManagerCorePrivate::dataFilePath() const
{
    return targetDir() + QLatin1Char('/') + data.settings().maintenanceToolName() + QLatin1String(".dat");
}

void PackageManagerCorePrivate::testArchivesBeforeUndo(const QList<Component *> &components)
{
    QStringList archives;
    for (const Component *component : components) {
        archives.append(component->archives());
    }
    if (archives.isEmpty()) {
        return;
    }
    ProgressCoordinator::instance()->emitLabelAndDetailTextChanged(tr("\nTesting the downloaded archives..."));
    // On a worker: the wizard keeps drawing while large archives are read.
    QFutureWatcher<QString> watcher;
    QEventLoop loop;
    connect(&watcher, &QFutureWatcher<QString>::finished, &loop, &QEventLoop::quit, Qt::QueuedConnection);
    const QFuture<QString> future = QtConcurrent::run(firstDamagedArchive, archives);
    watcher.setFuture(future);
    if (!future.isFinished()) {
        loop.exec();
    }
    const QString error = future.result();
    if (!error.isEmpty()) {
        throw Error(error);
    }
    if (statusCanceledOrFailed()) {
        throw Error(tr("Installation canceled by user"));
    }
}

void PackageManagerCorePrivate::refuseForeignInstallation()
{
    bool foreign = false;
    const QString refusal = installationPathsRefusal(&foreign);
    if (!refusal.isEmpty()) {
        refusedForeignInstallation = refusedForeignInstallation || foreign;
        throw Error(refusal);
    }
}

void PackageManagerCorePrivate::runUndoOperations(const QList<XoUpdater::UpdateOperation *> &undoOperations,
                                                  double progressSize, bool adminRightsGained, UndoneOperation undone)
{
    UndoContext context;
    context.adminRightsGained = adminRightsGained;
    runUndoOperations(undoOperations, progressSize, &context, undone);
}

void PackageManagerCorePrivate::runUndoOperations(const QList<XoUpdater::UpdateOperation *> &undoOperations,
                                                  double progressSize, UndoContext *context, UndoneOperation undone)
{
    Q_ASSERT_X(isMainThread(), "runUndoOperations", "called from a thread other than the main thread");
    XoUpdater::PackagesInfo *packages = updaterApplication.packagesInfo();
    const bool setAside = undone == UndoneOperation::SetAside;
    const bool writeRecord = !setAside;

    // A component leaves the record with the last of its operations in the
    // list, unless the undo of one of them failed: a run that stops in
    // between, like one that could not undo a step, keeps the component and
    // the rest of its operations together, so record and data file agree.
    beginUndoList(context, UndoContext::Maintenance, undoOperations);
    context->keptComponentsComeBack = setAside;

    try {
        for (XoUpdater::UpdateOperation *operation : undoOperations) {
            if (statusCanceledOrFailed()) {
                throw Error(tr("Installation canceled by user"));
            }

            connectOperationToInstaller(operation, progressSize);
            qDebug() << "undo operation=" << operation->name();
            if (setAside) {
                undoneInstallation.storedForms.insert(operation, storedForm(operation));
                operation->prepareReversibleUndo();
                operation->beginKeepingRemoved();
            }
            const bool ok = undoStep(operation, context);
            operation->endKeepingRemoved();

            if (setAside) {
                // Set aside whatever its undo did: a run that fails performs
                // it again, which puts back what a reversible undo kept.
                storedOperations.removeAll(operation);
                undoneInstallation.operations.append(operation);
                if (!ok) {
                    undoneInstallation.notUndone.append(operation);
                }
            } else if (ok && undone != UndoneOperation::Keep) {
                // What is undone is no longer installed: it leaves the
                // operations a stopped run writes back. What is not stays
                // there, as its component stays in the record.
                storedOperations.removeAll(operation);
                if (undone == UndoneOperation::Delete) {
                    delete operation;
                }
            }
        }
    } catch (const Error &error) {
        if (writeRecord) {
            packages->writeToDisk();
        }
        throw Error(error.message());
    } catch (...) {
        if (writeRecord) {
            packages->writeToDisk();
        }
        throw Error(tr("Unknown error"));
    }

    QString reason;
    if (writeRecord && !packages->writeToDisk(&reason)) {
        throw Error(reason);
    }
}

void PackageManagerCorePrivate::beginReversibleUndo()
{
    undoneInstallation = UndoneInstallation();
    undoneInstallation.active = true;
    undoneInstallation.stored = storedOperations;
    undoneInstallation.record = updaterApplication.packagesInfo()->packageInfos();
}

bool PackageManagerCorePrivate::restoreUndoneInstallation(UndoContext *context)
{
    if (!undoneInstallation.active) {
        return false;
    }
    const UndoneInstallation undone = undoneInstallation;
    undoneInstallation = UndoneInstallation();
    // What the rollback before could not undo of this run's own work, which
    // it left among the stored operations.
    QList<XoUpdater::UpdateOperation *> leftByRollback;
    for (XoUpdater::UpdateOperation *operation : qAsConst(storedOperations)) {
        if (!undone.stored.contains(operation)) {
            leftByRollback.append(operation);
        }
    }

    bool rewrite = false;
    if (!undone.operations.isEmpty()) {
        ProgressCoordinator::instance()->emitLabelAndDetailTextChanged(tr("\nRestoring the installed version..."));
    }
    // Oldest first: each is performed again on what the ones before it left,
    // as when it was installed. Not backed up again: its stored values are
    // those of the installation, which its later undo needs.
    for (auto it = undone.operations.crbegin(); it != undone.operations.crend(); ++it) {
        if (!performSetAsideAgain(*it, context)) {
            rewrite = true;
        }
    }
    // Once all are performed: a later step's rewrite of what an earlier one
    // made (a text replaced in a copy) leaves the file with numbers of this
    // run's, which the earlier step's stored values must follow, or its
    // undo takes the file for one the user changed.
    // What an undo of the failed run left to the user changes nothing of
    // the installed version: alone it does not rewrite the data file, which
    // the failed run leaves as it found it.
    const auto installedForm = [](QVariantMap form) {
        form.remove(QStringLiteral("leftToUser"));
        return form;
    };
    for (XoUpdater::UpdateOperation *operation : undone.operations) {
        operation->settleStoredValues();
        if (installedForm(storedForm(operation)) != installedForm(undone.storedForms.value(operation))) {
            rewrite = true;
        }
    }

    // Every operation the run found stored is stored again, in its order:
    // those set aside, and those it kept; then what its rollback left.
    storedOperations = undone.stored + leftByRollback;

    // Components whose rollback left something behind stay recorded as well.
    XoUpdater::PackagesInfo *packages = updaterApplication.packagesInfo();
    QVector<XoUpdater::PackageInfo> record = undone.record;
    const QVector<XoUpdater::PackageInfo> now = packages->packageInfos();
    for (const XoUpdater::PackageInfo &info : now) {
        const bool known = std::any_of(record.cbegin(), record.cend(), [&info](const XoUpdater::PackageInfo &entry) {
            return entry.name == info.name;
        });
        if (!known) {
            record.append(info);
        }
    }
    packages->setPackageInfos(record);
    QString reason;
    if (!packages->writeToDisk(&reason)) {
        qWarning().noquote() << QStringLiteral("Could not write the installed components back: %1").arg(reason);
    }
    for (const XoUpdater::PackageInfo &info : qAsConst(undone.record)) {
        Component *component = core->componentByExactName(info.name);
        if (!component) {
            component = componentsToReplace().value(info.name).second;
        }
        if (component) {
            component->setInstalled();
        }
    }
    return rewrite;
}

bool PackageManagerCorePrivate::performSetAsideAgain(XoUpdater::UpdateOperation *operation, UndoContext *context)
{
    bool becameAdmin = false;
    bool ok = false;
    try {
        const bool admin = operation->value(adminKey).toBool();
        // Root's work, like the undo before it: with a new server where
        // the first was lost, before or during the step.
        const bool needsRoot = context->elevated || admin;
        if (needsRoot) {
            regainLostServer(context);
        }
        if (admin && context->lostServerNotRegained && !RemoteClient::instance().isActive()) {
            // Refused once in this run: not asked for again.
            operation->setError(XoUpdater::UpdateOperation::OperationError,
                                PackageManagerCore::tr("Error while elevating access rights."));
        } else {
            if (!context->adminRightsGained && admin && !RemoteClient::instance().isActive()) {
                becameAdmin = gainAdminRightsIfNone();
            }
            ok = performOperationThreaded(operation, Perform);
            if (!ok && needsRoot && regainLostServer(context)) {
                ok = performOperationThreaded(operation, Perform);
            }
        }
    } catch (...) {
        operation->setError(XoUpdater::UpdateOperation::OperationError, currentExceptionText());
    }
    if (becameAdmin) {
        core->dropAdminRights();
    }
    if (!ok) {
        // What its undo kept goes back as it was: the step could not make
        // it anew.
        operation->putBackKeptRemoved();
        qWarning().noquote() << QStringLiteral("Could not restore %1 of component %2: %3")
                                    .arg(operation->name(), operation->value(componentKey).toString(),
                                         operation->errorString());
    }
    return ok;
}

QString PackageManagerCorePrivate::keepNotUndoneOperations(const QList<Component *> &installed,
                                                           UndoContext *context)
{
    QSet<QString> installedNames;
    for (const Component *component : installed) {
        installedNames.insert(component->name());
    }
    // The components an undo of theirs failed for, which this run does not
    // install again (the new version's operations name its files): they stay.
    QSet<QString> staying;
    // Per component that stays, the steps that could not be undone and why.
    QHash<QString, QStringList> failedSteps;
    for (const XoUpdater::UpdateOperation *operation : qAsConst(undoneInstallation.notUndone)) {
        const QString name = operation->value(componentKey).toString();
        if (!installedNames.contains(name)) {
            staying.insert(name);
            failedSteps[name].append(
                tr("%1 (%2)").arg(operation->name(), operation->errorString()));
        }
    }
    // Oldest first, as they were stored: a later undo takes the newest
    // first, and each is performed again on what the ones before it left.
    QSet<QString> incomplete;
    QList<XoUpdater::UpdateOperation *> performedAgain;
    for (auto it = undoneInstallation.operations.crbegin(); it != undoneInstallation.operations.crend(); ++it) {
        XoUpdater::UpdateOperation *operation = *it;
        const QString name = operation->value(componentKey).toString();
        if (!staying.contains(name)) {
            continue;
        }
        if (!undoneInstallation.notUndone.contains(operation)) {
            // What its undo took away comes back, as when the run fails.
            if (performSetAsideAgain(operation, context)) {
                performedAgain.append(operation);
            } else {
                incomplete.insert(name);
            }
        }
        // One whose undo failed stays set aside as well: should the run fail
        // after all, it is performed again with the others, and stored once,
        // where it was.
        storedOperations.append(operation);
    }
    for (XoUpdater::UpdateOperation *operation : qAsConst(performedAgain)) {
        undoneInstallation.operations.removeAll(operation);
    }
    QStringList names = staying.values();
    names.sort();
    QStringList failures;
    for (const QString &name : qAsConst(names)) {
        if (incomplete.contains(name)) {
            qWarning().noquote() << QStringLiteral("Could not put all of %1 back: it is still recorded as installed "
                                                   "while part of what it installed is missing.")
                                        .arg(name);
        } else {
            qWarning().noquote() << QStringLiteral("The component %1 stays in the installed components.").arg(name);
        }
        failures.append(tr("Could not remove the component %1: could not undo %2. It stays installed, and the "
                           "maintenance tool can remove it later.")
                            .arg(name, failedSteps.value(name).join(QLatin1String(", "))));
    }
    undoneInstallation.notUndone.clear();
    return failures.join(QLatin1Char('\n'));
}

void PackageManagerCorePrivate::dropUndoneInstallation()
{
    const QList<XoUpdater::UpdateOperation *> operations = undoneInstallation.operations;
    undoneInstallation = UndoneInstallation();
    for (XoUpdater::UpdateOperation *operation : operations) {
        operation->dropRollbackData();
        operation->dropKeptRemoved();
        // Those whose undo failed may be stored again, and stay.
        if (!storedOperations.contains(operation)) {
            delete operation;
        }
    }
}

void PackageManagerCorePrivate::keepStoredOperationsAfterStop(bool throughJournal)
{
    // The undone operations have left the stored ones: the data file gets
    // what is still installed, so the next start neither finds the record
    // corrupt nor undoes anything twice. Through the run's journal the
    // record goes with it, in one step. The settings files and the tool stay
    // as the stopped run found them.
    try {
        writeMaintenanceTool(storedOperations + performedOperations,
                             {throughJournal ? ToolWrite::Journal : ToolWrite::Alone, ToolWrite::KeepSettings,
                              ToolWrite::KeepExecutable});
    } catch (const Error &error) {
        qWarning().noquote() << QStringLiteral("Could not write the maintenance tool's data after the stopped run: %1")
                                    .arg(error.message());
    }
}

bool PackageManagerCorePrivate::runUninstaller()
{
    bool adminRightsGained = false;
    // What the undo found of the privileged server, for the undo of the
    // folder that holds the tool after it.
    UndoContext undo;
    bool journalOpen = false;
    const int storedBefore = storedOperations.size();
    // Read before anything is removed: the undo may take the folder away.
    const QString toolHolder = runningToolFolder();
    const QString toolBundle =
        Bundle::bundleOfExecutable(QFileInfo(QCoreApplication::applicationFilePath()).absoluteFilePath());

    emit uninstallationStarted();
    setStatus(PackageManagerCore::Running);

    try {
        refuseForeignInstallation();
        if (!canWriteIn(targetDir())) {
            adminRightsGained = gainAdminRightsIfNone() || adminRightsGained;
        }

        QList<XoUpdater::UpdateOperation *> undoOperations = storedOperations;
        std::reverse(undoOperations.begin(), undoOperations.end());
        // The folder that holds the tool goes last: wiped with the undo, it
        // would take the record and the tool's data while they still name
        // the installed components, and a tool killed meanwhile would find
        // an installation it calls corrupt. Its undo waits until both name
        // nothing and the record is gone.
        QList<XoUpdater::UpdateOperation *> holdingTheTool;
        // The parts of the tool's bundle go with the tool: undone before,
        // their folders would still hold it, and each would fail as not
        // empty.
        QList<XoUpdater::UpdateOperation *> assemblingTheBundle;
        for (XoUpdater::UpdateOperation *operation : qAsConst(undoOperations)) {
            if (removesFolderOf(operation, toolHolder)) {
                holdingTheTool.append(operation);
            } else if (assemblesBundle(operation, toolBundle)) {
                assemblingTheBundle.append(operation);
            }
        }
        for (XoUpdater::UpdateOperation *operation : holdingTheTool + assemblingTheBundle) {
            undoOperations.removeAll(operation);
        }

        bool elevateForRemoval = false;
        if (!adminRightsGained) {
            for (const XoUpdater::UpdateOperation *operation : qAsConst(storedOperations)) {
                if (operation->value(adminKey).toBool()) {
                    if (gainAdminRightsIfNone()) {
                        core->dropAdminRights();
                    }
                    elevateForRemoval = true;
                    break;
                }
            }
        }

        // What the undo takes away is kept aside, named in a journal beside
        // the data file, until the data file and the record name what is
        // left: both change in one step, the journal's commit, and only
        // then does what was kept aside go. A process killed before leaves
        // the next start the installed version, files, record and data, to
        // put back whole; one killed after, what is left, and the kept files
        // to drop.
        QString journalError;
        journalOpen = KeptAsideJournal::begin(KeptAsideJournal::pathBeside(dataFilePath()), &journalError);
        if (!journalOpen ||
            !KeptAsideJournal::keepFile(componentsXmlPath(), &journalError) ||
            !KeptAsideJournal::keepFile(XoUpdater::PackagesInfo::temporaryFileName(componentsXmlPath()),
                                        &journalError)) {
            throw Error(journalError);
        }
        const int progressOperations = countProgressOperations(undoOperations);
        undo.adminRightsGained = adminRightsGained;
        beginReversibleUndo();
        runUndoOperations(undoOperations, progressOperations > 0 ? 1.0 / progressOperations : 1.0, &undo,
                          UndoneOperation::SetAside);
        // A component whose undo failed stays whole, as the record keeps it.
        const QString notRemoved = keepNotUndoneOperations({}, &undo);
        passPointOfNoReturn();
        writeMaintenanceTool(storedOperations + performedOperations,
                             {ToolWrite::Journal, ToolWrite::KeepSettings, ToolWrite::KeepExecutable});
        KeptAsideJournal::markSucceeded();
        dropUndoneInstallation();
        KeptAsideJournal::end();
        dropKeptRemovedOf(storedOperations);
        journalOpen = false;
        if (!notRemoved.isEmpty()) {
            // The record and the data file name what stays, and the tool
            // stays to remove it once its undo can succeed: the run has
            // failed at what it was asked to do.
            throw Error(notRemoved);
        }

        // The record before the tool: stopped in between, the tool is still
        // there to start, and its data names nothing left.
        {
            const QString record = componentsXmlPath();
            QString reason;
            if (XoUpdater::entryExists(record) && !TargetFileSystem::removeEntry(record, &reason)) {
                qWarning().noquote() << QStringLiteral("Could not remove %1: %2").arg(record, reason);
            }
        }
        // The files the maintenance tool wrote beside its bundle.
        QStringList toolFiles;
        {
            const Settings &settings = core->settings();
            toolFiles = QStringList{settings.maintenanceToolName() + QLatin1String(".dat")};
            toolFiles << maintenanceSettingsFileNames() << logFileName();
            // The data file as the running tool found it: named after its bundle.
            if (!toolBundle.isEmpty()) {
                toolFiles.append(QFileInfo(toolBundle).completeBaseName() + QLatin1String(".dat"));
            }
            toolFiles.removeDuplicates();
        }
        if (!holdingTheTool.isEmpty()) {
            // A folder that goes whole goes with what the user put in it:
            // the output names each such entry (the undo itself names what
            // it had left to the user), but the tool's own.
            QStringList tool{QFileInfo(QCoreApplication::applicationFilePath()).absoluteFilePath(),
                             InstallationLock::heldPath()};
            if (!toolBundle.isEmpty()) {
                tool.append(toolBundle);
            }
            for (const QString &name : qAsConst(toolFiles)) {
                tool.append(toolHolder + QLatin1Char('/') + name);
            }
            for (const XoUpdater::UpdateOperation *operation : qAsConst(holdingTheTool)) {
                if (operation->value(QStringLiteral("forceremoval")).toBool()) {
                    XoUpdater::nameUsersOwnBelow(operation->arguments().value(0), core->leftToUser(), tool);
                }
            }
            // The tool and its files first, in the order the next start
            // reads: the tool, then the files beside it, its data file last,
            // then its lock. Taken in the folder's own order with the
            // folder, they would leave, stopped in between, files of the
            // tool's beside no data file, which nothing recognizes as left
            // by an uninstallation, and which would stand in the way of every
            // installation into the folder.
            deleteMaintenanceTool();
            removeMaintenanceToolFiles(toolHolder, toolFiles);
            removeLockOfRemovedInstallation(toolHolder);
            // The tool's write took the core from them, which a forced
            // removal asks what the run's undos left to the user.
            for (XoUpdater::UpdateOperation *operation : qAsConst(holdingTheTool)) {
                operation->setValue(QStringLiteral("installer"), QVariant::fromValue(core));
            }
            // Recorded with the target as "uninstall-only", they remove the
            // folder with the tool in it as they were recorded to (with the
            // rights the run holds, through the privileged server where it
            // needs them): record and data name nothing left by now.
            runUndoOperations(holdingTheTool, 1.0, &undo, UndoneOperation::Delete);
        } else {
            deleteMaintenanceTool();
        }
        for (XoUpdater::UpdateOperation *operation : qAsConst(assemblingTheBundle)) {
            storedOperations.removeAll(operation);
            delete operation;
        }
        removeMaintenanceToolFiles(toolHolder, toolFiles);
        removeLockOfRemovedInstallation(toolHolder);

        const QString target = targetDir();
        // As a boolean text: false when empty, "0" or "false" in any case.
        if (QVariant(core->value(QStringLiteral("RemoveTargetDir"))).toBool() && !target.isEmpty()) {
            if (elevateForRemoval) {
                adminRightsGained = gainAdminRightsIfNone() || adminRightsGained;
            }
            removeTargetDirectory(target, toolHolder);
        }

        needToWriteMaintenanceTool = false;
        // Few operations report progress (extractions do): a removal of others
        // would otherwise say it finished beside an empty bar.
        ProgressCoordinator *progress = ProgressCoordinator::instance();
        if (progress->progressInPercentage() < 100) {
            progress->addManualPercentagePoints(100 - progress->progressInPercentage());
        }
        setStatus(PackageManagerCore::Success);
        runSucceeded = true;
    } catch (...) {
        // Like the other runs, whatever escapes a step ends the run here: it
        // would otherwise end the process from the wizard's slot.
        failInstallation(currentExceptionText());
        if (journalOpen) {
            // Nothing is removed: what the undo took away comes back, with
            // the record and the stored operations. What could not be put
            // back stays kept aside, named in the journal, for the next start.
            undo.adminRightsGained = adminRightsGained;
            const bool restoredChanged = restoreUndoneInstallation(&undo);
            if (RemoteClient::instance().isActive()) {
                regainLostServer(&undo);
            }
            KeptAsideJournal::markRolledBack();
            if (restoredChanged || storedOperations.size() != storedBefore) {
                keepStoredOperationsAfterStop(true);
            }
            KeptAsideJournal::end();
            dropKeptRemovedOf(storedOperations);
        }
        // The tool stays with its settings as they were: what the undos
        // left to the user, of the components that went too, stays named
        // in them for its next run.
        keepLeftToUserInSettings();
    }

    const int status = core->status();
    if (adminRightsGained) {
        core->dropAdminRights();
    }
    ProgressCoordinator::instance()->emitLabelAndDetailTextChanged(
        QStringLiteral("\n%1").arg(status == PackageManagerCore::Success
                                       ? tr("Uninstallation completed successfully.")
                                       : tr("Uninstallation aborted.")));
    emit uninstallationFinished();
    return status == PackageManagerCore::Success;
}

bool PackageManagerCorePrivate::removesFolderOf(const XoUpdater::UpdateOperation *operation, const QString &toolHolder)
{
    if (toolHolder.isEmpty() || operation->name() != QLatin1String("Mkdir") ||
        !operation->value(componentKey).toString().isEmpty()) {
        return false;
    }
    QString created = operation->value(QStringLiteral("createddir")).toString();
    if (created.isEmpty()) {
        created = operation->arguments().value(0);
    }
    const QString real = QFileInfo(created).canonicalFilePath();
    return !real.isEmpty() && (real == toolHolder || XoUpdater::isInside(toolHolder, real));
}

void PackageManagerCorePrivate::removeTargetDirectory(const QString &target, const QString &toolHolder)
{
    // The INI file names the target: only the folder this tool was installed
    // into goes, never one the file was edited to point at, and never through
    // a link.
    const QFileInfo info(QDir::cleanPath(QFileInfo(target).absoluteFilePath()));
    const QString real = info.canonicalFilePath();
    if (!info.exists() && !info.isSymLink()) {
        qDebug() << "Complete uninstallation was chosen.";
        return;
    }
    if (info.isSymLink() || real.isEmpty() || real != toolHolder || XoUpdater::isProtectedPath(real)) {
        qWarning().noquote() << QStringLiteral("Not removing the target directory %1: it is not the folder that "
                                               "holds the maintenance tool.")
                                    .arg(target);
        return;
    }
    // The folder goes whole, as the installation's settings ask, with
    // whatever the user put there: the output names each. What the undo
    // left to the user in it and what steps kept for the user stay, named,
    // in what is left of it. The running tool's own file is no user's.
    const QStringList left = core->leftToUser();
    XoUpdater::nameUsersOwnBelow(real, left, {QFileInfo(QCoreApplication::applicationFilePath()).absoluteFilePath()});
    const QStringList staying = XoUpdater::keptThroughRemovalBelow(real, left);
    if (!staying.isEmpty()) {
        removeThreaded([&real, &staying] { XoUpdater::removeAllButKept(real, staying); });
        qDebug() << "Complete uninstallation was chosen.";
        return;
    }
    // Leftovers are warned one by one and do not fail the run.
    removeDirectoryThreaded(real, true);
    qDebug() << "Complete uninstallation was chosen.";
}

void PackageManagerCorePrivate::chooseOperationsToUndo(const QList<Component *> &components,
                                                       QList<XoUpdater::UpdateOperation *> *undoOperations,
                                                       QList<XoUpdater::UpdateOperation *> *kept,
                                                       bool *requiresAdmin)
{
    QList<XoUpdater::UpdateOperation *> working = storedOperations;
    if (core->value(QStringLiteral("installedOperationAreSorted")) != QLatin1String("true")) {
        working = sortOperationsBasedOnComponentDependencies(working);
    }

    // A path a component registered for its removal holds what its users
    // made there: installed again (updated, reinstalled), the component keeps
    // it, and the folders made for it, whose undo would fail on what they
    // hold. Only the component's removal takes them away.
    QSet<QString> reinstalled;
    for (const Component *component : components) {
        reinstalled.insert(component->name());
    }
    QHash<QString, QStringList> keptPaths;
    for (const XoUpdater::UpdateOperation *operation : qAsConst(working)) {
        const QString name = operation->value(componentKey).toString();
        if (operation->value(registeredPathKey).toBool() && reinstalled.contains(name) &&
            operation->name() == QLatin1String("Mkdir")) {
            keptPaths[name].append(QDir::cleanPath(operation->arguments().value(0)));
        }
    }
    const auto holdsKeptPath = [&keptPaths](const XoUpdater::UpdateOperation *operation, const QString &name) {
        if (operation->name() != QLatin1String("Mkdir") || !keptPaths.contains(name)) {
            return false;
        }
        QString created = operation->value(QStringLiteral("createddir")).toString();
        if (created.isEmpty()) {
            created = operation->arguments().value(0);
        }
        created = QDir::cleanPath(created);
        if (created.isEmpty() || created == QDir::rootPath()) {
            // It made nothing: its undo removes nothing.
            return false;
        }
        const QStringList paths = keptPaths.value(name);
        return std::any_of(paths.cbegin(), paths.cend(), [&created](const QString &path) {
            return path == created || XoUpdater::isInside(path, created);
        });
    };

    QHash<QString, Component *> cache;
    for (XoUpdater::UpdateOperation *operation : qAsConst(working)) {
        const QString name = operation->value(componentKey).toString();
        Component *component = cache.value(name);
        if (!component && !name.isEmpty()) {
            component = core->componentByExactName(name);
            if (component) {
                cache.insert(name, component);
            }
        }

        bool keep = false;
        if (isPackageManager()) {
            const auto replacement = componentsToReplaceAllMode.constFind(name);
            keep = (component && component->installAction() == ComponentModelHelper::KeepInstalled &&
                    !components.contains(component)) ||
                (replacement != componentsToReplaceAllMode.cend() && replacement->first &&
                 !replacement->first->isSelectedForInstallation());
        } else if (isUpdater()) {
            const auto replacement = componentsToReplaceUpdaterMode.constFind(name);
            const bool replaced = replacement != componentsToReplaceUpdaterMode.cend();
            keep = (component && !component->updateRequested() && !components.contains(component) && !replaced) ||
                (replaced && replacement->first && !replacement->first->updateRequested());
        }
        if (!keep) {
            keep = operation->value(uninstallOnlyKey).toBool() || name.isEmpty() ||
                (operation->value(registeredPathKey).toBool() && reinstalled.contains(name)) ||
                holdsKeptPath(operation, name);
        }
        if (keep) {
            kept->append(operation);
            continue;
        }
        undoOperations->prepend(operation);
        if (operation->value(adminKey).toBool()) {
            *requiresAdmin = true;
        }
    }
}

bool PackageManagerCorePrivate::runPackageUpdater()
{
    if (completeUninstallation) {
        return runUninstaller();
    }

    bool adminRightsGained = false;
    bool journalOpen = false;
    const int storedBefore = storedOperations.size();
    ProgressCoordinator *progress = ProgressCoordinator::instance();
    // The run's undo of what is installed, its rollback and what they do
    // as root after them share what they found of the privileged server.
    UndoContext undo;
    try {
        setStatus(PackageManagerCore::Running);
        emit installationStarted();
        progress->addReservePercentagePoints(1);
        refuseForeignInstallation();

        if (!canWriteIn(targetDir())) {
            adminRightsGained = gainAdminRightsIfNone() || adminRightsGained;
        }

        // Undecided, the list would be empty while the operations of the
        // components asked for are undone: they would be removed, not updated.
        if (!core->calculateComponentsToInstall()) {
            throw Error(core->componentsToInstallError());
        }
        const QList<Component *> components = core->orderedComponentsToInstall();
        qDebug() << "Install size:" << components.size() << "components";
        const QList<QPair<QString, QString>> replaced = core->componentsToBeReplaced();
        for (const QPair<QString, QString> &replacement : replaced) {
            qInfo().noquote() << tr("%1 is replaced by %2: it is removed.").arg(replacement.first, replacement.second);
        }
        callBeginInstallation(components);
        stopProcessesForUpdates(components);

        if (localInstallerBinaryRequired &&
            !XoUpdater::pathIsOnLocalDevice(QCoreApplication::applicationFilePath())) {
            throw Error(tr("It is not possible to run that operation from a network location"));
        }

        undo.adminRightsGained = adminRightsGained;
        bool requiresAdmin = false;
        if (!adminRightsGained) {
            for (const Component *component : components) {
                if (component->value(QStringLiteral("RequiresAdminRights"), QStringLiteral("false")) !=
                    QLatin1String("false")) {
                    requiresAdmin = true;
                    break;
                }
            }
        }

        QList<XoUpdater::UpdateOperation *> undoOperations;
        QList<XoUpdater::UpdateOperation *> kept;
        chooseOperationsToUndo(components, &undoOperations, &kept, &requiresAdmin);
        if (!adminRightsGained && requiresAdmin) {
            if (gainAdminRightsIfNone()) {
                core->dropAdminRights();
            }
        }

        double undoShare = 0.0;
        if (!undoOperations.isEmpty()) {
            const int progressOperations = countProgressOperations(undoOperations);
            undoShare = progressOperations > 0 ? 0.2 / progressOperations : 0.2;
        }

        progress->emitLabelAndDetailTextChanged(tr("Preparing the installation..."));
        // Downloads and extractions share what the undo leaves by their bytes.
        const double rest = undoOperations.isEmpty() ? 1.0 : 0.8;
        const double downloadShare = rest * downloadProgressShare(components);
        double installationShare = rest - downloadShare;
        if (core->downloadNeededArchives(downloadShare) == 0) {
            installationShare += downloadShare;
        }

        // Named before the first file is kept aside: a process killed from
        // here on leaves the next start what to put back. The record and the
        // settings files, which this run writes only once it is done, are
        // kept with them: a run killed after writing its settings but before
        // its data must not leave the new settings beside the old record.
        QString journalError;
        journalOpen = KeptAsideJournal::begin(KeptAsideJournal::pathBeside(dataFilePath()), &journalError);
        const QString directory = targetDir();
        // The record's temporary name too: a run killed while it writes the
        // record leaves nothing under it.
        QStringList keptFiles{componentsXmlPath(), XoUpdater::PackagesInfo::temporaryFileName(componentsXmlPath())};
        for (const QString &name : maintenanceSettingsFileNames()) {
            keptFiles.append(directory + QLatin1Char('/') + name);
        }
        if (!journalOpen || !std::all_of(keptFiles.cbegin(), keptFiles.cend(), [&journalError](const QString &file) {
                return KeptAsideJournal::keepFile(file, &journalError);
            })) {
            throw Error(journalError);
        }

        // Until the new versions are in place, the installed ones stay at
        // hand to come back, and so do the record and the stored operations.
        beginReversibleUndo();
        if (!undoOperations.isEmpty()) {
            // The undo below takes the installed version away; what replaces
            // it must be known to unpack before then, or a damaged download
            // would leave neither version.
            testArchivesBeforeUndo(components);
            progress->emitLabelAndDetailTextChanged(tr("Removing deselected components..."));
            runUndoOperations(undoOperations, undoShare, &undo, UndoneOperation::SetAside);
        }
        storedOperations = kept;

        const double share = shareOperationProgress(components, installationShare, 0);
        for (Component *component : components) {
            installComponent(component, share, adminRightsGained);
        }
        clearOperationShares();

        // The record and the data file name what is installed now before the
        // run counts as done, written together once: the record just before
        // the data file takes its place, which is the moment the journal
        // takes the run for a success. A process that ends before (closed,
        // killed) leaves the next start the old record, data and files; one
        // that ends after, the new ones. A data file that cannot be written
        // fails the run, which puts the installed version back.
        passPointOfNoReturn();
        const QString notRemoved = keepNotUndoneOperations(components, &undo);
        emit core->titleMessageChanged(tr("Creating Maintenance Tool"));
        writeMaintenanceTool(storedOperations + performedOperations,
                             {ToolWrite::Journal, ToolWrite::WriteSettings, ToolWrite::AsAsked});
        KeptAsideJournal::markSucceeded();

        dropUndoneInstallation();
        // With the rights they were written with.
        dropOperationsRollbackData();
        KeptAsideJournal::end();
        dropKeptRemovedOf(storedOperations);
        if (!notRemoved.isEmpty()) {
            // What the run installed and removed is done, and written: a
            // component it could not remove stays, named by the record as
            // the data file names its steps, and the run has failed at that.
            finishRunThatKeptComponents(notRemoved, &adminRightsGained);
            return false;
        }
        finishSucceededRun(tr("\nUpdate finished!"), &adminRightsGained);
        return true;
    } catch (...) {
        failInstallation(currentExceptionText());
    }

    clearOperationShares();
    qDebug() << "ROLLING BACK operations=" << performedOperations.size();
    undo.adminRightsGained = adminRightsGained;
    rollBackInstallation(&undo);
    const bool restoredChanged = restoreUndoneInstallation(&undo);
    // The data file and the journal's end are root's work too.
    if (RemoteClient::instance().isActive()) {
        regainLostServer(&undo);
    }
    if (journalOpen) {
        // Before what is left is committed: a start after a kill keeps what
        // could not be put back rather than take the run for one that
        // succeeded and remove it.
        KeptAsideJournal::markRolledBack();
    }
    if (restoredChanged || storedOperations.size() != storedBefore) {
        keepStoredOperationsAfterStop(journalOpen);
    }
    if (journalOpen) {
        KeptAsideJournal::end();
        dropKeptRemovedOf(storedOperations);
    }
    // The settings went back with the run; what its undos left to the user
    // stays named in them, also where no step keeps it any more.
    keepLeftToUserInSettings();
    progress->emitLabelAndDetailTextChanged(tr("\nUpdate aborted!"));
    if (adminRightsGained) {
        core->dropAdminRights();
    }
    emit installationFinished();
    return false;
}

void PackageManagerCorePrivate::unregisterMaintenanceTool()
{
}

bool PackageManagerCore::runUninstaller()
{
    return d->startRun("runUninstaller", &PackageManagerCorePrivate::runUninstaller);
}

bool PackageManagerCore::runPackageUpdater()
{
    return d->startRun("runPackageUpdater", &PackageManagerCorePrivate::runPackageUpdater);
}

} // namespace Vantle
