// The core's component lists: the package manager's tree of installed
// components, the tree from the repositories and the updater's list.

#include "core/packagemanagercore.h"
#include "core/packagemanagercore_p.h"
#include "core/componentselection.h"
#include "core/componentreference.h"

#include "components/component.h"
#include "components/componentchecker.h"
#include "components/installercalculator.h"
#include "foundation/errors.h"
#include "foundation/logging.h"
#include "foundation/messageboxhandler.h"
#include "foundation/utils.h"
#include "metadata/compareversion.h"
#include "metadata/packagesinfo.h"
#include "metadata/update.h"

#include <QDate>
#include <QDebug>
#include <QSet>

#include <algorithm>
#include <functional>
#include <memory>

namespace Vantle {

namespace {

const QString DisplayVersion = QStringLiteral("DisplayVersion");
// The key for the version on offer: fetchRemotePackagesTree() hands it to updateDisplayVersions(),
// whereas fetchLocalPackagesTree() hands over DisplayVersion. Installed components get a
// DisplayVersion from either call.
const QString RemoteDisplayVersion = QStringLiteral("RemoteDisplayVersion");

// Empty parts are skipped, so a missing or empty value gives an empty list and not a list with one
// empty name. Callers can loop over the result or test isEmpty() without a special case.
QStringList splitList(const QVariant &value)
{
    return value.toString().split(commaRegExp(), Qt::SkipEmptyParts);
}

// A missing date is earlier than every date.
bool isEarlier(const QDate &date, const QDate &other)
{
    // A missing date against a valid one gives true; a valid one against a missing one gives
    // false, and so do two missing dates. Two equal dates are not earlier than each other either.
    if (!date.isValid()) {
        return other.isValid();
    }
    return other.isValid() && date < other;
}

// Lower case makes "True" and "true" the same for the comparisons of the callers, and a package
// without the value counts as "false".
QString essentialValue(const XoUpdater::Update *package)
{
    return package->data(QStringLiteral("Essential"), QStringLiteral("false")).toString().toLower();
}

void logDuplicate(const QString &name)
{
    qCritical("Could not register component! Component with identifier %s already registered.", qPrintable(name));
}

// Takes out of judged every component that a dependency entry of its own
// leaves unmet: no component of judged or others has the name and a
// version the entry accepts. One such package of a repository would
// otherwise fail the proof of the whole tree, and with it every package of
// every repository. What depended on a component taken out is judged again.
// substitute gives, for a name taken out, the installed package in its
// place (put into others, unjudged: the installation has it) or null;
// others may be judged itself. Each component
// taken out is deleted (after its entry in replacesByComponent), and named
// in a warning.
void leaveOutUnresolvable(QHash<QString, Component *> &judged, QHash<QString, Component *> &others,
                          QHash<Component *, QStringList> &replacesByComponent,
                          const std::function<Component *(const QString &)> &substitute)
{
    // Gives the first dependency entry that nothing meets, or an empty string when all are met.
    // Names are looked up in judged first, so an update is preferred to an installed component of
    // the same name in others. If the one found has the wrong version, the entry is unmet.
    const auto unmetEntry = [&judged, &others](const Component *component) {
        const QStringList entries = component->dependencies();
        for (const QString &entry : entries) {
            const QPair<QString, QString> reference = splitComponentReference(entry);
            const Component *target = judged.value(reference.first);
            if (!target) {
                target = others.value(reference.first);
            }
            if (!target || !componentMatchesReference(target, reference.first, reference.second)) {
                return entry;
            }
        }
        return QString();
    };
    // By name: which package is named first must not depend on the hash's
    // order.
    QStringList queue = judged.keys();
    std::sort(queue.begin(), queue.end());
    // Maps a name to the components that depend on it, so that taking one out leads to exactly
    // those that have to be judged again. A component may appear twice under a name; judging it
    // once more does no harm.
    QHash<QString, QStringList> dependants;
    for (const QString &name : qAsConst(queue)) {
        const QStringList entries = judged.value(name)->dependencies();
        for (const QString &entry : entries) {
            dependants[splitComponentReference(entry).first].append(name);
        }
    }
    // Remembers the components that substitute supplied. Where judged and others are one and the
    // same hash, such a component turns up in judged under the old name, and without this set it
    // would be judged and could be taken out itself.
    QSet<const Component *> installed;
    // The queue grows while the loop runs, which an index allows and an iterator would not. The
    // loop ends because names are added only when a component is taken out, and a substitute is
    // never taken out.
    for (int i = 0; i < queue.size(); ++i) {
        const QString name = queue.at(i);
        Component *component = judged.value(name);
        if (!component || installed.contains(component)) {
            continue;
        }
        // If B needs "C->=2.0" and there is only C 1.0, B goes here. A, which needs B, is then
        // queued again and goes as well unless an installed B meets its entry.
        const QString entry = unmetEntry(component);
        if (entry.isEmpty()) {
            continue;
        }
        // Both hashes must lose the component before it is deleted, or they would keep a dangling
        // pointer: judged as its value and replacesByComponent as its key.
        judged.remove(name);
        replacesByComponent.remove(component);
        delete component;
        Component *local = substitute(name);
        if (local) {
            installed.insert(local);
            others.insert(name, local);
            qWarning().noquote() << PackageManagerCore::tr(
                                        "The package %1 is left out: no package of the repositories meets its "
                                        "dependency '%2'. The installed version %3 stays.")
                                        .arg(name, entry, local->value(QStringLiteral("Version")));
        } else {
            qWarning().noquote() << PackageManagerCore::tr(
                                        "The package %1 is left out: no package of the repositories meets its "
                                        "dependency '%2'.")
                                        .arg(name, entry);
        }
        // The dependants are judged again even if the installed package took the place, since its
        // version may not be one they accept. Names already taken out are skipped when their turn
        // comes.
        queue.append(dependants.value(name));
    }
}

} // namespace

bool PackageManagerCore::fetchLocalPackagesTree()
{
    d->setStatus(Running);
    if (!isPackageManager()) {
        d->setStatus(Failure, tr("Application not running in Package Manager mode!"));
        return false;
    }

    const QHash<QString, XoUpdater::PackageInfo> installed = localInstalledPackages();
    if (installed.isEmpty()) {
        // Reading the record may already have failed with a text of its own. That text is kept;
        // the general one is set only if there was no failure.
        if (status() != Failure) {
            d->setStatus(Failure, tr("No installed packages found."));
        }
        return false;
    }

    // The start signal goes out while the old lists are still in place, so listeners can let go of
    // the components before the lists are cleared.
    emit startAllComponentsReset();
    d->clearAllComponentLists();

    QHash<QString, Component *> components;
    for (auto it = installed.cbegin(); it != installed.cend(); ++it) {
        auto component = std::make_unique<Component>(this);
        component->loadDataFromPackage(it.value());
        const QString name = component->name();
        // A duplicate stays with the unique_ptr and is deleted by the continue. Only a component
        // that enters the hash is released to it.
        if (components.contains(name)) {
            logDuplicate(name);
            continue;
        }
        components.insert(name, component.release());
    }

    // The tree is built without loading scripts. If this fails, the failure has already been
    // reported and nothing is left to clean up here.
    if (!d->buildComponentTree(components, false)) {
        return false;
    }
    // The display versions are set before the finish signal, so whoever fills a view from that
    // signal finds them in the components.
    updateDisplayVersions(DisplayVersion);
    emit finishAllComponentsReset(d->rootComponents);
    d->setStatus(Success);
    return true;
}

// Reads the installed packages, gets the metadata that suits the mode, and builds either the
// updater's list or the whole tree from it. In the package manager an essential update can still
// turn a finished tree into a false result with the status ForceUpdate.
bool PackageManagerCore::fetchRemotePackagesTree()
{
    d->setStatus(Running);
    if (isUninstaller()) {
        d->setStatus(Failure, tr("Application running in Uninstaller mode!"));
        return false;
    }

    const QHash<QString, XoUpdater::PackageInfo> installed = localInstalledPackages();
    // Only the installer goes on after a failure to read the installed packages. The other modes
    // compare everything with them.
    if (!isInstaller() && status() == Failure) {
        return false;
    }
    // The updater (and the update check, which only lists what it would
    // offer) reads the metadata of what an update of the installed packages
    // can bring, not that of every package of the repositories. What the
    // package manager of the same run fetched already holds that too, and
    // its components stay valid only while it is kept. The package manager
    // lists every package: after the updater's fetch it fetches them all.
    if (isUpdater()) {
        const QStringList names = installed.keys();
        const QSet<QString> installedNames(names.cbegin(), names.cend());
        // A complete fetch is reused as it is. A fetch made for the updates of A and B is reused
        // while exactly A and B are installed; once C is added, the metadata is discarded and
        // fetched for all three names.
        const bool everyPackageFetched = d->metadataFetched && !d->metadataJob.fetchesForUpdates();
        if (!everyPackageFetched
            && (!d->metadataJob.fetchesForUpdates() || d->metadataJob.updatesOf() != installedNames)) {
            d->discardMetadata();
            d->metadataJob.fetchForUpdatesOf(installedNames);
        }
    } else if (d->metadataJob.fetchesForUpdates()) {
        // Metadata read for updates alone lacks the packages that are not installed, so it cannot
        // serve the full tree and is dropped before everything is fetched.
        d->discardMetadata();
        d->metadataJob.fetchEveryPackage();
    }
    if (!d->fetchMetaInformationFromRepositories()) {
        return false;
    }
    if (!d->addUpdateResourcesFromRepositories(true)) {
        return false;
    }
    const QList<XoUpdater::Update *> packages = d->remotePackages();
    // Empty without a failure when the repositories offer nothing the
    // installation has or an update of it brings.
    if (packages.isEmpty() && d->statusCanceledOrFailed()) {
        return false;
    }

    bool success = false;
    if (isUpdater()) {
        success = fetchUpdaterPackages(packages, installed);
    } else {
        success = fetchAllPackages(packages, installed);
        if (success && !d->statusCanceledOrFailed() && isPackageManager()) {
            // The first essential package decides whether it must be
            // installed with the updater before anything else.
            for (const XoUpdater::Update *package : packages) {
                if (essentialValue(package) != QLatin1String("true")) {
                    continue;
                }
                const QString name = package->data(QStringLiteral("Name")).toString();
                const auto local = installed.constFind(name);
                // An essential package forces the updater if it is not installed, or if it has a
                // higher version and also a later date. With 1.0 installed and 1.1 offered under
                // the same date, nothing is forced.
                const bool mustUpdate = local == installed.cend()
                    || (XoUpdater::compareVersion(package->data(QStringLiteral("Version")).toString(),
                                                  local->version) > 0
                        && isEarlier(local->lastUpdateDate, package->data(QStringLiteral("ReleaseDate")).toDate()));
                if (mustUpdate) {
                    // This way out skips the common call further down, so the versions have to be
                    // set here. The tree is complete by now and has been announced.
                    updateDisplayVersions(RemoteDisplayVersion);
                    d->setStatus(ForceUpdate,
                                 tr("There is an important update available, please run the updater first."));
                    return false;
                }
                break;
            }
        }
    }

    updateDisplayVersions(RemoteDisplayVersion);
    if (!success) {
        return false;
    }
    // Success must not overwrite a cancellation or failure that came in while the components were
    // built.
    if (!d->statusCanceledOrFailed()) {
        d->setStatus(Success);
    }
    return true;
}

QList<UnreadableRepository> PackageManagerCore::unreadableRepositories() const
{
    return d->metadataJob.unreadableRepositories();
}

QString PackageManagerCore::unreadableRepositoriesText() const
{
    return MetadataJob::describe(d->metadataJob.unreadableRepositories());
}

QList<XoUpdater::Update *> PackageManagerCore::remotePackages()
{
    return d->remotePackages();
}

// The tables are dropped before the signal is sent, so a listener that asks for components already
// gets a table with the new one.
void PackageManagerCore::appendUpdaterComponent(Component *component)
{
    component->setUpdateAvailable(true);
    d->updaterComponents.append(component);
    d->selection->treeChanged();
    emit componentAdded(component);
}

// Builds the tree from every package offered plus the installed ones that are offered no longer.
// Until buildComponentTree() takes over, the local hash owns the components, so each way out
// before that has to delete them.
bool PackageManagerCore::fetchAllPackages(const QList<XoUpdater::Update *> &remotes,
                                          const QHash<QString, XoUpdater::PackageInfo> &locals)
{
    emit startAllComponentsReset();
    d->clearAllComponentLists();

    QHash<QString, Component *> components;
    Data data;
    data.components = &components;
    data.installedPackages = &locals;

    for (XoUpdater::Update *package : remotes) {
        if (d->statusCanceledOrFailed()) {
            qDeleteAll(components);
            return false;
        }
        // createComponent() takes its package from data, so this has to be set anew for each one.
        // data also points to the hash being filled, which is how a second package of the same
        // name is noticed.
        data.package = package;
        if (Component *component = createComponent(data)) {
            components.insert(component->name(), component);
        }
    }

    // Installed packages that no repository offers any more stay manageable.
    for (auto it = locals.cbegin(); it != locals.cend(); ++it) {
        auto component = std::make_unique<Component>(this);
        component->loadDataFromPackage(it.value());
        const QString name = component->name();
        // A package from the repositories goes before the installed one of the same name. The
        // component made from the installed package is then deleted with its unique_ptr.
        if (!components.contains(name)) {
            components.insert(name, component.release());
        }
    }

    // A package no installation can have costs that package alone; an
    // installed one stays as installed.
    leaveOutUnresolvable(components, components, data.replacesByComponent, [this, &locals](const QString &name) {
        const auto local = locals.constFind(name);
        if (local == locals.cend()) {
            return static_cast<Component *>(nullptr);
        }
        auto component = std::make_unique<Component>(this);
        component->loadDataFromPackage(local.value());
        return component.release();
    });

    try {
        // Replaced components leave the hash here and are kept in a list of their own, so the tree
        // is built without them. After an error the hash therefore holds only those not yet taken,
        // and deleting its contents frees none of them twice.
        storeReplacedComponents(components, data);
    } catch (const Error &error) {
        qDeleteAll(components);
        d->failComponentBuild(error.message());
        return false;
    }

    // From here on buildComponentTree() answers for the components, also when it fails, so nothing
    // is deleted on this way out.
    if (!d->buildComponentTree(components, true)) {
        return false;
    }
    // The tree owns them now; the model fills up after this.
    components = QHash<QString, Component *>();
    emit finishAllComponentsReset(d->rootComponents);
    return true;
}

// Sorts the offered packages into updates and dependencies. The updates stay in a local hash until
// they have been judged and their replacements stored; all else, including installed packages that
// are not offered, goes to updaterComponentsDeps as it is met, so that updates can find their
// dependencies there.
bool PackageManagerCore::fetchUpdaterPackages(const QList<XoUpdater::Update *> &remotes,
                                              const QHash<QString, XoUpdater::PackageInfo> &locals)
{
    emit startUpdaterComponentsReset();
    d->clearUpdaterComponentLists();

    QHash<QString, Component *> updates;
    Data data;
    data.components = &updates;
    data.installedPackages = &locals;
    // Loses each name that a repository offers. What is left at the end is installed but not
    // offered, and is added to the dependencies from the installed data.
    QHash<QString, XoUpdater::PackageInfo> remainingLocals = locals;
    QStringList replacedLocals;
    bool foundEssentialUpdate = false;

    for (XoUpdater::Update *package : remotes) {
        if (d->statusCanceledOrFailed()) {
            qDeleteAll(updates);
            return false;
        }
        data.package = package;
        Component *component = createComponent(data);
        if (!component) {
            continue;
        }
        // Every component is first listed as a dependency, so each continue below leaves it there,
        // owned by the core. One that proves to be an update is moved out again at the end of the
        // loop.
        d->updaterComponentsDeps.append(component);
        d->selection->treeChanged();
        const QString name = component->name();
        remainingLocals.remove(name);

        bool candidate = locals.contains(name);
        // A package that is not installed itself is still an update if it replaces an installed
        // one. With Old installed, a package New with Old in "Replaces" becomes a candidate, and
        // Old is noted for the replacement step.
        if (!candidate) {
            const QStringList replaces = splitList(package->data(QStringLiteral("Replaces")));
            for (const QString &replaced : replaces) {
                if (locals.contains(replaced)) {
                    candidate = true;
                    replacedLocals.append(replaced);
                }
            }
        }
        const QString essential = essentialValue(package);
        // A package that neither is installed nor replaces an installed one remains a mere
        // dependency, unless it is essential: that makes it an update of its own.
        if (!candidate && essential == QLatin1String("false")) {
            continue;
        }

        // A replacing or new essential package compares with nothing
        // installed: any version is newer and no date is later.
        const XoUpdater::PackageInfo local = locals.value(name);
        const bool newer =
            XoUpdater::compareVersion(package->data(QStringLiteral("Version")).toString(), local.version) > 0;
        // Both version and date have to fit. Version 1.1 over 1.0 is passed over if its release
        // date is before the installed package's last update, or if it has no release date while
        // the installed package has one. Equal dates are accepted.
        if (!newer || isEarlier(package->data(QStringLiteral("ReleaseDate")).toDate(), local.lastUpdateDate)) {
            continue;
        }
        if (essential == QLatin1String("true")) {
            foundEssentialUpdate = true;
        }
        // The last entry is this very component, since nothing has been appended after it in this
        // pass. It has to leave the dependencies because appendUpdaterComponent() will list it
        // among the updates.
        d->updaterComponentsDeps.removeLast();
        d->selection->treeChanged();
        updates.insert(name, component);
    }

    QHash<QString, Component *> replacedLocalComponents;
    for (auto it = remainingLocals.cbegin(); it != remainingLocals.cend(); ++it) {
        auto *component = new Component(this);
        component->loadDataFromPackage(it.value());
        d->updaterComponentsDeps.append(component);
        d->selection->treeChanged();
        // Only installed packages that an update replaces are noted here. They are offered to
        // storeReplacedComponents() below but remain listed as dependencies.
        if (replacedLocals.contains(it.key())) {
            replacedLocalComponents.insert(it.key(), component);
        }
    }

    // An update no installation can have costs that update alone: the
    // installed version stays, and what it offers is judged against that.
    QHash<QString, Component *> available;
    // The first component of a name wins. The updates themselves are not in this hash, as they
    // have been taken out of the dependencies and are judged against each other first.
    for (Component *component : qAsConst(d->updaterComponentsDeps)) {
        if (!available.contains(component->name())) {
            available.insert(component->name(), component);
        }
    }
    leaveOutUnresolvable(updates, available, data.replacesByComponent, [this, &locals](const QString &name) {
        const auto local = locals.constFind(name);
        if (local == locals.cend()) {
            return static_cast<Component *>(nullptr);
        }
        auto *component = new Component(this);
        component->loadDataFromPackage(local.value());
        // The installed version steps in for the update that was left out. Listing it as a
        // dependency gives it an owner and lets the remaining updates find it.
        d->updaterComponentsDeps.append(component);
        d->selection->treeChanged();
        return component;
    });
    // A copy, so that storeReplacedComponents() can take entries out of it while updates stays
    // whole for the loops below.
    QHash<QString, Component *> replaceable = updates;
    for (auto it = replacedLocalComponents.cbegin(); it != replacedLocalComponents.cend(); ++it) {
        replaceable.insert(it.key(), it.value());
    }

    try {
        // Taken out of this union only: a replaced installed component stays
        // an updater dependency as well.
        storeReplacedComponents(replaceable, data);
    } catch (const Error &error) {
        // Updates are in no list yet, unless another update replaced them.
        QSet<Component *> listed;
        // Updates already stored as replaced are in the core's lists and go when
        // failComponentBuild() clears those. Deleting them here too would free them twice.
        for (const QPair<Component *, Component *> &replacement : qAsConst(d->componentsToReplaceUpdaterMode)) {
            listed.insert(replacement.second);
        }
        for (Component *update : qAsConst(updates)) {
            if (!listed.contains(update)) {
                delete update;
            }
        }
        d->failComponentBuild(error.message());
        return false;
    }

    try {
        // With nothing to update, the dependencies gathered so far serve no purpose and are
        // cleared. The finish signal then carries an empty list, and the function still succeeds.
        if (updates.isEmpty()) {
            d->clearUpdaterComponentLists();
        } else {
            // All updates are listed before the first script is loaded, so whether a script finds
            // another update does not depend on the order of the hash.
            for (Component *update : qAsConst(updates)) {
                appendUpdaterComponent(update);
            }
            for (Component *update : qAsConst(updates)) {
                if (d->statusCanceledOrFailed()) {
                    return false;
                }
                update->loadComponentScript();
                update->setCheckState(Qt::Checked);
            }
            // The loop runs over its own copy of the list, so it is not disturbed if the list
            // changes while a script is loaded.
            const QList<Component *> dependencies = d->updaterComponentsDeps;
            for (Component *dependency : dependencies) {
                if (d->statusCanceledOrFailed()) {
                    return false;
                }
                dependency->loadComponentScript();
                // Installed dependencies are checked because they are there already. One that is
                // not installed keeps its state, so that listing it does not by itself ask for its
                // installation.
                if (dependency->isInstalled()) {
                    dependency->setCheckState(Qt::Checked);
                }
            }
            // An essential update locks the list: only the essential ones go.
            if (foundEssentialUpdate) {
                for (Component *update : qAsConst(updates)) {
                    if (d->statusCanceledOrFailed()) {
                        return false;
                    }
                    // No update can be checked or unchecked by the user now, the essential ones
                    // included. Those marked "false" are also disabled and unchecked, which undoes
                    // the check mark set above.
                    update->setCheckable(false);
                    update->setSelectable(false);
                    const QString essential =
                        update->value(QStringLiteral("Essential"), QStringLiteral("false")).toLower();
                    if (essential == QLatin1String("false")) {
                        update->setEnabled(false);
                        update->setCheckState(Qt::Unchecked);
                    } else {
                        update->setEnabled(true);
                    }
                }
            }
            // Scripts have been loaded by now, so a priority set by one of them is taken into
            // account. The tables still hold the old order, hence the treeChanged() that follows.
            Component::SortingPriorityGreaterThan::sort(d->updaterComponents);
        }
        d->selection->treeChanged();
    } catch (const Error &error) {
        d->failComponentBuild(error.message());
        return false;
    }

    emit finishUpdaterComponentsReset(d->updaterComponents);
    return true;
}

// Makes a component from data.package, or gives null if that package cannot be used, so that a bad
// package costs only itself. The unique_ptr deletes the component on every way out but the last,
// where the caller becomes the owner.
Component *PackageManagerCore::createComponent(Data &data)
{
    auto component = std::make_unique<Component>(this);
    const QString name = data.package->data(QStringLiteral("Name")).toString();
    try {
        component->loadDataFromPackage(*data.package);
    } catch (const Error &error) {
        qWarning().noquote() << tr("Could not load the package %1: %2").arg(name, error.message());
        return nullptr;
    } catch (const std::exception &error) {
        qWarning().noquote() << tr("Could not load the package %1: %2").arg(name, QString::fromLocal8Bit(error.what()));
        return nullptr;
    }
    // A refused component is deleted, so it must not stay behind as a key in replacesByComponent.
    // updateComponentData() sees to that by removing its entry when something is thrown; for a
    // duplicate it returns before making one.
    if (!updateComponentData(data, component.get())) {
        return nullptr;
    }
    return component.release();
}

// Fills in what the package data alone does not tell: the repository, the archives to download,
// the replaced names and whether it is installed. False means that the component is not to be
// used.
bool PackageManagerCore::updateComponentData(Data &data, Component *component)
{
    try {
        const QString name = data.package->data(QStringLiteral("Name")).toString();
        if (data.components->contains(name)) {
            logDuplicate(name);
            return false;
        }

        // Every component starts as not installed; only a match in the installed packages further
        // down changes that. The installer returns before that point, so there all of them stay
        // uninstalled.
        component->setUninstalled();

        const QString localPath = component->localTempPath();
        static QString lastLocalPath;
        // The static keeps the last path between calls, so packages that follow each other from
        // one repository are logged with a single line.
        if (Vantle::isVerbose() && localPath != lastLocalPath) {
            qDebug() << "Url is:" << localPath;
            lastLocalPath = localPath;
        }

        const Repository repository = d->metadataJob.repositoryForDirectory(localPath);
        if (repository.isValid()) {
            // Credentials are the download's business only: scripts read the
            // URL and every value, so neither may carry them.
            QUrl url = repository.url();
            QString username = repository.username();
            QString password = repository.password();
            if (!url.userInfo().isEmpty()) {
                // A user name set in the repository wins, together with its password, over the one
                // inside the URL. The URL's own serves only if the repository has none, and in
                // both cases it is removed from the URL that the component gets.
                if (username.isEmpty()) {
                    username = url.userName(QUrl::FullyDecoded);
                    password = url.password(QUrl::FullyDecoded);
                }
                url = url.adjusted(QUrl::RemoveUserInfo);
            }
            component->setRepositoryUrl(url);
            component->setRepositoryCredentials(username, password);
        }
        component->setChecksumRequired(d->checksumRequired(localPath));

        if (component->isFromOnlineRepository()) {
            const QStringList archives = splitList(data.package->data(QStringLiteral("DownloadableArchives")));
            for (const QString &archive : archives) {
                component->addDownloadableArchive(archive);
            }
        }

        const QStringList replaces = splitList(data.package->data(QStringLiteral("Replaces")));
        if (!replaces.isEmpty()) {
            // The component is the key as a plain pointer. Whoever deletes the component has to
            // remove this entry first, as the handler below and leaveOutUnresolvable() do.
            data.replacesByComponent.insert(component, replaces);
        }

        if (isInstaller()) {
            return true;
        }

        const auto local = data.installedPackages->constFind(name);
        if (local != data.installedPackages->cend()) {
            component->setInstalled();
            component->setValue(QStringLiteral("InstalledVersion"), local->version);
            return true;
        }

        // In the package manager a successor counts as installed if a package it replaces is. With
        // "Replaces" naming Old1 and Old2 and only Old2 installed at 2.0, the component gets 2.0
        // as its installed version; the first match ends the search. The updater leaves such a
        // component uninstalled.
        if (isPackageManager()) {
            for (const QString &replaced : replaces) {
                const auto replacedLocal = data.installedPackages->constFind(replaced);
                if (replacedLocal != data.installedPackages->cend()) {
                    component->setInstalled();
                    component->setValue(QStringLiteral("InstalledVersion"), replacedLocal->version);
                    break;
                }
            }
        }
        return true;
    } catch (...) {
        data.replacesByComponent.remove(component);
        return false;
    }
}

// Takes each replaced component out of components and hands it to the core's replacement lists,
// together with its successor. If an error is thrown midway, the entries already taken are owned
// by those lists and the rest still belongs to the caller.
void PackageManagerCore::storeReplacedComponents(QHash<QString, Component *> &components, const Data &data)
{
    for (auto it = data.replacesByComponent.cbegin(); it != data.replacesByComponent.cend(); ++it) {
        for (const QString &name : it.value()) {
            // Taking it out means that a name can be replaced once: if two packages name Old, the
            // one visited first gets it and the other finds null here.
            Component *replaced = components.take(name);
            if (!replaced) {
                // A name the installation never had is none of its business:
                // an installation new to the renamed package is told nothing.
                if (isUpdater() && data.installedPackages && data.installedPackages->contains(name)) {
                    qWarning().noquote() << name << "- Does not exist in the repositories anymore.";
                }
                continue;
            }
            // Listed before its script runs, so that an error leaves it owned.
            d->replacementDependencyComponents().append(replaced);
            d->selection->treeChanged();
            d->componentsToReplace().insert(name, qMakePair(it.key(), replaced));
            replaced->loadComponentScript();
        }
    }
    d->selection->treeChanged();
}

// Sets the versions shown to the user on every component. Installed ones always get DisplayVersion
// from their installed version; then displayKey is set from "Version". When displayKey is
// DisplayVersion itself, the second value replaces the first.
void PackageManagerCore::updateDisplayVersions(const QString &displayKey)
{
    QHash<QString, Component *> byName;
    const QList<Component *> all = components(All);
    for (Component *component : all) {
        byName.insert(component->name(), component);
    }

    QHash<QString, bool> visited;
    for (auto it = byName.cbegin(); it != byName.cend(); ++it) {
        // Each walk needs an empty set. Names left from the walk before would look like a loop and
        // end the next one without a version.
        visited.clear();
        if (it.value()->isInstalled()) {
            it.value()->setValue(DisplayVersion,
                                 findDisplayVersion(it.key(), byName, QStringLiteral("InstalledVersion"), visited));
        }
        visited.clear();
        const QString version = findDisplayVersion(it.key(), byName, QStringLiteral("Version"), visited);
        // An empty version comes from a link to a component that is not there, from links that
        // form a loop, or from a component without a version. All three are shown as "invalid".
        it.value()->setValue(displayKey, version.isEmpty() ? tr("invalid") : version);
    }
}

// Follows the links from component to component and takes the version of the last one. If A
// inherits from B and B from C at 2.1, A shows 2.1; if B points back to A, the walk stops with an
// empty string.
QString PackageManagerCore::findDisplayVersion(const QString &name, const QHash<QString, Component *> &components,
                                               const QString &versionKey, QHash<QString, bool> &visited) const
{
    // Iterative: a long "inheritVersionFrom" chain must not exhaust the stack.
    QString current = name;
    while (true) {
        const Component *component = components.value(current);
        if (!component) {
            return QString();
        }
        const QString link = component->value(QStringLiteral("inheritVersionFrom"));
        // The present name is noted before its link is tested, so a component that names itself is
        // recognised as a loop at once.
        visited.insert(current, true);
        if (link.isEmpty()) {
            return component->value(versionKey);
        }
        if (visited.contains(link)) {
            return QString();
        }
        current = link;
    }
}

void PackageManagerCorePrivate::failComponentBuild(const QString &message)
{
    // Only the list that was being built is cleared. The empty list in the signal lets the models
    // drop their components as well.
    if (isUpdater()) {
        clearUpdaterComponentLists();
        emit core->finishUpdaterComponentsReset(QList<Component *>());
    } else {
        clearAllComponentLists();
        emit core->finishAllComponentsReset(QList<Component *>());
    }
    // The status is set before the message box opens, so whatever runs while the box is shown
    // already sees the failure.
    setStatus(PackageManagerCore::Failure, message);
    MessageBoxHandler::critical(MessageBoxHandler::currentBestSuitParent(), QStringLiteral("Error"),
                                PackageManagerCore::tr("Error"), message, QMessageBox::Ok, QMessageBox::NoButton);
}

// Hangs the components into a tree, loads their scripts if asked, sets the first check states and
// proves that everything can be installed together. It takes charge of the components: a caller
// must not delete them, whatever the result.
bool PackageManagerCorePrivate::buildComponentTree(QHash<QString, Component *> &components, bool loadScripts)
{
    if (statusCanceledOrFailed()) {
        qDeleteAll(components);
        components.clear();
        return false;
    }

    bool adopted = false;
    try {
        // Each component hangs under its nearest existing ancestor: a.b.c
        // under a when there is no a.b.
        // Children are handed to each parent at once: appended one by one,
        // every append sorted the parent's children anew.
        QHash<Component *, QList<Component *>> childrenByParent;
        QList<Component *> parents;
        for (auto it = components.cbegin(); it != components.cend(); ++it) {
            Component *component = it.value();
            if (component->parentComponent()) {
                continue;
            }
            QString id = it.key();
            while (!id.isEmpty()) {
                // Cuts off the last part of the name: "a.b.c" becomes "a.b", then "a", then an
                // empty string that ends the loop. A component for which no ancestor was found is
                // left without a parent and becomes a root further down.
                id = id.section(QLatin1Char('.'), 0, -2);
                if (Component *parent = components.value(id)) {
                    auto children = childrenByParent.find(parent);
                    if (children == childrenByParent.end()) {
                        parents.append(parent);
                        children = childrenByParent.insert(parent, QList<Component *>());
                    }
                    children->append(component);
                    break;
                }
            }
        }
        for (Component *parent : qAsConst(parents)) {
            parent->appendComponents(childrenByParent.value(parent));
        }
        // This has to come after the children were handed over, because a missing parent is what
        // marks a root.
        for (Component *component : qAsConst(components)) {
            if (!component->parentComponent()) {
                core->appendRootComponent(component);
            }
        }
        // From here on every component hangs in the core's tree, so an error is cleaned up by
        // clearing the lists and no longer component by component.
        adopted = true;

        if (loadScripts) {
            // The scripts are loaded only once the whole tree stands, so each of them can reach
            // the other components whatever the order of the hash.
            for (Component *component : qAsConst(components)) {
                component->loadComponentScript();
            }
        }

        for (Component *component : qAsConst(components)) {
            if (!component->isCheckable() || component->isTristate()) {
                continue;
            }
            // Default components are checked in the installer alone; installed ones are checked in
            // every mode, so they count as kept from the start. Tristate components are passed
            // over above.
            if (component->isDefault() && isInstaller()) {
                component->setCheckState(Qt::Checked);
            } else if (component->isInstalled()) {
                component->setCheckState(Qt::Checked);
            }
        }

        // Sorting changes the order of the roots, so the tables are dropped right after it. The
        // proof below then runs over a table of the final tree.
        Component::SortingPriorityGreaterThan::sort(rootComponents);
        selection->treeChanged();

        // The proof runs over everything checked; the initial states come
        // back afterwards.
        selection->storeCheckState();
        for (Component *component : qAsConst(components)) {
            component->setCheckState(Qt::Checked);
        }
        // A calculator made earlier, perhaps while a script was loading, could hold an old table
        // or other results. The proof needs a fresh one.
        selection->clearInstallerCalculator();
        InstallerCalculator *calculator = selection->installerCalculator();
        if (!calculator->appendComponentsToInstall(components.values())) {
            const QString text = calculator->componentsToInstallError();
            // The introduction page shows the error text: it must say why.
            setStatus(PackageManagerCore::Failure, text);
            MessageBoxHandler::critical(MessageBoxHandler::currentBestSuitParent(), QStringLiteral("Error"),
                                        PackageManagerCore::tr("Unresolved dependencies"), text, QMessageBox::Ok,
                                        QMessageBox::NoButton);
            return false;
        }
        // Gives back the first check states and clears the resolved flag, so that the next
        // calculation starts from those and not from the proof's marks.
        selection->restoreCheckState();
        // Once for all: rebuilt per component it made the check quadratic.
        const QList<Component *> allComponents = core->components(PackageManagerCore::All);
        // What the checker finds is only logged. It does not change the tree or the result.
        for (Component *component : qAsConst(components)) {
            const QStringList warnings = ComponentChecker::checkComponent(component, allComponents);
            for (const QString &warning : warnings) {
                qCWarning(lcComponentChecker).noquote() << warning;
            }
        }
    } catch (const Error &error) {
        if (!adopted) {
            // Children were taken by roots that are not listed either.
            for (Component *component : qAsConst(components)) {
                if (!component->parentComponent()) {
                    delete component;
                }
            }
        }
        // The lists are about to be cleared, and the caller's hash must not keep pointers to
        // components that go with them.
        components.clear();
        failComponentBuild(error.message());
        return false;
    }
    return true;
}

} // namespace Vantle
