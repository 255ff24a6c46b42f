// The selection side of the core: what is marked, the install and uninstall
// calculations over it, the install actions and sizes that follow, and the
// component models behind the selection pages.

#include "core/packagemanagercore.h"
#include "core/packagemanagercore_p.h"

#include "components/component.h"
#include "components/componentmodel.h"
#include "components/installercalculator.h"
#include "components/selectionindex.h"
#include "components/uninstallercalculator.h"
#include "metadata/packagesinfo.h"

#include <QMutex>
#include <QMutexLocker>
#include <QSet>

#include <algorithm>

namespace Vantle {

namespace {

// Guards the creation of the two component models.
QMutex &globalModelMutex()
{
    static QMutex mutex;
    return mutex;
}

bool nameLessThan(const Component *lhs, const Component *rhs)
{
    return lhs->name() < rhs->name();
}

ComponentModel *componentModel(PackageManagerCore *core, const QString &objectName)
{
    auto *model = new ComponentModel(6, core);
    model->setObjectName(objectName);
    model->setHeaderData(0, Qt::Horizontal, ComponentModel::tr("Component Name"), Qt::EditRole);
    model->setHeaderData(1, Qt::Horizontal, ComponentModel::tr("Action"), Qt::EditRole);
    model->setHeaderData(2, Qt::Horizontal, ComponentModel::tr("Installed Version"), Qt::EditRole);
    model->setHeaderData(3, Qt::Horizontal, ComponentModel::tr("New Version"), Qt::EditRole);
    model->setHeaderData(4, Qt::Horizontal, ComponentModel::tr("Release Date"), Qt::EditRole);
    model->setHeaderData(5, Qt::Horizontal, ComponentModel::tr("Size"), Qt::EditRole);
    QObject::connect(model, QOverload<ComponentModel::ModelState>::of(&ComponentModel::checkStateChanged), core,
                     &PackageManagerCore::componentsToInstallNeedsRecalculation);
    return model;
}

} // namespace

InstallerCalculator *PackageManagerCorePrivate::installerCalculator()
{
    if (!installCalculator) {
        installCalculator = std::make_unique<InstallerCalculator>(
            core->components(PackageManagerCore::AllNoReplacements));
    }
    return installCalculator.get();
}

UninstallerCalculator *PackageManagerCorePrivate::uninstallerCalculator()
{
    if (!uninstallCalculator) {
        // By name: the record is a hash, and its order must not leak into
        // anything users see. The first component of each name, as
        // componentByExactName() finds it, without a walk over all
        // components per installed name; found again only when the record or
        // the components changed.
        const QStringList names = sortedInstalledPackageNames();
        const std::shared_ptr<const SelectionIndex> index =
            SelectionIndex::of(core->components(PackageManagerCore::AllNoReplacements));
        if (installedPositionsIndex != index || !namedRecordsRead
            || installedPositionsRecords.constData() != namedRecords.constData() || !recordNamesSorted
            || names.constBegin() != sortedRecordNames.constBegin()) {
            installedPositions.clear();
            for (const QString &name : names) {
                // The record holds names, never references with a requirement.
                const int position = name.isEmpty() ? -1 : index->nameId(name);
                if (position >= 0) {
                    installedPositions.push_back(position);
                }
            }
            const bool complete = namedRecordsRead && recordNamesSorted
                && names.constBegin() == sortedRecordNames.constBegin();
            installedPositionsIndex = complete ? index : nullptr;
            installedPositionsRecords = complete ? namedRecords : QVector<XoUpdater::PackageInfo>();
        }
        QList<Component *> installed;
        for (int position : installedPositions) {
            Component *component = index->at(position);
            if (!component->uninstallationRequested()) {
                installed.append(component);
            }
        }
        uninstallCalculator = std::make_unique<UninstallerCalculator>(installed);
    }
    return uninstallCalculator.get();
}

void PackageManagerCorePrivate::clearInstallerCalculator()
{
    installCalculator.reset();
}

void PackageManagerCorePrivate::clearUninstallerCalculator()
{
    uninstallCalculator.reset();
}

void PackageManagerCorePrivate::storeCheckState()
{
    coreCheckedHash.clear();
    const QList<Component *> components = core->components(PackageManagerCore::AllNoReplacements);
    for (Component *component : components) {
        coreCheckedHash.insert(component, component->checkState());
    }
}

void PackageManagerCorePrivate::restoreCheckState()
{
    if (coreCheckedHash.isEmpty()) {
        return;
    }
    for (auto it = coreCheckedHash.cbegin(); it != coreCheckedHash.cend(); ++it) {
        it.key()->setCheckState(it.value());
    }
    coreCheckedHash.clear();
    componentsToInstallCalculated = false;
}

void PackageManagerCore::restoreCheckState()
{
    d->restoreCheckState();
}

QList<Component *> PackageManagerCore::componentsMarkedForInstallation() const
{
    QList<Component *> marked;
    const QList<Component *> candidates = components(RootComponents | Descendants);
    const bool updater = isUpdater();
    for (Component *component : candidates) {
        const bool take = updater ? component->updateRequested()
                                  : component->isSelectedForInstallation()
                || (component->isInstalled() && !component->uninstallationRequested());
        if (take) {
            marked.append(component);
        }
    }
    return marked;
}

void PackageManagerCore::componentsToInstallNeedsRecalculation()
{
    d->clearInstallerCalculator();
    d->clearUninstallerCalculator();

    const QList<Component *> marked = componentsMarkedForInstallation();
    d->componentsToInstallCalculated = d->installerCalculator()->appendComponentsToInstall(marked);
    const QList<Component *> ordered = d->installerCalculator()->orderedComponentsToInstall();

    // The marked components by their place in the index of all components.
    const QList<Component *> all = components(All);
    const std::shared_ptr<const SelectionIndex> index = SelectionIndex::of(all);
    std::vector<char> markedPositions(size_t(index->size()), 0);
    QSet<Component *> markedElsewhere;
    for (Component *component : marked) {
        const int position = index->position(component);
        if (position >= 0) {
            markedPositions[size_t(position)] = 1;
        } else {
            markedElsewhere.insert(component);
        }
    }
    QList<Component *> candidates;
    for (int position = 0; position < index->size(); ++position) {
        Component *component = index->at(position);
        if (component->uninstallationRequested() && !markedPositions[size_t(position)]
            && !markedElsewhere.contains(component)) {
            candidates.append(component);
        }
    }
    UninstallerCalculator *uninstaller = d->uninstallerCalculator();
    uninstaller->appendComponentsToUninstall(candidates);
    const QSet<Component *> removed = uninstaller->componentsToUninstall();

    // Each component's action decided first and stored once: a component
    // that is installed or removed would otherwise take a keeping action
    // first and its own right after, two writes into its role table.
    // Uninstall wins over keeping, and Install over both.
    const auto none = ComponentModelHelper::InstallAction(-1);
    std::vector<ComponentModelHelper::InstallAction> actions(size_t(index->size()), none);
    QHash<Component *, ComponentModelHelper::InstallAction> actionsElsewhere;
    const auto decide = [&](Component *component, ComponentModelHelper::InstallAction action) {
        const int position = index->position(component);
        if (position >= 0) {
            actions[size_t(position)] = action;
        } else {
            actionsElsewhere.insert(component, action);
        }
    };
    for (Component *component : removed) {
        decide(component, ComponentModelHelper::Uninstall);
    }
    for (Component *component : ordered) {
        decide(component, ComponentModelHelper::Install);
    }
    for (int position = 0; position < index->size(); ++position) {
        Component *component = index->at(position);
        // A component listed twice takes the action of its first place.
        ComponentModelHelper::InstallAction action = actions[size_t(index->position(component))];
        if (action == none) {
            action = component->isInstalled() ? ComponentModelHelper::KeepInstalled
                                              : ComponentModelHelper::KeepUninstalled;
        }
        component->setInstallAction(action);
    }
    for (auto it = actionsElsewhere.cbegin(); it != actionsElsewhere.cend(); ++it) {
        it.key()->setInstallAction(it.value());
    }

    const QList<Component *> roots = components(RootComponents);
    for (Component *component : roots) {
        component->updateUncompressedSize();
    }
}

bool PackageManagerCore::calculateComponentsToInstall()
{
    emit aboutCalculateComponentsToInstall();
    if (!d->componentsToInstallCalculated) {
        d->clearInstallerCalculator();
        const QList<Component *> marked = componentsMarkedForInstallation();
        d->storeCheckState();
        d->componentsToInstallCalculated = d->installerCalculator()->appendComponentsToInstall(marked);
    }
    emit finishedCalculateComponentsToInstall();
    return d->componentsToInstallCalculated;
}

bool PackageManagerCore::calculateComponentsToUninstall()
{
    emit aboutCalculateComponentsToUninstall();
    if (!isUpdater()) {
        const QList<Component *> ordered = orderedComponentsToInstall();
        const QSet<Component *> toInstall(ordered.cbegin(), ordered.cend());
        QList<Component *> candidates;
        const QList<Component *> all = components(All);
        for (Component *component : all) {
            if (component->uninstallationRequested() && !toInstall.contains(component)) {
                candidates.append(component);
            }
        }
        d->clearUninstallerCalculator();
        d->storeCheckState();
        d->uninstallerCalculator()->appendComponentsToUninstall(candidates);
    }
    emit finishedCalculateComponentsToUninstall();
    return true;
}

QList<Component *> PackageManagerCore::orderedComponentsToInstall() const
{
    return d->installerCalculator()->orderedComponentsToInstall();
}

QList<Component *> PackageManagerCore::componentsToUninstall() const
{
    const QSet<Component *> removed = d->uninstallerCalculator()->componentsToUninstall();
    QList<Component *> result(removed.cbegin(), removed.cend());
    std::sort(result.begin(), result.end(), nameLessThan);
    return result;
}

QString PackageManagerCore::componentsToInstallError() const
{
    return d->installerCalculator()->componentsToInstallError();
}

QString PackageManagerCore::installReason(Component *component) const
{
    if (!component) {
        return QString();
    }
    return d->installerCalculator()->installReason(component);
}

qint64 PackageManagerCore::size(Component *component, const QString &valueName) const
{
    if (!component || component->installAction() != ComponentModelHelper::Install) {
        return 0;
    }
    bool ok = false;
    const qint64 bytes = component->value(valueName).toLongLong(&ok);
    return ok ? bytes : 0;
}

quint64 PackageManagerCore::requiredDiskSpace() const
{
    quint64 result = 0;
    const QList<Component *> ordered = orderedComponentsToInstall();
    for (Component *component : ordered) {
        result += size(component, QStringLiteral("UncompressedSize"));
    }
    return result;
}

quint64 PackageManagerCore::requiredTemporaryDiskSpace() const
{
    if (isOfflineOnly()) {
        return 0;
    }
    quint64 result = 0;
    const QList<Component *> ordered = orderedComponentsToInstall();
    for (Component *component : ordered) {
        result += size(component, QStringLiteral("CompressedSize"));
    }
    return result;
}

ComponentModel *PackageManagerCore::defaultComponentModel() const
{
    QMutexLocker locker(&globalModelMutex());
    auto *core = const_cast<PackageManagerCore *>(this);
    if (!d->defaultModel) {
        d->defaultModel = componentModel(core, QStringLiteral("AllComponentsModel"));
    }
    // Unique: the page may ask more than once, and every extra connection
    // would reset the model once more.
    connect(core, &PackageManagerCore::finishAllComponentsReset, d->defaultModel,
            &ComponentModel::setRootComponents, Qt::UniqueConnection);
    return d->defaultModel;
}

ComponentModel *PackageManagerCore::updaterComponentModel() const
{
    QMutexLocker locker(&globalModelMutex());
    auto *core = const_cast<PackageManagerCore *>(this);
    if (!d->updaterModel) {
        d->updaterModel = componentModel(core, QStringLiteral("UpdaterComponentsModel"));
    }
    connect(core, &PackageManagerCore::finishUpdaterComponentsReset, d->updaterModel,
            &ComponentModel::setRootComponents, Qt::UniqueConnection);
    return d->updaterModel;
}

} // namespace Vantle
