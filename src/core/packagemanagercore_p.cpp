/*
 * Sets up and tears down the shared state of a package manager core, answers which mode it runs
 * in, and reads what is known of the installation. The constructor rebuilds the stored operations;
 * initialize() then fills the variable store and reads the installation, in that order, because
 * the reading needs the store's settings. Queries about installed packages go through
 * installedRecord(), which reports a read error through setStatus() instead of throwing, and the
 * loops over the records check that status as they go. checkStoredOperations() compares those
 * records with the components that the stored operations name.
 */
#include "core/packagemanagercore_p.h"
#include "core/componentselection.h"
#include "core/progresscoordinator.h"

#include "components/componentmodel.h"
#include "components/installercalculator.h"
#include "components/uninstallercalculator.h"

#include "foundation/errors.h"
#include "foundation/messageboxhandler.h"
#include "metadata/packagesinfo.h"
#include "metadata/updatefinder.h"
#include "metadata/updatesourcesinfo.h"
#include "network/filedownloaderfactory.h"
#include "network/packagemanagerproxyfactory.h"
#include "operations/keptasidejournal.h"
#include "operations/updateoperation.h"
#include "operations/updateoperationfactory.h"
#include "server/adminauthorization.h"
#include "server/remotefileengine.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QScopeGuard>
#include <QSettings>
#include <QUrl>

#include <algorithm>

#include <limits>

namespace Vantle {

DummyConfigurationInterface::~DummyConfigurationInterface() = default;

// An invalid QVariant for every key, so to a caller each setting looks as if it had not been set.
QVariant DummyConfigurationInterface::value(const QString &key) const
{
    Q_UNUSED(key)
    return QVariant();
}

void DummyConfigurationInterface::setValue(const QString &key, const QVariant &value)
{
    if (value.isNull()) {
        qDebug() << "DummyConfigurationInterface called with key:" << key << "and value:" << value;
    }
}

PackageManagerCorePrivate::PackageManagerCorePrivate(PackageManagerCore *core, qint64 marker,
                                                     const QList<OperationBlob> &operations)
    : updaterApplication(new DummyConfigurationInterface, nullptr)
    , status(PackageManagerCore::Unfinished)
    , core(core)
    , marker(marker)
    , remoteFileEngineHandler(std::make_unique<RemoteFileEngineHandler>())
    , selection(std::make_unique<ComponentSelection>(core))
{
    // One bad entry does not stop the loading: it is skipped with a warning, so storedOperations
    // may end up shorter than operations. The order of those that load is kept.
    for (const OperationBlob &blob : operations) {
        std::unique_ptr<XoUpdater::UpdateOperation> operation(
            XoUpdater::UpdateOperationFactory::instance().createInstance(blob.name));
        if (!operation) {
            qWarning("%s", qPrintable(QStringLiteral("Failed to load unknown operation %1").arg(blob.name)));
            continue;
        }
        // The unique_ptr still owns the operation here, so skipping it also deletes it.
        if (!operation->fromXml(blob.xml)) {
            qWarning() << "Failed to load XML for operation:" << blob.name;
            continue;
        }
        // From here the list owns the operation, and the destructor deletes it.
        storedOperations.append(operation.release());
    }

    connect(this, &PackageManagerCorePrivate::installationStarted, core, &PackageManagerCore::installationStarted);
    // A handler of a run's end (a component script's, too) may wait in an
    // event loop in which the wizard goes on; what would take its component
    // away waits for runEndAnnounced().
    const auto announceRunEnd = [this](void (PackageManagerCore::*signal)()) {
        // Counts nested announcements. When a handler waits in an event loop and a second end is
        // announced inside it, the count goes to 2; the inner guard brings it back to 1 and tells
        // nobody, and the outer one reaches 0 and tells the listeners.
        ++runEndAnnouncements;
        // A guard rather than code after the emit, so that the count also goes down when a handler
        // throws; a count left above 0 would keep the listeners waiting for good.
        const auto announced = qScopeGuard([this] {
            if (--runEndAnnouncements == 0) {
                for (const auto &listener : qAsConst(afterRunEndAnnounced)) {
                    // The QPointer is null once the listener has been destroyed; such an entry is
                    // skipped.
                    if (listener.first) {
                        // Queued, so the listener runs from its own event loop after this
                        // announcement has returned, not inside the guard.
                        QMetaObject::invokeMethod(listener.first, listener.second, Qt::QueuedConnection);
                    }
                }
            }
        });
        // The plain name would mean the constructor's parameter, which this lambda does not
        // capture; the member outlives the constructor.
        emit(this->core->*signal)();
    };
    // The lambda is copied into the connection, as the local one is gone when the signal comes.
    // With core as context, the connection ends with either object.
    connect(this, &PackageManagerCorePrivate::installationFinished, core,
            [announceRunEnd] { announceRunEnd(&PackageManagerCore::installationFinished); });
    connect(this, &PackageManagerCorePrivate::uninstallationStarted, core,
            &PackageManagerCore::uninstallationStarted);
    connect(this, &PackageManagerCorePrivate::uninstallationFinished, core,
            [announceRunEnd] { announceRunEnd(&PackageManagerCore::uninstallationFinished); });
}

PackageManagerCorePrivate::~PackageManagerCorePrivate()
{
    delete updateFinder;
    updateFinder = nullptr;
    // Children of the core, but they go with the state they show.
    selection->deleteModels();
    // The three lists are deleted one after the other, so an operation may be in only one of them:
    // moving it means taking it out of the old list, or it would be deleted twice. Null entries do
    // no harm to qDeleteAll().
    qDeleteAll(ownedOperations);
    ownedOperations.clear();
    qDeleteAll(storedOperations);
    storedOperations.clear();
    qDeleteAll(performedOperations);
    performedOperations.clear();
}

void PackageManagerCorePrivate::setStatus(int newStatus, const QString &errorText)
{
    // Done before the comparison below, so a call without a text clears the old one even when the
    // status stays. Setting Failure twice with two texts keeps the second text but emits
    // statusChanged once.
    error = errorText;
    if (!errorText.isEmpty()) {
        qDebug() << errorText;
    }
    if (status.loadAcquire() == newStatus) {
        return;
    }
    // Stored before the signal, so that a slot asking for the status gets the new one. The release
    // store pairs with the acquire loads of readers on other threads.
    status.storeRelease(newStatus);
    emit core->statusChanged(PackageManagerCore::Status(newStatus));
}

bool PackageManagerCorePrivate::statusCanceledOrFailed() const
{
    // Loaded once, so that both comparisons judge the same value even if another thread changes it
    // in between.
    const int current = status.loadAcquire();
    return current == PackageManagerCore::Canceled || current == PackageManagerCore::Failure;
}

bool PackageManagerCorePrivate::isInstaller() const
{
    // The mode is not kept apart from marker: each of the four tests compares it afresh, so a new
    // marker changes the mode at once. With a marker that matches none of them, all four answer
    // false.
    return marker == PackageManagerCore::InstallerMarker;
}

bool PackageManagerCorePrivate::isUninstaller() const
{
    return marker == PackageManagerCore::UninstallerMarker;
}

bool PackageManagerCorePrivate::isUpdater() const
{
    return marker == PackageManagerCore::UpdaterMarker;
}

bool PackageManagerCorePrivate::isPackageManager() const
{
    return marker == PackageManagerCore::PackageManagerMarker;
}

bool PackageManagerCorePrivate::isOfflineOnly() const
{
    if (!isInstaller()) {
        return false;
    }
    // Read on every call: the resource may be registered at run time. The
    // installer data brings it among its meta resources, which start-up
    // registers under ":/metadata"; a compiled-in one comes first.
    QString path = QStringLiteral(":/config/config-internal.ini");
    if (!QFile::exists(path)) {
        path = QStringLiteral(":/metadata/config/config-internal.ini");
    }
    // A file that does not exist reads as empty settings, so without either resource the answer is
    // the default, false.
    QSettings internal(path, QSettings::IniFormat);
    return internal.value(QStringLiteral("offlineOnly"), false).toBool();
}

QString PackageManagerCorePrivate::targetDir() const
{
    return core->value(QStringLiteral("TargetDir"));
}

QString PackageManagerCorePrivate::configurationFileName() const
{
    return core->value(QStringLiteral("TargetConfigurationFile"), QStringLiteral("components.xml"));
}

QString PackageManagerCorePrivate::componentsXmlPath() const
{
    // With the target "/opt/x/../tool" and the default name this gives "/opt/tool/components.xml".
    // An absolute file name is taken as it is, without the target, and an empty target resolves
    // against the current working directory.
    return QDir::toNativeSeparators(QDir(QDir::cleanPath(targetDir())).absoluteFilePath(configurationFileName()));
}

void PackageManagerCorePrivate::initialize(const QHash<QString, QString> &params)
{
    initializeData(params);
    readInstallation();
}

void PackageManagerCorePrivate::initializeData(const QHash<QString, QString> &params)
{
    // Built before it replaces the store, so that a configuration that cannot
    // be read leaves the old one in place.
    PackageManagerCoreData newData(params);
    data = newData;
    selection->forgetResolution();
}

void PackageManagerCorePrivate::recoverStoppedRun()
{
    // Beside the data file of the tool that runs, as the files read next:
    // the folder that holds its bundle.
    const QString folder = QDir::cleanPath(QCoreApplication::applicationDirPath() + QLatin1String("/../../.."));
    // The name comes from the settings, so initializeData() must have run before.
    const QString journal =
        KeptAsideJournal::pathBeside(folder + QLatin1Char('/') + data.settings().maintenanceToolName()
                                     + QLatin1String(".dat"));
    const QFileInfo found(journal);
    // exists() follows links and is false for one whose target is gone. The second test sends such
    // a link on to recover() instead of treating it as no journal.
    if (!found.exists() && !found.isSymLink()) {
        return;
    }
    // A run with administrator rights kept its files aside where only they
    // may move them back.
    bool gained = false;
    // Rights are asked for only when the journal is a regular file in a folder this process cannot
    // write to and it holds no rights yet.
    if (found.isFile() && !QFileInfo(found.absolutePath()).isWritable() && !AdminAuthorization::hasAdminRights()) {
        try {
            gained = gainAdminRightsIfNone();
        } catch (const Error &error) {
            // Not the end of the attempt: recover() below still runs with the rights the process
            // has, and reports what stays pending.
            qWarning().noquote() << QStringLiteral("Cannot put back what a stopped run kept aside in %1: %2")
                                        .arg(found.absolutePath(), error.message());
        }
    }
    const KeptAsideJournal::Recovery recovery = KeptAsideJournal::recover(journal);
    if (recovery.pending) {
        // Said at the start, not only once a run is refused: what stands in
        // the way, and what to do.
        qWarning().noquote() << QStringLiteral("The journal %1 of an earlier run is not carried out: %2")
                                    .arg(journal, recovery.reason);
    }
    // Only rights gained by this call are dropped; those held before stay with their holder.
    if (gained) {
        core->dropAdminRights();
    }
}

void PackageManagerCorePrivate::readInstallation()
{
    if (!isInstaller()) {
        // The executable inside a maintenance tool's bundle: three levels up
        // is the directory that holds the bundle, the target directory.
        readMaintenanceConfigFiles(QCoreApplication::applicationDirPath() + QLatin1String("/../../.."));
    }

    // Operations rebuilt from XML do not know their core yet; they get it here, before anything
    // runs them.
    for (XoUpdater::UpdateOperation *operation : qAsConst(storedOperations)) {
        operation->setValue(QStringLiteral("installer"), QVariant::fromValue(core));
    }

    updaterApplication.updateSourcesInfo()->setFileName(QString());
    XoUpdater::PackagesInfo *packages = updaterApplication.packagesInfo();
    packages->setFileName(componentsXmlPath());
    // Asked after the file name is set, so that a maintenance tool keeps the name and version its
    // record holds and gets these defaults only where the record has none. An installer overrides
    // both.
    if (isInstaller() || packages->applicationName().isEmpty()) {
        packages->setApplicationName(data.settings().applicationName());
    }
    if (isInstaller() || packages->applicationVersion().isEmpty()) {
        packages->setApplicationVersion(QStringLiteral("1.0.0"));
    }

    if (isInstaller()) {
        const QString name = data.settings().applicationName();
        updaterApplication.addUpdateSource(name, name, QString(), QUrl(QStringLiteral("resource://metadata/")), 0);
        updaterApplication.updateSourcesInfo()->setModified(false);
    }

    // Each run starts the progress afresh; initialised again, the core keeps
    // one connection each.
    ProgressCoordinator *coordinator = ProgressCoordinator::instance();
    disconnect(this, &PackageManagerCorePrivate::installationStarted, coordinator, &ProgressCoordinator::reset);
    disconnect(this, &PackageManagerCorePrivate::uninstallationStarted, coordinator, &ProgressCoordinator::reset);
    connect(this, &PackageManagerCorePrivate::installationStarted, coordinator, &ProgressCoordinator::reset);
    connect(this, &PackageManagerCorePrivate::uninstallationStarted, coordinator, &ProgressCoordinator::reset);

    // Drops every connection from the job to this object, so that a repeated initialisation does
    // not relay each report twice.
    metadataJob.disconnect(this);
    // The job is a member and goes with this object; deleting itself when finished would free
    // memory that was never allocated on its own.
    metadataJob.setAutoDelete(false);
    metadataJob.setCore(core);
    connect(&metadataJob, &XoJob::infoMessage, this, &PackageManagerCorePrivate::infoMessage);
    connect(&metadataJob, &XoJob::progress, this, &PackageManagerCorePrivate::infoProgress);

    XoUpdater::FileDownloaderFactory::instance();
    XoUpdater::FileDownloaderFactory::setProxyFactory(core->proxyFactory());
}

void PackageManagerCorePrivate::infoMessage(XoJob *job, const QString &message)
{
    Q_UNUSED(job)
    emit core->metaJobInfoMessage(message);
}

// The amount is relayed as an int: 3000000000 goes out as 2147483647.
void PackageManagerCorePrivate::infoProgress(XoJob *job, quint64 progress, quint64 total)
{
    Q_UNUSED(job)
    Q_UNUSED(total)
    // Clamped: the low 32 bits of a large amount would be a wrong value.
    emit core->metaJobProgress(int(qMin<quint64>(progress, quint64(std::numeric_limits<int>::max()))));
}

XoUpdater::PackagesInfo *PackageManagerCorePrivate::installedRecord()
{
    if (isInstaller()) {
        return nullptr;
    }

    // The record of the target directory as it is now: "TargetDir" may have
    // been set since the record was named.
    XoUpdater::PackagesInfo *packages = updaterApplication.packagesInfo();
    // The file is named again only when the record is not valid or the target has moved; otherwise
    // the record already loaded is used.
    if (!packages->isValid() || packages->fileName() != componentsXmlPath()) {
        packages->setFileName(componentsXmlPath());
        if (packages->applicationName().isEmpty()) {
            packages->setApplicationName(data.settings().applicationName());
        }
        if (packages->applicationVersion().isEmpty()) {
            packages->setApplicationVersion(QStringLiteral("1.0.0"));
        }
    }

    // A failed read sets Failure but still returns the record, not null. Null means only that this
    // is an installer, so callers must look at the status as well.
    if (packages->error() != XoUpdater::PackagesInfo::NoError) {
        setStatus(PackageManagerCore::Failure,
                  PackageManagerCore::tr("Failure to read packages from: %1.").arg(componentsXmlPath()));
    }
    return packages;
}

QHash<QString, XoUpdater::PackageInfo> PackageManagerCorePrivate::localInstalledPackages()
{
    QHash<QString, XoUpdater::PackageInfo> installed;
    XoUpdater::PackagesInfo *packages = installedRecord();
    if (!packages) {
        return installed;
    }
    const QVector<XoUpdater::PackageInfo> records = packages->packageInfos();
    for (const XoUpdater::PackageInfo &record : records) {
        // Also covers a failure just set by installedRecord(): the loop then ends at its first
        // record and the result is empty. After a cancel midway the result holds only the records
        // read so far.
        if (statusCanceledOrFailed()) {
            break;
        }
        // Keyed by name: of two records with the same name the later one stays.
        installed.insert(record.name, record);
    }
    return installed;
}

bool PackageManagerCorePrivate::readRecordNames(QSet<QString> &partial)
{
    XoUpdater::PackagesInfo *packages = installedRecord();
    if (!packages) {
        return false;
    }
    // A selection reads the names at every change of a check state: the same
    // record gives the same names.
    if (recordNamesRead && recordNamesRevision == packages->revision() && !statusCanceledOrFailed()) {
        // With the status at Canceled or Failure the kept names are passed over, so that the loop
        // below cuts the result short just as localInstalledPackages() does.
        return true;
    }
    const QVector<XoUpdater::PackageInfo> records = packages->packageInfos();
    QSet<QString> names;
    names.reserve(records.size());
    for (const XoUpdater::PackageInfo &record : records) {
        if (statusCanceledOrFailed()) {
            // The names read so far go to the caller only. The kept set and its revision stay
            // untouched, so an incomplete set is not later taken for the whole record.
            partial = names;
            return false;
        }
        names.insert(record.name);
    }
    // The flag, the revision and the names change together, and only after the loop has gone
    // through the whole record.
    recordNamesRead = true;
    recordNamesRevision = packages->revision();
    recordNames = names;
    return true;
}

QSet<QString> PackageManagerCorePrivate::localInstalledPackageNames()
{
    QSet<QString> partial;
    // The call comes first and fills partial, which is empty for an installer.
    return readRecordNames(partial) ? recordNames : partial;
}

void PackageManagerCorePrivate::checkStoredOperations()
{
    const QHash<QString, XoUpdater::PackageInfo> installed = localInstalledPackages();
    QSet<QString> installedNames;
    for (auto it = installed.cbegin(); it != installed.cend(); ++it) {
        installedNames.insert(it.key());
    }

    QSet<QString> operationNames;
    for (const XoUpdater::UpdateOperation *operation : qAsConst(storedOperations)) {
        const QVariantMap values = operation->values();
        const auto component = values.constFind(QStringLiteral("component"));
        // An operation without this value belongs to no component and is left out; counted, it
        // would show up as orphaned.
        if (component != values.cend()) {
            operationNames.insert(component.value().toString());
        }
    }

    // subtract() changes the set it is called on, hence the copies. With packages A and B
    // installed and operations for B and C, missing is A and orphaned is C.
    const QSet<QString> missing = QSet<QString>(installedNames).subtract(operationNames);
    const QSet<QString> orphaned = QSet<QString>(operationNames).subtract(installedNames);
    if (missing.isEmpty() && orphaned.isEmpty()) {
        qDebug() << "Operations sanity check succeeded.";
        return;
    }

    // A mismatch throws nothing and leaves the status alone: beyond the log and the box, this flag
    // is what tells the rest of the core.
    storedOperationsMatch = false;
    qCritical() << "Operations missing for installed packages" << missing.values();
    qCritical() << "Orphaned operations" << orphaned.values();
    MessageBoxHandler::critical(
        MessageBoxHandler::currentBestSuitParent(), QStringLiteral("Corrupt_Installation_Error"),
        QCoreApplication::translate("Vantle", "Corrupt installation"),
        QCoreApplication::translate("Vantle",
                                    "Your installation seems to be corrupted. Please consider re-installing from "
                                    "scratch."),
        QMessageBox::Ok);
}

} // namespace Vantle
