// The selection side of the core: what is marked, the install and uninstall
// calculations over it, the install actions and sizes that follow, and the
// component models behind the selection pages.

#include "core/packagemanagercore.h"
#include "core/packagemanagercore_p.h"

#include "components/component.h"
#include "components/componentmodel.h"
#include "components/componentstate.h"
#include "components/installercalculator.h"
#include "components/selectionindex.h"
#include "components/uninstallercalculator.h"
#include "foundation/scratchvector.h"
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

// Component::uninstallationRequested(), read from the index by position.
bool uninstallationRequestedAt(const SelectionIndex &index, int position)
{
    const ComponentState &state = index.state(position);
    if (!state.installed || state.checkState != Qt::Unchecked) {
        return false;
    }
    if (!index.sharesCore()) {
        return index.at(position)->uninstallationRequested();
    }
    return !(index.core() && index.core()->isUpdater());
}

// The sums of the uncompressed sizes that Component::updateUncompressedSize()
// finds from every root of index, each root's first, which lists the roots
// and then every descendant of each below its parent. Worked out in flat
// arrays from the last component up, and stored where they changed in the
// order the recursion from the roots would store them. beforeEach(position)
// is called for each component as the pass reaches it, before its entry is
// read.
template<typename BeforeEach>
void updateUncompressedSizes(const SelectionIndex &index, int rootCount, BeforeEach &&beforeEach)
{
    const int count = index.size();
    ScratchVector<quint64> sumsScratch;
    std::vector<quint64> &sums = *sumsScratch;
    sums.assign(size_t(count), 0);
    bool anyChanged = false;
    for (int position = count - 1; position >= 0; --position) {
        beforeEach(position);
        const ComponentState &state = index.state(position);
        quint64 &sum = sums[size_t(position)];
        const auto action = ComponentModelHelper::InstallAction(state.installAction);
        const bool counted = action == ComponentModelHelper::Install || action == ComponentModelHelper::KeepInstalled;
        // Masked, not jumped over: which components count follows the
        // selection, which no branch predictor learns over thousands of
        // components. The sizes are read in any case, to compare below.
        const ComponentSizes &sizes = state.sizes();
        sum += sizes.uncompressedSize & (quint64(0) - quint64(counted));
        const int parent = index.parentPosition(position);
        if (parent >= 0) {
            sums[size_t(parent)] += sum;
        }
        anyChanged |= !state.uncompressedSizeShown || sizes.shownUncompressedSize != sum;
    }
    if (!anyChanged) {
        return;
    }
    // Every root's tree, children first; the index lists each component's
    // children in list order, which is their order in the tree. Each entry
    // of the stack: a position and the number of its children done.
    std::vector<std::pair<int, int>> stack;
    for (int root = 0; root < rootCount; ++root) {
        stack.emplace_back(root, 0);
        while (!stack.empty()) {
            std::pair<int, int> &top = stack.back();
            const SelectionIndex::Range<int> children = index.children(top.first);
            if (top.second < children.size()) {
                const int child = children.begin()[top.second++];
                stack.emplace_back(child, 0);
                continue;
            }
            const int position = top.first;
            stack.pop_back();
            index.at(position)->showUncompressedSize(sums[size_t(position)]);
        }
    }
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
        std::vector<int> positions;
        for (int position : installedPositions) {
            if (!uninstallationRequestedAt(*index, position)) {
                installed.append(index->at(position));
                positions.push_back(position);
            }
        }
        uninstallCalculator = std::make_unique<UninstallerCalculator>(installed, index, positions);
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

    // The marked components are read by position when the candidates are
    // the components the calculator's index lists, as they are outside the
    // updater: componentsMarkedForInstallation() by position.
    InstallerCalculator *installer = d->installerCalculator();
    const std::shared_ptr<const SelectionIndex> &installIndex = installer->index();
    const QList<Component *> candidatesToMark = components(RootComponents | Descendants);
    QList<Component *> marked;
    ScratchVector<int> markedScratch;
    std::vector<int> &markedInInstallIndex = *markedScratch;
    // The positions whose uninstallation is requested, found in the same
    // pass: none of them is marked.
    ScratchVector<int> requestedScratch;
    std::vector<int> &requestedInInstallIndex = *requestedScratch;
    bool markedByPosition = false;
    if (!isUpdater() && !installIndex->hasDuplicates() && SelectionIndex::of(candidatesToMark) == installIndex) {
        markedByPosition = true;
        // Every position is written to both lists and each count moves on
        // only for the components it takes: whether a component is checked
        // or installed follows no pattern the processor can predict over
        // thousands of components. Components of one core are all removed
        // when unchecked, or none is.
        const bool oneCore = installIndex->sharesCore();
        const bool removable = oneCore && !(installIndex->core() && installIndex->core()->isUpdater());
        markedInInstallIndex.resize(size_t(installIndex->size()));
        requestedInInstallIndex.resize(size_t(installIndex->size()));
        size_t markedCount = 0;
        size_t requestedCount = 0;
        for (int position = 0; position < installIndex->size(); ++position) {
            const ComponentState &state = installIndex->state(position);
            const bool installed = state.installed;
            const bool selected = state.checkState != Qt::Unchecked;
            const bool requested = installed & !selected
                & (oneCore ? removable : uninstallationRequestedAt(*installIndex, position));
            markedInInstallIndex[markedCount] = position;
            requestedInInstallIndex[requestedCount] = position;
            markedCount += size_t((installed & !requested) | (!installed & selected));
            requestedCount += size_t(requested);
        }
        markedInInstallIndex.resize(markedCount);
        requestedInInstallIndex.resize(requestedCount);
        d->componentsToInstallCalculated = installer->appendComponentsToInstall(markedInInstallIndex);
    } else {
        marked = componentsMarkedForInstallation();
        d->componentsToInstallCalculated = installer->appendComponentsToInstall(marked);
    }
    const QList<Component *> ordered = installer->orderedComponentsToInstall();

    // The marked components by their place in the index of all components.
    const QList<Component *> all = components(All);
    const std::shared_ptr<const SelectionIndex> index = SelectionIndex::of(all);
    const bool sameIndex = index == installIndex;
    ScratchVector<char> markedPositionsScratch;
    std::vector<char> &markedPositions = *markedPositionsScratch;
    markedPositions.assign(size_t(index->size()), 0);
    QSet<Component *> markedElsewhere;
    if (sameIndex && markedByPosition) {
        for (int position : markedInInstallIndex) {
            markedPositions[size_t(position)] = 1;
        }
    } else {
        if (markedByPosition) {
            for (int position : markedInInstallIndex) {
                marked.append(installIndex->at(position));
            }
        }
        for (Component *component : qAsConst(marked)) {
            const int position = index->position(component);
            if (position >= 0) {
                markedPositions[size_t(position)] = 1;
            } else {
                markedElsewhere.insert(component);
            }
        }
    }
    UninstallerCalculator *uninstaller = d->uninstallerCalculator();
    if (sameIndex && markedByPosition) {
        uninstaller->appendComponentsToUninstall(index, requestedInInstallIndex);
    } else {
        QList<Component *> candidates;
        for (int position = 0; position < index->size(); ++position) {
            if (uninstallationRequestedAt(*index, position) && !markedPositions[size_t(position)]) {
                Component *component = index->at(position);
                if (!markedElsewhere.contains(component)) {
                    candidates.append(component);
                }
            }
        }
        uninstaller->appendComponentsToUninstall(candidates);
    }

    // Each component's action decided first and stored once: a component
    // that is installed or removed would otherwise take a keeping action
    // first and its own right after, two writes into its role table.
    // Uninstall wins over keeping, and Install over both.
    // A byte each, -1 for none decided.
    const qint8 none = -1;
    ScratchVector<qint8> actionsScratch;
    std::vector<qint8> &actions = *actionsScratch;
    actions.assign(size_t(index->size()), none);
    QHash<Component *, ComponentModelHelper::InstallAction> actionsElsewhere;
    const auto decide = [&](Component *component, ComponentModelHelper::InstallAction action) {
        const int position = index->position(component);
        if (position >= 0) {
            actions[size_t(position)] = qint8(action);
        } else {
            actionsElsewhere.insert(component, action);
        }
    };
    if (uninstaller->index() == index) {
        for (int position : uninstaller->positionsToUninstall()) {
            actions[size_t(position)] = qint8(ComponentModelHelper::Uninstall);
        }
        for (Component *component : uninstaller->componentsToUninstallElsewhere()) {
            decide(component, ComponentModelHelper::Uninstall);
        }
    } else {
        const QSet<Component *> removed = uninstaller->componentsToUninstall();
        for (Component *component : removed) {
            decide(component, ComponentModelHelper::Uninstall);
        }
    }
    if (sameIndex) {
        const std::vector<int> &orderedPositions = installer->orderedPositionsToInstall();
        for (int i = 0; i < ordered.size(); ++i) {
            const int position = orderedPositions[size_t(i)];
            if (position >= 0) {
                actions[size_t(position)] = qint8(ComponentModelHelper::Install);
            } else {
                decide(ordered.at(i), ComponentModelHelper::Install);
            }
        }
    } else {
        for (Component *component : ordered) {
            decide(component, ComponentModelHelper::Install);
        }
    }
    const bool duplicates = index->hasDuplicates();
    const auto storeAction = [&](int position) {
        // A component listed twice takes the action of its first place.
        const qint8 decided = actions[size_t(duplicates ? index->position(index->at(position)) : position)];
        const ComponentState &state = index->state(position);
        // Chosen, not jumped to: the decided actions follow the selection.
        const qint8 kept = qint8(state.installed ? ComponentModelHelper::KeepInstalled
                                                 : ComponentModelHelper::KeepUninstalled);
        const auto action = ComponentModelHelper::InstallAction(decided == none ? kept : decided);
        // Most components keep their action: the entry tells without a
        // look into the component.
        if (!state.installActionStored || state.installAction != qint8(action)) {
            index->at(position)->setInstallAction(action);
        }
    };
    // Storing an action tells nobody: the order in which they are stored
    // does not matter.
    for (auto it = actionsElsewhere.cbegin(); it != actionsElsewhere.cend(); ++it) {
        it.key()->setInstallAction(it.value());
    }

    const QList<Component *> roots = components(RootComponents);
    // The roots and their trees as components() lists them outside the
    // updater: the sums are found in flat arrays.
    const std::shared_ptr<const SelectionIndex> treeIndex =
        isUpdater() ? nullptr : SelectionIndex::of(candidatesToMark);
    bool flat = treeIndex && !treeIndex->hasDuplicates() && treeIndex->size() >= roots.size();
    for (int position = 0; flat && position < treeIndex->size(); ++position) {
        const int parent = treeIndex->parentPosition(position);
        flat = position < roots.size() ? treeIndex->at(position) == roots.at(position) && parent == -1
                                       : parent >= 0 && parent < position;
    }
    if (flat && treeIndex == index) {
        // One pass from the last component up stores each action and sums
        // the sizes that follow from it.
        updateUncompressedSizes(*treeIndex, roots.size(), storeAction);
        return;
    }
    for (int position = 0; position < index->size(); ++position) {
        storeAction(position);
    }
    if (flat) {
        updateUncompressedSizes(*treeIndex, roots.size(), [](int) {});
        return;
    }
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

void PackageManagerCore::markComponentsToInstall(const std::shared_ptr<const SelectionIndex> &index,
                                                 std::vector<char> &marks, std::vector<Component *> &elsewhere) const
{
    InstallerCalculator *installer = d->installerCalculator();
    const std::vector<int> &ordered = installer->orderedPositionsToInstall();
    const std::shared_ptr<const SelectionIndex> &from = installer->index();
    const QList<Component *> components = installer->orderedComponentsToInstall();
    if (from == index) {
        for (size_t i = 0; i < ordered.size(); ++i) {
            if (ordered[i] >= 0) {
                marks[size_t(ordered[i])] = 1;
            } else {
                elsewhere.push_back(components.at(int(i)));
            }
        }
        return;
    }
    if (d->positionMapFrom != from || d->positionMapTo != index) {
        d->positionMap.assign(size_t(from->size()), -1);
        for (int position = 0; position < from->size(); ++position) {
            d->positionMap[size_t(position)] = index->position(from->at(position));
        }
        d->positionMapFrom = from;
        d->positionMapTo = index;
    }
    // Marked by their positions in the calculator's index first, then
    // mapped in that index's order: the map is read in one pass.
    ScratchVector<char> fromMarksScratch;
    std::vector<char> &fromMarks = *fromMarksScratch;
    fromMarks.assign(size_t(from->size()), 0);
    for (size_t i = 0; i < ordered.size(); ++i) {
        if (ordered[i] >= 0) {
            fromMarks[size_t(ordered[i])] = 1;
            continue;
        }
        Component *component = components.at(int(i));
        const int position = index->position(component);
        if (position >= 0) {
            marks[size_t(position)] = 1;
        } else {
            elsewhere.push_back(component);
        }
    }
    // Almost every position maps: the marks are copied over without a
    // jump on each one.
    for (size_t position = 0; position < fromMarks.size(); ++position) {
        const int mapped = d->positionMap[position];
        if (mapped >= 0) {
            marks[size_t(mapped)] |= fromMarks[position];
        } else if (fromMarks[position]) {
            elsewhere.push_back(from->at(int(position)));
        }
    }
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
