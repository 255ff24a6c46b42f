#include "app/updatechecker.h"

#include "app/init.h"
#include "components/component.h"
#include "core/packagemanagercore.h"
#include "data/binaryformatenginehandler.h"
#include "data/resourcecollectionmanager.h"
#include "foundation/runtemporaryfolders.h"
#include "foundation/logging.h"
#include "foundation/settings.h"
#include "foundation/xorunoncechecker.h"
#include "network/filedownloaderfactory.h"
#include "network/packagemanagerproxyfactory.h"

#include <QDomDocument>
#include <QRandomGenerator>

#include <cstdio>

namespace {

// The privileged client's key: never the well-known debug key, though this
// road never starts a server.
QString randomKey()
{
    QByteArray bytes(24, Qt::Uninitialized);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(bytes.data()), bytes.size() / 4);
    return QString::fromLatin1(bytes.toHex());
}

} // namespace

UpdateChecker::UpdateChecker(int &argc, char **argv)
    : SDKApp<QCoreApplication>(argc, argv)
{
    Vantle::init();
}

int UpdateChecker::check(bool useSystemProxy)
{
    // Standard output carries the document alone, and nothing on a failure.
    Vantle::setLogLinesOnStandardError(true);

    // Its own lock: a check may run while the maintenance tool's wizard is open.
    QString lockReason;
    const QString lockPath = XoRunOnceChecker::lockFilePath(QStringLiteral("lockmyApp15021976.lock"), &lockReason);
    if (lockPath.isEmpty()) {
        qWarning().noquote() << lockReason;
    }
    XoRunOnceChecker runCheck(lockPath);
    // Without a lock, the process list alone tells.
    if ((lockPath.isEmpty() || runCheck.isRunning(XoRunOnceChecker::LockFile))
        && runCheck.isRunning(XoRunOnceChecker::ProcessList)) {
        throw Vantle::Error(tr("An instance is already checking for updates."));
    }

    Vantle::removeEndedRunsTemporaryFolders();

    // Open until the check ends: the resources read from it in place.
    QFile data;
    QList<Vantle::OperationBlob> operations;
    Vantle::ResourceCollectionManager manager;
    qint64 marker = 0;
    readInstallerData(&data, &operations, &manager, &marker);
    if (marker == Vantle::InstallerMarker) {
        throw Vantle::Error(tr("Installers cannot check for updates."));
    }

    registerMetaResources(manager.collectionByName(QByteArrayLiteral("QResources")));

    // Only looks: a run of the tool that a killed process left unfinished
    // is the tool's to carry out, under its own lock, and nothing here asks
    // for administrator rights.
    Vantle::PackageManagerCore core(Vantle::PackageManagerCore::UpdaterMarker, operations, QString(), randomKey(),
                                    Vantle::Protocol::Production, Vantle::PackageManagerCore::Access::ReadOnly);
    Vantle::PackageManagerCore::setVirtualComponentsVisible(true);
    Vantle::BinaryFormatEngineHandler::instance()->registerResources(manager.collections());
    if (useSystemProxy) {
        core.settings().setProxyTypeForThisRun(Vantle::Settings::SystemProxy);
        XoUpdater::FileDownloaderFactory::setProxyFactory(core.proxyFactory());
    }

    if (!core.fetchRemotePackagesTree()) {
        throw Vantle::Error(core.error());
    }
    const QList<Vantle::Component *> components = core.components(Vantle::PackageManagerCore::RootComponents);
    if (components.isEmpty()) {
        throw Vantle::Error(tr("There are currently no updates available."));
    }

    QDomDocument document;
    QDomElement root = document.createElement(QStringLiteral("updates"));
    document.appendChild(root);
    for (const Vantle::Component *component : components) {
        QDomElement update = document.createElement(QStringLiteral("update"));
        update.setAttribute(QStringLiteral("name"), component->value(QStringLiteral("DisplayName")));
        update.setAttribute(QStringLiteral("version"), component->value(QStringLiteral("Version")));
        update.setAttribute(QStringLiteral("size"), component->value(QStringLiteral("UncompressedSize")));
        root.appendChild(update);
    }
    const QByteArray text = document.toString(4).toLocal8Bit() + '\n';
    if (std::fwrite(text.constData(), 1, size_t(text.size()), stdout) != size_t(text.size()) ||
        std::fflush(stdout) != 0) {
        throw Vantle::Error(tr("Could not write the updates to standard output."));
    }
    return 0;
}
