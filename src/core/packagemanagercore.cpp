#include "core/packagemanagercore.h"

#include "core/packagemanagercore_p.h"
#include "components/component.h"
#include "components/component_p.h"
#include "components/scriptengine.h"
#include "foundation/errors.h"
#include "foundation/installationlock.h"
#include "foundation/messageboxhandler.h"
#include "foundation/repository.h"
#include "foundation/utils.h"
#include "foundation/verbosewriter.h"
#include "metadata/packagesinfo.h"
#include "network/filedownloaderfactory.h"
#include "network/packagemanagerproxyfactory.h"
#include "operations/stepentries.h"
#include "server/adminauthorization.h"
#include "server/remoteclient.h"
#include "server/rootsown.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFont>
#include <QMutex>
#include <QScopeGuard>
#include <QSet>
#include <QThread>

#include <cerrno>
#include <cstring>

#include <unistd.h>

namespace Vantle {

namespace {

// Why this process cannot append the installation log at log when it ends,
// or an empty text when it can: root writes it itself; in root's own folders
// only a privileged server of this run may (the user's process is refused
// there); elsewhere the user's process needs the right to write it. A folder
// that is not there holds no log, which the writer finds out by itself.
QString logUnwritableAtEnd(const QString &log)
{
    const QFileInfo file(log);
    if (::geteuid() == 0 || !QFileInfo(file.absolutePath()).isDir()) {
        return QString();
    }
    if (RootsOwn::isRootsOwnPlace(log)) {
        return RemoteClient::instance().hasServer()
            ? QString()
            : QStringLiteral("only root may write there, and this run has no privileged server");
    }
    const QByteArray checked = QFile::encodeName(file.exists() ? log : file.absolutePath());
    if (::access(checked.constData(), W_OK) != 0) {
        return QString::fromLocal8Bit(std::strerror(errno));
    }
    return QString();
}

Q_GLOBAL_STATIC(QMutex, globalVirtualComponentsFontMutex)

bool sVirtualComponentsVisible = false;
bool sNoForceInstallation = false;
bool sCreateLocalRepositoryFromBinary = false;
// Guarded by globalVirtualComponentsFontMutex; deleted by the core's destructor.
QFont *sVirtualComponentsFont = nullptr;

void registerMetaTypes()
{
    Repository::registerMetaType();
    qRegisterMetaType<PackageManagerCore::Status>("Vantle::PackageManagerCore::Status");
    qRegisterMetaType<PackageManagerCore::WizardPage>("Vantle::PackageManagerCore::WizardPage");
}

} // namespace

PackageManagerCore::PackageManagerCore()
    : d(new PackageManagerCorePrivate(this, InstallerMarker, {}))
{
    registerMetaTypes();
}

PackageManagerCore::PackageManagerCore(qint64 marker, const QList<OperationBlob> &operations,
                                       const QString &socketName, const QString &key, Protocol::Mode mode,
                                       Access access)
    : d(new PackageManagerCorePrivate(this, marker, operations))
{
    registerMetaTypes();
    d->adminRightsRefused = access == Access::ReadOnly;
    d->readOnlyAccess = access == Access::ReadOnly;
    RemoteClient::instance().init(socketName, key, mode, Protocol::SuperUser);
    d->remoteClientInitialized = true;
    d->initializeData(QHash<QString, QString>());
    if (!isInstaller() && access == Access::Full) {
        // What a killed run of this tool kept aside goes back (or, had it
        // succeeded, away) before anything reads the installation: the
        // settings files and the record are then the ones it left.
        d->recoverStoppedRun();
    }
    d->readInstallation();
    d->checkStoredOperations();
}

PackageManagerCore::~PackageManagerCore()
{
    // Transfers still running ask this core for its proxy settings from
    // their own threads; they must end while the core is whole. Once d is
    // being released it is null to them.
    d->metadataJob.endTransfers();

    const QString log = installationLogPath();
    VerboseWriter *writer = VerboseWriter::instance();
    if (!log.isEmpty() && writer) {
        writer->setFileName(log);
        // The log goes into the installation while this process still holds
        // its lock, not once another run may have taken it. A failed
        // installation has let go of the lock of the folder it made before
        // it took the folder away; where the folder stands all the same,
        // its log goes there now, with the rights the run had (the page
        // that ended the run said so), not later by a process without them.
        if (InstallationLock::isHeld() || (isInstaller() && status() != Success)) {
            // In root's own folders only root may write it: the server of
            // this run does, if it had one, and the log is root's, readable
            // by all as the rest of the installation. No new server starts
            // for it.
            RemoteClient &client = RemoteClient::instance();
            const bool throughServer = !client.isActive() && client.hasServer() && RootsOwn::isRootsOwnPlace(log);
            if (throughServer) {
                client.setActive(true);
            }
            writer->writeOut();
            if (throughServer) {
                client.setActive(false);
            }
        }
    }
    d->releaseInstallationTarget(PackageManagerCorePrivate::TargetRelease::AsTheCoreEnds);

    // Downloaders made later must not ask a core that is gone for its proxies.
    const auto *held =
        dynamic_cast<const PackageManagerProxyFactory *>(XoUpdater::FileDownloaderFactory::proxyFactory());
    if (held && held->core() == this) {
        XoUpdater::FileDownloaderFactory::setProxyFactory(nullptr);
    }

    // The engines go before the components, which they may still hold as
    // wrapped objects; the components' own script objects go before the
    // engine that made them.
    // A replaced installed component is an updater dependency too: once.
    QList<Component *> roots;
    QSet<Component *> seen;
    const QList<Component *> listed = d->rootComponents + d->rootDependencyReplacements + d->updaterComponents
        + d->updaterComponentsDeps + d->updaterDependencyReplacements;
    for (Component *component : listed) {
        if (!seen.contains(component)) {
            seen.insert(component);
            roots.append(component);
        }
    }
    for (Component *root : roots) {
        root->d_func()->scriptComponent = QJSValue();
        const QList<Component *> descendants = root->descendantComponents();
        for (Component *descendant : descendants) {
            descendant->d_func()->scriptComponent = QJSValue();
        }
    }

    // Scripts may still reach the core's state while their engines go.
    delete d->componentScriptEngine;
    delete d->controlScriptEngine;
    d->componentScriptEngine = nullptr;
    d->controlScriptEngine = nullptr;

    // They ask the core to take their pages off the wizard.
    qDeleteAll(roots);
    d->rootComponents.clear();
    d->rootDependencyReplacements.clear();
    d->updaterComponents.clear();
    d->updaterComponentsDeps.clear();
    d->updaterDependencyReplacements.clear();
    d->componentsToReplaceAllMode.clear();
    d->componentsToReplaceUpdaterMode.clear();

    const bool remoteClientInitialized = d->remoteClientInitialized;
    d.reset();

    if (remoteClientInitialized) {
        // Nothing may leave a destructor: a server that went away is told,
        // not thrown.
        try {
            RemoteClient::instance().setActive(false);
            RemoteClient::instance().shutdown();
        } catch (const std::exception &error) {
            qWarning().noquote() << "Cannot stop the privileged server:" << QString::fromLocal8Bit(error.what());
        }
    }

    QMutexLocker locker(globalVirtualComponentsFontMutex());
    delete sVirtualComponentsFont;
    sVirtualComponentsFont = nullptr;
}

int PackageManagerCore::status() const
{
    return d->status.loadAcquire();
}

QString PackageManagerCore::error() const
{
    return d->error;
}

bool PackageManagerCore::finishedWithSuccess() const
{
    return status() == Success || d->needToWriteMaintenanceTool;
}

bool PackageManagerCore::isRunActive() const
{
    return d->runActive;
}

bool PackageManagerCore::isRunPastPointOfNoReturn() const
{
    return d->runActive && d->runPastPointOfNoReturn;
}

void PackageManagerCore::setCanceled()
{
    // Only a fetch under way: metadata already fetched stays usable. The job
    // and the flag belong to the core's thread; a run may cancel from a
    // worker.
    PackageManagerCorePrivate *priv = d.get();
    const auto cancelFetch = [priv] {
        if (!priv->metadataFetched) {
            priv->metadataJob.XoJob::cancel();
        }
    };
    if (QThread::currentThread() == thread()) {
        cancelFetch();
    } else {
        QMetaObject::invokeMethod(&d->metadataJob, cancelFetch, Qt::QueuedConnection);
    }
    d->setStatus(Canceled);
}

QList<XoUpdater::UpdateOperation *> PackageManagerCore::installationSteps() const
{
    if (isInstaller()) {
        return d->performedOperations;
    }
    return d->storedOperations + d->setAsideOperations() + d->performedOperations;
}

QList<XoUpdater::UpdateOperation *> PackageManagerCore::setAsideSteps() const
{
    return isInstaller() ? QList<XoUpdater::UpdateOperation *>() : d->setAsideOperations();
}

QStringList PackageManagerCore::leftToUser() const
{
    QStringList left = XoUpdater::StepEntries::leftToUserBy(installationSteps()) + d->leftByUndosOfRuns();
    left.removeDuplicates();
    left.sort();
    return left;
}

QString PackageManagerCore::installationLogPath() const
{
    bool writeLog = !d->readOnlyAccess && !isUninstaller() && !(isInstaller() && status() == Canceled)
        && !d->refusedForeignInstallation && !(d->targetLeftAsItWas && !d->runStarted)
        && (isInstaller() || d->installationPathsRefusal().isEmpty());
    if (writeLog && isInstaller() && status() != Success) {
        // An installation that did not succeed leaves a folder that was
        // there as it was: only one it made itself, and that still stands
        // after the rollback, gets the log of what went wrong.
        writeLog = d->installationMadeTarget;
    }
    // Without a target directory there is no place for the log: an empty
    // value would otherwise put it into the working directory.
    const QString targetDir = value(QStringLiteral("TargetDir"));
    if (!writeLog || targetDir.isEmpty()) {
        return QString();
    }
    const QString log =
        QDir(targetDir).absoluteFilePath(d->logFileName());
    // A maintenance tool reads the name back from a file its user may edit:
    // its log stays in its installation.
    if (!isInstaller() && !d->staysInTarget(log)) {
        qWarning().noquote() << QStringLiteral(
                                    "Not writing the installation log to %1: it lies outside the installation in %2.")
                                    .arg(log, targetDir);
        return QString();
    }
    // Named only where it can be written: the last page names the path.
    const QString unwritable = logUnwritableAtEnd(log);
    if (!unwritable.isEmpty()) {
        qWarning().noquote() << QStringLiteral("Not writing the installation log to %1: %2.").arg(log, unwritable);
        return QString();
    }
    return log;
}

void PackageManagerCore::cancelMetaInfoJob()
{
    d->discardMetadata();
}

bool PackageManagerCore::isInstaller() const
{
    return d->isInstaller();
}

bool PackageManagerCore::isUninstaller() const
{
    return d->isUninstaller();
}

bool PackageManagerCore::isUpdater() const
{
    return d->isUpdater();
}

bool PackageManagerCore::isPackageManager() const
{
    return d->isPackageManager();
}

bool PackageManagerCore::isOfflineOnly() const
{
    return d->isOfflineOnly();
}

void PackageManagerCore::setUninstaller()
{
    d->marker = UninstallerMarker;
}

void PackageManagerCore::setUpdater()
{
    d->marker = UpdaterMarker;
}

void PackageManagerCore::setPackageManager()
{
    d->marker = PackageManagerMarker;
}

QString PackageManagerCore::value(const QString &key, const QString &defaultValue) const
{
    return d->data.value(key, defaultValue).toString();
}

QStringList PackageManagerCore::values(const QString &key, const QStringList &defaultValue) const
{
    return d->data.value(key, defaultValue).toStringList();
}

void PackageManagerCore::setValue(const QString &key, const QString &value)
{
    const QString text = replaceVariables(value);
    if (d->data.setValue(key, text)) {
        emit valueChanged(key, text);
    }
}

bool PackageManagerCore::containsValue(const QString &key) const
{
    return d->data.contains(key);
}

QString PackageManagerCore::replaceVariables(const QString &text) const
{
    return d->data.replaceVariables(text);
}

QStringList PackageManagerCore::replaceVariables(const QStringList &texts) const
{
    QStringList result;
    result.reserve(texts.size());
    for (const QString &text : texts) {
        result.append(d->data.replaceVariables(text));
    }
    return result;
}

QByteArray PackageManagerCore::replaceVariables(const QByteArray &bytes) const
{
    return d->data.replaceVariables(bytes);
}

const Settings &PackageManagerCore::settings() const
{
    return d->data.settings();
}

Settings &PackageManagerCore::settings()
{
    return d->data.settings();
}

bool PackageManagerCore::sharedFlag(const QString &key) const
{
    qDebug() << "sharedFlag is deprecated";
    return d->sharedFlags.value(key, false);
}

void PackageManagerCore::setSharedFlag(const QString &key, bool value)
{
    qDebug() << "sharedFlag is deprecated";
    d->sharedFlags.insert(key, value);
}

bool PackageManagerCore::isVerbose() const
{
    return Vantle::isVerbose();
}

void PackageManagerCore::setVerbose(bool on)
{
    Vantle::setVerbose(on);
}

bool PackageManagerCore::gainAdminRights()
{
    // The remote client starts and stops its server on the main thread.
    Q_ASSERT_X(isMainThread(), "gainAdminRights", "called from a thread other than the main thread");
    if (AdminAuthorization::hasAdminRights()) {
        return true;
    }
    if (!d->adminRightsRefused) {
        RemoteClient::instance().setActive(true);
        if (RemoteClient::instance().isActive()) {
            return true;
        }
    }
    // Named with what was tried and why it failed: a sudo rule that names
    // another file, no authentication agent, an unattended run.
    const QString reason = d->adminRightsRefused ? tr("This run does not ask for them.")
                                                 : RemoteClient::instance().startFailure();
    throw Error(reason.isEmpty() ? tr("Error while elevating access rights.")
                                 : tr("Error while elevating access rights. %1").arg(reason));
}

bool PackageManagerCorePrivate::gainAdminRightsIfNone()
{
    if (AdminAuthorization::hasAdminRights() || RemoteClient::instance().isActive()) {
        return false;
    }
    core->gainAdminRights();
    return true;
}

void PackageManagerCore::dropAdminRights()
{
    Q_ASSERT_X(isMainThread(), "dropAdminRights", "called from a thread other than the main thread");
    RemoteClient::instance().setActive(false);
}

void PackageManagerCore::refuseAdminRights()
{
    d->adminRightsRefused = true;
}

void PackageManagerCore::reset(const QHash<QString, QString> &params)
{
    d->completeUninstallation = false;
    d->needsHardRestart = false;
    d->status.storeRelease(Unfinished);
    d->installerBaseBinary.clear();
    d->initialize(params);
}

void PackageManagerCore::setGuiObject(QObject *gui)
{
    if (gui == d->guiObject) {
        return;
    }
    d->guiObject = gui;
    emit guiObjectChanged(gui);
}

QObject *PackageManagerCore::guiObject() const
{
    return d->guiObject;
}

ScriptEngine *PackageManagerCore::componentScriptEngine() const
{
    if (!d->componentScriptEngine) {
        d->componentScriptEngine = new ScriptEngine(const_cast<PackageManagerCore *>(this));
    }
    return d->componentScriptEngine;
}

ScriptEngine *PackageManagerCore::controlScriptEngine() const
{
    if (!d->controlScriptEngine) {
        d->controlScriptEngine = new ScriptEngine(const_cast<PackageManagerCore *>(this));
    }
    return d->controlScriptEngine;
}

bool PackageManagerCore::virtualComponentsVisible()
{
    return sVirtualComponentsVisible;
}

void PackageManagerCore::setVirtualComponentsVisible(bool visible)
{
    sVirtualComponentsVisible = visible;
}

QFont PackageManagerCore::virtualComponentsFont()
{
    QMutexLocker locker(globalVirtualComponentsFontMutex());
    if (!sVirtualComponentsFont) {
        sVirtualComponentsFont = new QFont;
    }
    return *sVirtualComponentsFont;
}

void PackageManagerCore::setVirtualComponentsFont(const QFont &font)
{
    QMutexLocker locker(globalVirtualComponentsFontMutex());
    if (sVirtualComponentsFont) {
        *sVirtualComponentsFont = font;
    } else {
        sVirtualComponentsFont = new QFont(font);
    }
}

bool PackageManagerCore::noForceInstallation()
{
    return sNoForceInstallation;
}

void PackageManagerCore::setNoForceInstallation(bool value)
{
    sNoForceInstallation = value;
}

bool PackageManagerCore::createLocalRepositoryFromBinary()
{
    return sCreateLocalRepositoryFromBinary;
}

void PackageManagerCore::setCreateLocalRepositoryFromBinary(bool create)
{
    sCreateLocalRepositoryFromBinary = create;
}

void PackageManagerCore::setDependsOnLocalInstallerBinary()
{
    d->localInstallerBinaryRequired = true;
}

bool PackageManagerCore::localInstallerBinaryUsed()
{
    return true;
}

QString PackageManagerCore::installerBinaryPath() const
{
    return QCoreApplication::applicationFilePath();
}

void PackageManagerCore::setInstallerBaseBinary(const QString &path)
{
    d->installerBaseBinary = path;
}

void PackageManagerCore::autoAcceptMessageBoxes()
{
    MessageBoxHandler::instance()->setDefaultAction(MessageBoxHandler::Accept);
}

void PackageManagerCore::autoRejectMessageBoxes()
{
    MessageBoxHandler::instance()->setDefaultAction(MessageBoxHandler::Reject);
}

void PackageManagerCore::setMessageBoxAutomaticAnswer(const QString &identifier, int button)
{
    MessageBoxHandler::instance()->setAutomaticAnswer(identifier, QMessageBox::StandardButton(button));
}

void PackageManagerCore::networkSettingsChanged()
{
    d->discardMetadata();
    if (isUpdater() || isPackageManager()) {
        bool gainedAdminRights = false;
        // Rights gained here go again on every way out, a failed write included.
        const auto dropGainedRights = qScopeGuard([&gainedAdminRights] {
            if (gainedAdminRights) {
                RemoteClient::instance().setActive(false);
            }
        });
        if (!PackageManagerCorePrivate::canWriteIn(d->targetDir())) {
            // Rights the run holds already stay for the rest of it.
            gainedAdminRights = !AdminAuthorization::hasAdminRights() && !RemoteClient::instance().isActive();
            gainAdminRights();
        }
        d->writeMaintenanceConfigFiles();
    }

    XoUpdater::FileDownloaderFactory::instance();
    XoUpdater::FileDownloaderFactory::setProxyFactory(proxyFactory());

    emit coreNetworkSettingsChanged();
}

PackageManagerProxyFactory *PackageManagerCore::proxyFactory() const
{
    if (d->proxyFactory) {
        return d->proxyFactory->clone();
    }
    return new PackageManagerProxyFactory(this);
}

void PackageManagerCore::setProxyFactory(PackageManagerProxyFactory *factory)
{
    d->proxyFactory.reset(factory);
    XoUpdater::FileDownloaderFactory::setProxyFactory(proxyFactory());
}

bool PackageManagerCore::isAnnouncingRunEnd() const
{
    return d->runEndAnnouncements > 0;
}

void PackageManagerCore::callAfterRunEndAnnounced(QObject *context, const std::function<void()> &callback)
{
    d->afterRunEndAnnounced.append(qMakePair(QPointer<QObject>(context), callback));
}

bool PackageManagerCore::needsHardRestart() const
{
    return d->needsHardRestart;
}

void PackageManagerCore::setNeedsHardRestart(bool needsHardRestart)
{
    d->needsHardRestart = needsHardRestart;
}

bool PackageManagerCore::changedInstallation() const
{
    return d->runSucceeded;
}

void PackageManagerCore::leaveTargetDirectoryAsItWas()
{
    d->targetLeftAsItWas = true;
}

void PackageManagerCore::setCompleteUninstallation(bool complete)
{
    d->completeUninstallation = complete;
}

QHash<QString, XoUpdater::PackageInfo> PackageManagerCore::localInstalledPackages()
{
    return d->localInstalledPackages();
}

QSet<QString> PackageManagerCore::localInstalledPackageNames()
{
    return d->localInstalledPackageNames();
}

void PackageManagerCore::writeMaintenanceConfigFiles()
{
    // A core that only looks keeps what the repositories changed for this
    // process: it holds no lock of the installation to write under.
    if (d->readOnlyAccess) {
        return;
    }
    d->writeMaintenanceConfigFiles();
}

} // namespace Vantle
