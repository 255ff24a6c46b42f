// The repository metadata the component trees are built from: the metadata
// job's folders, the update sources made of them, the search over those
// sources, and the clearing of the component lists every build starts with.

#include "core/packagemanagercore_p.h"
#include "core/componentselection.h"

#include "components/component.h"
#include "components/componentmodel.h"
#include "components/installercalculator.h"
#include "components/uninstallercalculator.h"
#include "components/scriptengine.h"
#include "data/binaryformatenginehandler.h"
#include "data/fileio.h"
#include "foundation/errors.h"
#include "metadata/updatefinder.h"
#include "metadata/updatesourcesinfo.h"

#include <QDebug>
#include <QDomDocument>
#include <QFile>
#include <QSet>
#include <QUrl>

#include <algorithm>

#include <sys/stat.h>

namespace Vantle {

bool PackageManagerCorePrivate::fetchMetaInformationFromRepositories()
{
    if (metadataFetched) {
        return true;
    }
    updatesFetched = false;
    metadataFetched = false;
    updateSourcesAdded = false;

    try {
        metadataJob.start();
        metadataJob.waitForFinished();
    } catch (const Error &error) {
        setStatus(PackageManagerCore::Failure,
                  PackageManagerCore::tr("Could not retrieve meta information: %1").arg(error.message()));
        return false;
    }

    // Each once per fetch. A fetch that goes on with the other repositories
    // says it where the run is watched; one that fails names them all in its
    // error, which whoever reports the failure shows, so here they go to the
    // log alone.
    const QList<UnreadableRepository> unreadable = metadataJob.unreadableRepositories();
    for (const UnreadableRepository &entry : unreadable) {
        const QString address = entry.repository.url().toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery);
        QString line = MetadataJob::describe({entry});
        if (MetadataJob::shownName(entry.repository) != address) {
            line += QStringLiteral(" (%1)").arg(address);
        }
        if (metadataJob.error() == XoJob::NoError) {
            qWarning().noquote() << line;
        } else {
            qDebug().noquote() << line;
        }
    }

    if (metadataJob.error() != XoJob::NoError) {
        QString error = metadataJob.errorString();
        // A user's tool of an installation of root's goes without the
        // passwords, which are root's: the refusal says so.
        const QString refused = MetadataJob::tr("Authentication failed.");
        const bool refusedForLackOfSecrets = maintenanceSecretsUnread
            && std::any_of(unreadable.cbegin(), unreadable.cend(), [&refused](const UnreadableRepository &entry) {
                   return entry.reason == refused && entry.repository.password().isEmpty();
               });
        if (refusedForLackOfSecrets) {
            struct stat status;
            const bool roots = ::stat(QFile::encodeName(maintenanceSecretsPath).constData(), &status) == 0
                && status.st_uid == 0;
            error += QLatin1Char(' ')
                + (roots ? PackageManagerCore::tr("The user names and passwords of the installation's repositories "
                                                  "are in %1, which only root may read.")
                         : PackageManagerCore::tr("The user names and passwords of the installation's repositories "
                                                  "are in %1, which this user may not read."))
                      .arg(maintenanceSecretsPath);
        }
        setStatus(PackageManagerCore::Failure, error);
        return false;
    }
    metadataFetched = true;
    return true;
}

void PackageManagerCorePrivate::discardMetadata()
{
    metadataJob.cancel();
    updatesFetched = false;
    metadataFetched = false;
    updateSourcesAdded = false;
}

bool PackageManagerCorePrivate::addUpdateResourcesFromRepositories(bool readChecksum)
{
    if (updateSourcesAdded) {
        return true;
    }

    const QList<Metadata> records = metadataJob.metadata();
    if (records.isEmpty()) {
        // An installer without repositories keeps the source of its own
        // descriptions that initialisation added.
        updateSourcesAdded = true;
        return true;
    }

    updaterApplication.updateSourcesInfo()->refresh();
    const QString applicationName = data.settings().applicationName();
    if (isInstaller()) {
        updaterApplication.addUpdateSource(applicationName, applicationName, QString(),
                                           QUrl(QStringLiteral("resource://metadata/")), 0);
        updaterApplication.updateSourcesInfo()->setModified(false);
    }

    updatesFetched = false;
    updateSourcesAdded = false;
    checksumByDirectory.clear();

    for (const Metadata &record : records) {
        if (statusCanceledOrFailed()) {
            return false;
        }
        if (record.directory.isEmpty()) {
            continue;
        }

        if (readChecksum) {
            // Read by the metadata job from the description it parsed.
            checksumByDirectory.insert(record.directory, record.checksumsRequired);
        }

        updaterApplication.addUpdateSource(applicationName, applicationName, QString(),
                                           QUrl::fromLocalFile(record.directory), 1, record.description);
    }
    // Each description now lives with its source until the search takes it.
    metadataJob.releaseDescriptions();
    updaterApplication.updateSourcesInfo()->setModified(false);

    if (updaterApplication.updateSourcesInfo()->updateSourceInfoCount() == 0) {
        setStatus(PackageManagerCore::Failure,
                  PackageManagerCore::tr("Could not find any update source information."));
        return false;
    }
    updateSourcesAdded = true;
    return true;
}

bool PackageManagerCorePrivate::checksumRequired(const QString &directory) const
{
    return checksumByDirectory.value(directory, false);
}

QList<XoUpdater::Update *> PackageManagerCorePrivate::remotePackages()
{
    if (updatesFetched && updateFinder) {
        return updateFinder->updates();
    }
    updatesFetched = false;
    delete updateFinder;
    updateFinder = new XoUpdater::UpdateFinder(&updaterApplication);
    updateFinder->setAutoDelete(false);
    // The other packages of the descriptions have no metadata here.
    if (metadataJob.fetchesForUpdates()) {
        updateFinder->setPackageNames(metadataJob.fetchedPackages());
    }
    updateFinder->run();

    const QList<XoUpdater::Update *> updates = updateFinder->updates();
    if (updates.isEmpty() && updateFinder->passedOver() > 0) {
        // Packages there are, only none that the installation has or an
        // update of it brings.
        updatesFetched = true;
        return updates;
    }
    if (updates.isEmpty()) {
        // The finder reports only what failed; a search that simply found
        // nothing (every repository empty or made for another application)
        // names what it looked for instead of an empty reason.
        QString reason = updateFinder->errorString();
        if (reason.isEmpty()) {
            reason = PackageManagerCore::tr("no repository offers packages for the application \"%1\"")
                         .arg(updaterApplication.applicationName());
        }
        setStatus(PackageManagerCore::Failure,
                  PackageManagerCore::tr("Could not retrieve remote tree: %1.").arg(reason));
        return updates;
    }
    updatesFetched = true;
    return updates;
}

QHash<QString, QPair<Component *, Component *>> &PackageManagerCorePrivate::componentsToReplace()
{
    return isUpdater() ? componentsToReplaceUpdaterMode : componentsToReplaceAllMode;
}

QList<Component *> &PackageManagerCorePrivate::replacementDependencyComponents()
{
    return isUpdater() ? updaterDependencyReplacements : rootDependencyReplacements;
}

void PackageManagerCorePrivate::clearAllComponentLists()
{
    QList<Component *> doomed = rootComponents;
    for (const QPair<Component *, Component *> &replacement : qAsConst(componentsToReplaceAllMode)) {
        doomed.append(replacement.second);
    }

    rootComponents.clear();
    rootDependencyReplacements.clear();
    componentsToReplaceAllMode.clear();
    // The resolution, the calculators and the stored check states name the
    // components that go.
    selection->forget();
    selection->treeChanged();

    // A build that ends early announces no new tree: the model must not keep
    // pointing at what goes now.
    selection->emptyModel(false);
    // Roots take their descendants with them.
    qDeleteAll(doomed);
    cleanUpComponentEnvironment();
}

void PackageManagerCorePrivate::clearUpdaterComponentLists()
{
    // A replaced installed component is also an updater dependency: once.
    QList<Component *> doomed;
    QSet<Component *> seen;
    const QList<Component *> listed = updaterComponents + updaterComponentsDeps;
    for (Component *component : listed) {
        if (!seen.contains(component)) {
            seen.insert(component);
            doomed.append(component);
        }
    }
    for (const QPair<Component *, Component *> &replacement : qAsConst(componentsToReplaceUpdaterMode)) {
        if (seen.contains(replacement.second)) {
            qWarning() << "a replacement was already in the list - is that correct?";
            continue;
        }
        seen.insert(replacement.second);
        doomed.append(replacement.second);
    }

    updaterComponents.clear();
    updaterComponentsDeps.clear();
    updaterDependencyReplacements.clear();
    componentsToReplaceUpdaterMode.clear();
    selection->forget();
    selection->treeChanged();

    selection->emptyModel(true);
    qDeleteAll(doomed);
    cleanUpComponentEnvironment();
}

void PackageManagerCorePrivate::cleanUpComponentEnvironment()
{
    // Archives that earlier runs downloaded are fetched again when needed;
    // an installer's collections are its own data and stay.
    if (isUpdater() || isPackageManager()) {
        BinaryFormatEngineHandler::instance()->clear();
    }
    // Later, not now: a tree is built again also from inside one of this
    // engine's own functions (a signal handler that performs an operation
    // waits for it in a nested event loop, where a restart may come), and
    // an engine deleted under its running script crashes on return.
    if (componentScriptEngine) {
        componentScriptEngine->deleteLater();
        componentScriptEngine = nullptr;
    }
}

} // namespace Vantle
