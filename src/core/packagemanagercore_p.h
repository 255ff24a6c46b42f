#pragma once

#include "core/packagemanagercore.h"
#include "foundation/packagemanagercoredata.h"
#include "metadata/application.h"
#include "metadata/configurationinterface.h"
#include "metadata/metadatajob.h"

#include <QAtomicInt>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>

#include <memory>

QT_BEGIN_NAMESPACE
class QNetworkProxy;
class QXmlStreamReader;
QT_END_NAMESPACE

namespace XoUpdater {
class UpdateOperation;
}

namespace Vantle {

// The updater application's key-value store in a core: keeps nothing, so
// nothing the application stores through it survives the process.
class DummyConfigurationInterface : public XoUpdater::ConfigurationInterface
{
public:
    ~DummyConfigurationInterface() override;
    QVariant value(const QString &key) const override;
    void setValue(const QString &key, const QVariant &value) override;
};

// The state of a PackageManagerCore, shared by the parts of the core
// subsystem. Main thread only, except status(), which is atomic.
class PackageManagerCorePrivate : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(PackageManagerCorePrivate)

public:
    // Recreates the stored operations from operations; does not take
    // ownership of core.
    PackageManagerCorePrivate(PackageManagerCore *core, qint64 marker, const QList<OperationBlob> &operations);
    ~PackageManagerCorePrivate() override;

    // Replaces the error text always; statusChanged only when status differs.
    void setStatus(int status, const QString &error = QString());
    bool statusCanceledOrFailed() const;

    bool isInstaller() const;
    bool isUninstaller() const;
    bool isUpdater() const;
    bool isPackageManager() const;
    bool isOfflineOnly() const;

    // Rebuilds the variable store from params (throws Vantle::Error when the
    // configuration cannot be read), reads the maintenance files back in a
    // maintenance tool, links the stored operations to the core, and points
    // the installed-packages record at the target directory.
    void initialize(const QHash<QString, QString> &params);

    // The INI file named by the configuration and network.xml in directory.
    // Missing or unreadable files change nothing.
    void readMaintenanceConfigFiles(const QString &directory);
    // Both files into targetDir(), readable and writable by their owner only.
    // Throws Vantle::Error when the INI file cannot be written; network.xml
    // is then left as it was.
    void writeMaintenanceConfigFiles();

    QString targetDir() const;
    QString configurationFileName() const;
    QString componentsXmlPath() const;

    QHash<QString, XoUpdater::PackageInfo> localInstalledPackages();

    // Compares the installed components with the components the stored
    // operations belong to; a mismatch is logged and reported in the box
    // "Corrupt_Installation_Error".
    void checkStoredOperations();

private Q_SLOTS:
    // Relay the metadata job's reports as the core's own signals.
    void infoMessage(XoJob *job, const QString &message);
    void infoProgress(XoJob *job, quint64 progress, quint64 total);

Q_SIGNALS:
    // Emitted by the runs; the core relays each as its own signal.
    void installationStarted();
    void installationFinished();
    void uninstallationStarted();
    void uninstallationFinished();

public:
    XoUpdater::Application updaterApplication;
    QAtomicInt status;
    QString error;
    bool needsHardRestart = false;
    bool testChecksum = false;
    bool completeUninstallation = false;
    bool needToWriteMaintenanceTool = false;
    PackageManagerCoreData data;
    QHash<QString, bool> sharedFlags;
    QString installerBaseBinary;
    // Performed by earlier processes; owned.
    QList<XoUpdater::UpdateOperation *> storedOperations;
    bool localInstallerBinaryRequired = false;
    PackageManagerCore *const core;
    qint64 marker;
    std::unique_ptr<PackageManagerProxyFactory> proxyFactory;
    // Belongs to the wizard.
    QObject *guiObject = nullptr;
    // Fetches the repositories' metadata; given this core by initialize().
    MetadataJob metadataJob;
    // Set by the core that prepared the privileged client; only that core
    // shuts it down again.
    bool remoteClientInitialized = false;
};

} // namespace Vantle
