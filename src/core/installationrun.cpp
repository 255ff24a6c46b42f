#include "components/component.h"
#include "components/component_p.h"
#include "components/scriptengine.h"
#include "core/packagemanagercore_p.h"
#include "core/progresscoordinator.h"
#include "foundation/entryidentity.h"
#include "foundation/errors.h"
#include "foundation/logging.h"
#include "foundation/messageboxhandler.h"
#include "foundation/utils.h"
#include "foundation/volumeinfo.h"
#include "metadata/packagesinfo.h"
#include "network/downloadarchivesjob.h"
#include "network/filedownloaderfactory.h"
#include "operations/keptasidejournal.h"
#include "operations/operationpaths.h"
#include "operations/updateoperation.h"
#include "operations/updateoperationfactory.h"
#include "server/remoteclient.h"
#include "server/targetfilesystem.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>

#include <exception>

namespace Vantle {

namespace {

const QString componentKey = QStringLiteral("component");
const QString adminKey = QStringLiteral("admin");
const QString uninstallOnlyKey = QStringLiteral("uninstall-only");
const QString forceRemovalKey = QStringLiteral("forceremoval");
const QString createdDirKey = QStringLiteral("createddir");
const QString retryBoxIdentifier = QStringLiteral("installationErrorWithRetry");

// How often an operation that fails is performed again when nobody answers
// the retry box: an unattended run prefers Retry, and the box must not loop.
const int automaticRetries = 3;

// Configuration booleans: false for an empty text, "0" or "false" in any case.
bool isTrue(const QString &text)
{
    return !text.isEmpty() && text != QLatin1String("0") && text.compare(QLatin1String("false"), Qt::CaseInsensitive);
}

} // namespace

// Installation run.

bool PackageManagerCore::runInstaller()
{
    return d->startRun("runInstaller", &PackageManagerCorePrivate::runInstaller);
}

bool PackageManagerCore::run()
{
    if (isInstaller()) {
        return runInstaller();
    }
    if (isUninstaller()) {
        return runUninstaller();
    }
    if (isPackageManager() || isUpdater()) {
        return runPackageUpdater();
    }
    return false;
}

bool PackageManagerCorePrivate::startRun(const char *name, bool (PackageManagerCorePrivate::*run)())
{
    Q_ASSERT_X(isMainThread(), name, "a run started from a thread other than the main thread");
    if (runActive) {
        const QString message =
            tr("%1() cannot start while another run is going.").arg(QString::fromLatin1(name));
        if (ScriptEngine *engine = ScriptEngine::running()) {
            ScriptEngine::callForScript(engine, [&message] { throw Error(message); });
        } else {
            qWarning().noquote() << message;
        }
        return false;
    }
    runActive = true;
    runStarted = true;
    runPastPointOfNoReturn = false;
    // What an earlier run of this process rewrote is in its stored steps:
    // this run follows the chains of its own rewrites alone, never one an
    // earlier run left from an entry that now only has the same numbers (a
    // reused inode) to an entry that is the user's.
    Vantle::forgetRewrites();
    const auto ended = qScopeGuard([this] {
        runActive = false;
        runPastPointOfNoReturn = false;
    });
    return (this->*run)();
}

void PackageManagerCorePrivate::passPointOfNoReturn()
{
    // A cancel asked for while the last steps ran is still honoured here,
    // with the rollback; from here on the run says that it completes.
    if (statusCanceledOrFailed()) {
        throw Error(tr("Installation canceled by user"));
    }
    runPastPointOfNoReturn = true;
}

void PackageManagerCore::interrupt()
{
    if (isRunPastPointOfNoReturn()) {
        qDebug() << "The run is past the point of no return: it completes.";
        return;
    }
    setCanceled();
    // A script call of the run would otherwise go on, maybe for ever.
    for (ScriptEngine *engine : {d->componentScriptEngine, d->controlScriptEngine}) {
        if (engine) {
            engine->interruptRunningCall();
        }
    }
    emit installationInterrupted();
}

bool PackageManagerCorePrivate::runInstaller()
{
    ProgressCoordinator *coordinator = ProgressCoordinator::instance();
    bool adminRightsGained = false;
    // The folders above the target that this run made: a failed run takes
    // them away again when they are still empty.
    XoUpdater::UpdateOperation *parentMkdir = nullptr;
    XoUpdater::UpdateOperation *targetMkdir = nullptr;
    // A file of the user's under the record's name, moved aside while the
    // run writes its record there.
    QString recordAside;
    bool journalOpen = false;
    try {
        setStatus(PackageManagerCore::Running);
        emit installationStarted();
        coordinator->addReservePercentagePoints(1);

        const QString target = QDir::cleanPath(targetDir().replace(QLatin1Char('\\'), QLatin1Char('/')));
        if (target.isEmpty()) {
            throw Error(tr("Variable 'TargetDir' not set."));
        }

        if (!QDir(target).exists()) {
            // The parent is made for the target only; it is never recorded, so
            // neither a rollback nor an uninstallation takes it away again.
            const QString parent = target.section(QLatin1Char('/'), 0, -2);
            if (!parent.isEmpty() && !QDir(parent).exists()) {
                XoUpdater::UpdateOperation *mkdir = createOwnedOperation(QStringLiteral("Mkdir"));
                mkdir->setArguments({parent});
                performOperationThreaded(mkdir, Backup);
                parentMkdir = mkdir;
                if (!performOperationThreaded(mkdir, Perform)) {
                    adminRightsGained = gainAdminRightsIfNone() || adminRightsGained;
                    if (!performOperationThreaded(mkdir, Perform)) {
                        throw Error(mkdir->errorString());
                    }
                }
            }
        } else {
            if (!canWriteIn(target)) {
                adminRightsGained = gainAdminRightsIfNone() || adminRightsGained;
            }
        }

        installationMadeTarget = !QFileInfo(target).exists();
        XoUpdater::UpdateOperation *mkdir = createOwnedOperation(QStringLiteral("Mkdir"));
        mkdir->setArguments({target});
        mkdir->setValue(forceRemovalKey, true);
        mkdir->setValue(uninstallOnlyKey, true);
        performOperationThreaded(mkdir, Backup);
        targetMkdir = mkdir;
        if (!performOperationThreaded(mkdir, Perform)) {
            adminRightsGained = gainAdminRightsIfNone() || adminRightsGained;
            if (!performOperationThreaded(mkdir, Perform)) {
                throw Error(mkdir->errorString());
            }
        }
        if (isTrue(core->value(QStringLiteral("RemoveTargetDir")))) {
            performedOperations.append(takeOwnedOperation(mkdir));
        }
        takeInstallationTarget(target);

        // Named before the first file of the folder is moved aside, like a
        // maintenance run's: the next start after a kill puts the user's
        // files back (or, once the run has succeeded, finishes it), and an
        // earlier run's journal left here is carried out first.
        {
            QString journalError;
            journalOpen = KeptAsideJournal::begin(KeptAsideJournal::pathBeside(dataFilePath()), &journalError);
            if (!journalOpen) {
                throw Error(journalError);
            }
        }

        // Whatever fails from here, the rollback removes the record it finds.
        {
            const QString recordPath = componentsXmlPath();
            QString journalError;
            // The one name the record is written under first: a killed run's
            // goes at the next start.
            if (!KeptAsideJournal::keepFile(XoUpdater::PackagesInfo::temporaryFileName(recordPath), &journalError)) {
                throw Error(journalError);
            }
            // A file of the user's under the record's name: named in the
            // journal, it comes back when the run does not succeed, also
            // after a kill.
            if (XoUpdater::entryExists(recordPath)) {
                QString reason;
                if (!KeptAsideJournal::setAside(recordPath, &recordAside, &reason)) {
                    recordAside.clear();
                    throw Error(tr("Cannot move %1 aside: %2").arg(recordPath, reason));
                }
            }
            // The record is this run's from here: it goes with a run that
            // did not end.
            if (!KeptAsideJournal::keepFile(recordPath, &journalError)) {
                throw Error(journalError);
            }
        }

        coordinator->addManualPercentagePoints(1);
        coordinator->emitLabelAndDetailTextChanged(tr("Preparing the installation..."));

        // An unresolved selection would install components without what
        // they need.
        if (!core->calculateComponentsToInstall()) {
            throw Error(core->componentsToInstallError());
        }
        const QList<Component *> components = core->orderedComponentsToInstall();
        qDebug() << "Install size:" << components.size() << "components";

        callBeginInstallation(components);
        stopProcessesForUpdates(components);

        if (localInstallerBinaryRequired
            && !XoUpdater::pathIsOnLocalDevice(QCoreApplication::applicationFilePath())) {
            throw Error(tr("It is not possible to install from network location"));
        }

        if (!adminRightsGained) {
            for (const Component *component : components) {
                if (component->value(QStringLiteral("RequiresAdminRights"), QStringLiteral("false"))
                    != QLatin1String("false")) {
                    if (gainAdminRightsIfNone()) {
                        core->dropAdminRights();
                    }
                    break;
                }
            }
        }

        const double downloadShare = downloadProgressShare(components);
        const int downloaded = downloadNeededArchives(components, downloadShare);

        XoUpdater::PackagesInfo *packages = updaterApplication.packagesInfo();
        packages->setFileName(componentsXmlPath());
        packages->clearPackageInfoList();
        packages->setApplicationName(
            data.value(QStringLiteral("ProductName"), data.settings().applicationName()).toString());
        packages->setApplicationVersion(QStringLiteral("1.0.0"));

        const double share =
            shareOperationProgress(components, downloaded > 0 ? 1.0 - downloadShare : 1.0,
                                   isOfflineOnly() && PackageManagerCore::createLocalRepositoryFromBinary() ? 1 : 0);

        for (Component *component : components) {
            installComponent(component, share, adminRightsGained);
        }

        if (isOfflineOnly() && PackageManagerCore::createLocalRepositoryFromBinary()) {
            createLocalRepository(target, share, &adminRightsGained);
        }

        clearOperationShares();
        passPointOfNoReturn();
        emit core->titleMessageChanged(tr("Creating Maintenance Tool"));
        writeMaintenanceTool(storedOperations + performedOperations,
                             {ToolWrite::Journal, ToolWrite::WriteSettings, ToolWrite::AsAsked});
        KeptAsideJournal::markSucceeded();
        if (!recordAside.isEmpty()) {
            qWarning().noquote() << QStringLiteral("The file that was at %1 before the installation is kept as %2.")
                                        .arg(componentsXmlPath(), recordAside);
        }

        // With the rights they were written with.
        dropOperationsRollbackData();
        KeptAsideJournal::end();
        finishSucceededRun(tr("\nInstallation finished!"), &adminRightsGained);
        return true;
    } catch (...) {
        failInstallation(currentExceptionText());
    }

    clearOperationShares();
    // The run's journal lies in the target until the rollback has ended: the
    // target's own folder is taken away below, after it, and not by the
    // rollback, which would find it not empty and say it failed.
    if (targetMkdir && performedOperations.removeOne(targetMkdir)) {
        ownedOperations.append(targetMkdir);
    }
    qDebug() << "ROLLING BACK operations=" << performedOperations.size();
    // Kept past the rollback: the journal's end and the folders below are
    // root's work too, done with the server the rollback had, or not asked
    // for again when it could have none.
    UndoContext undo;
    undo.adminRightsGained = adminRightsGained;
    rollBackInstallation(&undo);
    // Back before the journal that names it ends.
    if (!recordAside.isEmpty()) {
        // Unless the rollback had to keep a record of what it could not undo.
        QString reason;
        if (XoUpdater::entryExists(componentsXmlPath())) {
            reason = tr("Destination file exists");
        } else if (TargetFileSystem::renameNoReplace(recordAside, componentsXmlPath(), &reason)) {
            reason.clear();
        }
        if (!reason.isEmpty()) {
            qWarning().noquote() << QStringLiteral("The file that was at %1 before the installation is kept as %2: %3")
                                        .arg(componentsXmlPath(), recordAside, reason);
        }
    }
    // The journal and the folders below are root's too in an elevated run.
    if (RemoteClient::instance().isActive()) {
        regainLostServer(&undo);
    }
    if (journalOpen) {
        KeptAsideJournal::end();
    }
    // The lock's file lies in the target: the failed run lets it go first.
    releaseInstallationTarget(TargetRelease::AfterFailure);
    // Unrecorded, the target and the folders above it that the run made are
    // no rollback's: they go here, when nothing is left in them. A target
    // that was there before stays as it is.
    for (XoUpdater::UpdateOperation *mkdir : {targetMkdir, parentMkdir}) {
        if (!mkdir || !ownedOperations.contains(mkdir) ||
            QDir::cleanPath(mkdir->value(createdDirKey).toString()) == QDir::rootPath()) {
            continue;
        }
        mkdir->setValue(forceRemovalKey, false);
        mkdir->setValue(uninstallOnlyKey, false);
        if (!performOperationThreaded(mkdir, Undo)) {
            warnNotUndone(mkdir);
        }
    }
    coordinator->emitLabelAndDetailTextChanged(tr("\nInstallation aborted!"));
    if (adminRightsGained) {
        core->dropAdminRights();
    }
    emit installationFinished();
    return false;
}

void PackageManagerCorePrivate::finishSucceededRun(const QString &label, bool *adminRightsGained)
{
    ProgressCoordinator *coordinator = ProgressCoordinator::instance();
    if (coordinator->progressInPercentage() < 100) {
        coordinator->addManualPercentagePoints(100 - coordinator->progressInPercentage());
    }
    coordinator->emitLabelAndDetailTextChanged(label);
    if (*adminRightsGained) {
        core->dropAdminRights();
        *adminRightsGained = false;
    }
    setStatus(PackageManagerCore::Success);
    runSucceeded = true;
    emit installationFinished();
}

void PackageManagerCorePrivate::finishRunThatKeptComponents(const QString &failure, bool *adminRightsGained)
{
    ProgressCoordinator *coordinator = ProgressCoordinator::instance();
    if (coordinator->progressInPercentage() < 100) {
        coordinator->addManualPercentagePoints(100 - coordinator->progressInPercentage());
    }
    coordinator->emitLabelAndDetailTextChanged(tr("\nUpdate finished, but not every component could be removed."));
    if (*adminRightsGained) {
        core->dropAdminRights();
        *adminRightsGained = false;
    }
    // The installation has changed all the same: what the run installed
    // and removed is written.
    runSucceeded = true;
    failInstallation(failure);
    emit installationFinished();
}

void PackageManagerCorePrivate::dropOperationsRollbackData()
{
    // Nothing rolls this run back any more: what the operations kept for
    // that goes, with the rights that kept it where only they may write.
    for (XoUpdater::UpdateOperation *operation : storedOperations + performedOperations) {
        operation->dropRollbackData();
    }
}

void PackageManagerCorePrivate::failInstallation(const QString &message)
{
    if (status == PackageManagerCore::Canceled) {
        return;
    }
    // The text stays readable through error() after the box is gone.
    setStatus(PackageManagerCore::Failure, message);
    // A box answered without a person shows nobody why the run failed: the
    // reason goes where the caller of an unattended run looks for it.
    if (MessageBoxHandler::instance()->isAutomatic(QStringLiteral("installationError"))) {
        reportReason(message);
    }
    MessageBoxHandler::critical(MessageBoxHandler::currentBestSuitParent(), QStringLiteral("installationError"),
                                tr("Error"), message);
}

QString PackageManagerCorePrivate::currentExceptionText()
{
    try {
        throw;
    } catch (const Error &error) {
        return error.message();
    } catch (const std::exception &error) {
        return QString::fromLocal8Bit(error.what());
    } catch (...) {
        return tr("Unknown error");
    }
}

void PackageManagerCorePrivate::createLocalRepository(const QString &target, double share, bool *adminRightsGained)
{
    emit core->titleMessageChanged(tr("Creating local repository"));
    ProgressCoordinator::instance()->emitLabelAndDetailTextChanged(QString());
    ProgressCoordinator::instance()->emitLabelAndDetailTextChanged(tr("Creating local repository"));

    XoUpdater::UpdateOperation *operation = createOwnedOperation(QStringLiteral("CreateLocalRepository"));
    if (!operation) {
        return;
    }
    const QString installerData = QFileInfo(QCoreApplication::applicationDirPath() + QLatin1String("/../Resources"))
                                      .absoluteFilePath()
        + QLatin1String("/installer.dat");
    operation->setArguments({installerData, target + QLatin1String("/repository")});
    operation->setValue(uninstallOnlyKey, true);
    operation->setValue(QStringLiteral("installer"), QVariant::fromValue(core));
    connectOperationToInstaller(operation, share);

    bool ok = performOperationThreaded(operation, Perform);
    if (!ok) {
        *adminRightsGained = gainAdminRightsIfNone() || *adminRightsGained;
        ok = performOperationThreaded(operation, Perform);
    }
    if (!ok) {
        MessageBoxHandler::critical(MessageBoxHandler::currentBestSuitParent(), QStringLiteral("installationError"),
                                    tr("Error"), operation->errorString());
        if (!operation->undo()) {
            warnNotUndone(operation);
        }
        return;
    }

    QSet<Repository> repositories;
    const QSet<Repository> defaults = core->settings().defaultRepositories();
    for (Repository repository : defaults) {
        repository.setEnabled(false);
        repositories.insert(repository);
    }
    const Repository made =
        Repository::fromUserInput(operation->value(QStringLiteral("local-repo")).toString(),
                                  XoUpdater::FileDownloaderFactory::supportedSchemes());
    Repository local(made.url(), true);
    local.setUsername(made.username());
    local.setPassword(made.password());
    repositories.insert(local);
    core->settings().setDefaultRepositories(repositories);
    performedOperations.append(takeOwnedOperation(operation));
}

// Component installation step.

void PackageManagerCorePrivate::installComponent(Component *component, double progressOperationSize,
                                                 bool adminRightsGained)
{
    const QList<XoUpdater::UpdateOperation *> operations = component->operations();
    if (!component->operationsCreatedSuccessfully()) {
        core->setCanceled();
    }

    if (operations.size() > 1
        || (operations.size() == 1 && operations.first()->name() != QLatin1String("MinimumProgress"))) {
        ProgressCoordinator::instance()->emitLabelAndDetailTextChanged(
            tr("\nInstalling component %1").arg(component->displayName()));
    }

    try {
        // What the user keeps in a folder the component registers is not the
        // component's to remove.
        const QSet<QString> existedBefore = entriesBeforeInstallation(component->pathsForUninstallation());
        performComponentOperations(component, operations, progressOperationSize, adminRightsGained);

        registerPathsForUninstallation(component->pathsForUninstallation(), component->name(), existedBefore);

        const QStringList processes = component->stopProcessForUpdateRequests();
        if (!processes.isEmpty()) {
            XoUpdater::UpdateOperation *guard =
                XoUpdater::UpdateOperationFactory::instance().createInstance(QStringLiteral("FakeStopProcessForUpdate"));
            if (guard) {
                guard->setArguments({processes.join(QLatin1Char(','))});
                guard->setValue(componentKey, component->name());
                performedOperations.append(guard);
            }
        }

        XoUpdater::PackagesInfo *packages = updaterApplication.packagesInfo();
        packages->installPackage(component->name(), component->value(QStringLiteral("Version")),
                                 component->value(QStringLiteral("DisplayName")),
                                 component->value(QStringLiteral("Description")), component->dependencies(),
                                 component->forcedInstallation(), component->isVirtual(),
                                 component->value(QStringLiteral("UncompressedSize")).toULongLong(),
                                 component->value(QStringLiteral("inheritVersionFrom")),
                                 component->value(QStringLiteral("SortingPriority")));
        // A maintenance run writes the record once, with the data file that
        // names the same components: written here, it would name what the
        // data does not yet when the run ends before that.
        QString writeError;
        if (isInstaller() && !packages->writeToDisk(&writeError)) {
            throw Error(tr("Cannot write the installed components to %1: %2").arg(packages->fileName(), writeError));
        }
    } catch (...) {
        // The recorded operations belong to the core from now on, like those
        // of an installed component; the rest are never performed.
        ComponentPrivate *componentData = component->d_func();
        QList<XoUpdater::UpdateOperation *> recorded;
        for (XoUpdater::UpdateOperation *operation : qAsConst(componentData->operations)) {
            if (performedOperations.contains(operation)) {
                recorded.append(operation);
            } else {
                delete operation;
            }
        }
        componentData->operations = recorded;
        component->markAsPerformedInstallation();
        throw;
    }

    component->setInstalled();
    component->markAsPerformedInstallation();
}

void PackageManagerCorePrivate::performComponentOperations(Component *component,
                                                           const QList<XoUpdater::UpdateOperation *> &operations,
                                                           double progressOperationSize, bool adminRightsGained)
{
    for (XoUpdater::UpdateOperation *operation : operations) {
        if (statusCanceledOrFailed()) {
            throw Error(tr("Installation canceled by user"));
        }

        bool becameAdmin = false;
        if (!adminRightsGained && operation->value(adminKey).toBool()) {
            becameAdmin = gainAdminRightsIfNone();
            qDebug() << operation->name() << "as admin:" << becameAdmin;
        }

        connectOperationToInstaller(operation, progressOperationSize);
        connectOperationCallMethodRequest(operation);

        performOperationThreaded(operation, Backup);
        bool ok = performOperationThreaded(operation, Perform);
        bool ignored = false;
        int retriesWithoutUser = 0;
        while (!ok) {
            if (status == PackageManagerCore::Canceled) {
                break;
            }
            qDebug().noquote() << QStringLiteral("Operation '%1' with arguments: '%2' failed: %3")
                                      .arg(operation->name(), operation->arguments().join(QLatin1String("; ")),
                                           operation->errorString());
            const bool automatic = MessageBoxHandler::instance()->isAutomatic(retryBoxIdentifier);
            if (automatic && retriesWithoutUser >= automaticRetries) {
                break;
            }
            const QMessageBox::StandardButton answer = MessageBoxHandler::warning(
                MessageBoxHandler::currentBestSuitParent(), retryBoxIdentifier, tr("Installer Error"),
                tr("Error during installation process (%1):\n%2").arg(component->name(), operation->errorString()),
                QMessageBox::Retry | QMessageBox::Ignore | QMessageBox::Cancel, QMessageBox::Retry);
            if (answer == QMessageBox::Retry) {
                if (automatic) {
                    ++retriesWithoutUser;
                }
                ok = performOperationThreaded(operation, Perform);
            } else if (answer == QMessageBox::Ignore) {
                ignored = true;
                break;
            } else if (automatic && !MessageBoxHandler::instance()->hasAutomaticAnswer(retryBoxIdentifier)) {
                // A default action gave the box's rejecting answer: nobody
                // chose to cancel, the step failed, and so does the run,
                // with the step's reason.
                break;
            } else {
                // Cancel, and any answer the box did not offer.
                core->interrupt();
            }
        }

        if (ok || operation->error() > XoUpdater::UpdateOperation::InvalidArgumentsError) {
            performedOperations.append(operation);
        }
        if (becameAdmin) {
            core->dropAdminRights();
        }
        if (!ok && !ignored) {
            throw Error(operation->errorString());
        }
        if (component->value(QStringLiteral("Essential"), QStringLiteral("false")) == QLatin1String("true")) {
            needsHardRestart = true;
        }
    }
}

// Archive download and rollback.

int PackageManagerCore::downloadNeededArchives(double partProgressSize)
{
    return d->downloadNeededArchives(orderedComponentsToInstall(), partProgressSize);
}

int PackageManagerCorePrivate::downloadNeededArchives(const QList<Component *> &components,
                                                     double partProgressSize)
{
    QList<QPair<QString, QString>> archives;
    for (const Component *component : components) {
        const QStringList entries = component->downloadableArchives();
        for (const QString &entry : entries) {
            archives.append(qMakePair(QStringLiteral("installer://%1/%2").arg(component->name(), entry),
                                      Repository::fileUrl(component->repositoryUrl().toString(),
                                                          component->name() + QLatin1Char('/') + entry)));
        }
    }
    if (archives.isEmpty()) {
        return 0;
    }

    ProgressCoordinator *coordinator = ProgressCoordinator::instance();
    coordinator->emitLabelAndDetailTextChanged(PackageManagerCore::tr("\nDownloading packages..."));

    DownloadArchivesJob job(core);
    job.setAutoDelete(false);
    job.setArchivesToDownload(archives);
    connect(core, &PackageManagerCore::installationInterrupted, &job, &XoJob::cancel);
    connect(&job, &DownloadArchivesJob::outputTextChanged, coordinator,
            &ProgressCoordinator::emitLabelAndDetailTextChanged);
    connect(&job, &DownloadArchivesJob::downloadStatusChanged, coordinator,
            &ProgressCoordinator::downloadStatusChanged);
    coordinator->registerPartProgress(&job, SIGNAL(progressChanged(double)), partProgressSize);

    job.start();
    job.waitForFinished();

    if (job.error() == XoJob::Canceled) {
        core->interrupt();
        // Given up after a failed download: the run ends canceled, and says why.
        if (!job.failureText().isEmpty()) {
            setStatus(PackageManagerCore::Canceled, job.failureText());
        }
    } else if (job.error() != XoJob::NoError) {
        throw Error(job.errorString());
    }
    if (statusCanceledOrFailed()) {
        throw Error(PackageManagerCore::tr("Installation canceled by user"));
    }
    coordinator->emitDownloadStatus(PackageManagerCore::tr("All downloads finished."));
    return job.downloadedArchivesCount();
}

void PackageManagerCore::rollBackInstallation()
{
    PackageManagerCorePrivate::UndoContext context;
    d->rollBackInstallation(&context);
}

void PackageManagerCorePrivate::rollBackInstallation(UndoContext *context)
{
    Q_ASSERT_X(isMainThread(), "rollBackInstallation", "called from a thread other than the main thread");
    emit core->titleMessageChanged(PackageManagerCore::tr("Cancelling the Installer"));
    ProgressCoordinator *coordinator = ProgressCoordinator::instance();
    coordinator->setUndoMode();

    const double share = 1.0 / qMax(1, countProgressOperations(performedOperations));
    for (XoUpdater::UpdateOperation *operation : qAsConst(performedOperations)) {
        if (QObject *object = dynamic_cast<QObject *>(operation)) {
            if (object->metaObject()->indexOfSignal("progressChanged(double)") >= 0) {
                coordinator->registerPartProgress(object, SIGNAL(progressChanged(double)), share);
            }
        }
    }

    const bool removeTargetDir = isTrue(core->value(QStringLiteral("RemoveTargetDir")));
    XoUpdater::PackagesInfo *packages = updaterApplication.packagesInfo();
    // A component leaves the record once its oldest operation is undone,
    // unless the undo of one of its operations failed: what that left behind
    // is still installed, and the record keeps it for an uninstallation.
    beginUndoList(context, UndoContext::Rollback, performedOperations);
    // Of a maintenance run, what could not be undone stays among the stored
    // operations, as its component stays in the record: the tool's data
    // names it for a later undo.
    QList<XoUpdater::UpdateOperation *> notUndone;
    while (!performedOperations.isEmpty()) {
        XoUpdater::UpdateOperation *operation = performedOperations.takeLast();
        const QString componentName = operation->value(componentKey).toString();
        Component *component = componentName.isEmpty() ? nullptr : core->componentByExactName(componentName);
        if (!component && !componentName.isEmpty()) {
            // A component that another one replaces is in no tree.
            component = componentsToReplace().value(componentName).second;
        }
        // The target folder goes only with an uninstallation; a rollback
        // takes it away only when it is empty again, and never when it was
        // there before the run: what it holds then is the user's, empty
        // folders included.
        const bool targetMkdir =
            operation->value(uninstallOnlyKey).toBool() && operation->name() == QLatin1String("Mkdir");
        if (targetMkdir && removeTargetDir) {
            operation->setValue(forceRemovalKey, false);
        }
        bool undone = true;
        if (targetMkdir && isInstaller() && operation->hasValue(createdDirKey)
            && QDir::cleanPath(operation->value(createdDirKey).toString()) == QDir::rootPath()) {
            settleUndo(operation, true, context);
        } else {
            undone = undoStep(operation, context);
        }

        // Only an installation's record names what its rollback has left;
        // a maintenance run's record on disk still names the installed
        // version, which the run puts back after its rollback.
        QString writeError;
        if (isInstaller() && !packages->writeToDisk(&writeError)) {
            qWarning().noquote() << "Cannot write the installed components:" << writeError;
        }
        if (isInstaller() && packages->packageInfoCount() == 0 && QFile::exists(packages->fileName())
            && !QFile::remove(packages->fileName())) {
            qWarning().noquote() << "Cannot remove the empty installed components" << packages->fileName();
        }
        const bool ownedByComponent = component && component->d_func()->operations.contains(operation);
        if (!undone && !componentName.isEmpty() && !isInstaller()) {
            if (ownedByComponent) {
                component->d_func()->operations.removeAll(operation);
            }
            notUndone.prepend(operation);
        } else if (ownedByComponent) {
            // An operation a component created goes back to it (the
            // component deletes it, or performs it again in a later run);
            // the core's own operations end here.
            component->d_func()->installationPerformed = false;
        } else {
            delete operation;
        }
    }
    storedOperations.append(notUndone);
}

} // namespace Vantle
