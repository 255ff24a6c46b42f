// The selection side of the core: what is marked, the install and uninstall
// calculations over it, the install actions and sizes that follow, and the
// component models behind the selection pages.

#include "core/componentselection.h"

#include "core/packagemanagercore.h"
#include "core/packagemanagercore_p.h"

#include "components/component.h"
#include "components/componentmodel.h"
#include "components/componentstate.h"
#include "components/installercalculator.h"
#include "components/selectionindex.h"
#include "components/uninstallercalculator.h"
#include "metadata/packagesinfo.h"

#include <QSet>

#include <algorithm>

namespace Vantle {

namespace {

// The uninstall calculator hands out a set, which has no dependable order; componentsToUninstall()
// sorts by this to give its callers the same list every time.
bool nameLessThan(const Component *lhs, const Component *rhs)
{
    return lhs->name() < rhs->name();
}

// Makes one of the two component models as a child of core, with its six column titles. A changed
// check state in the model leads straight to recalculate(), so actions and sizes follow what the
// user marks without the pages asking for it.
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
    // The slot takes no argument, so the model's state is dropped here: the recalculation reads
    // the check states from the table of the current side instead.
    QObject::connect(model, QOverload<ComponentModel::ModelState>::of(&ComponentModel::checkStateChanged), core,
                     &PackageManagerCore::componentsToInstallNeedsRecalculation);
    return model;
}

// Turns table positions back into components, in the order given. The positions must come from
// this very index: the same number can mean another component in a table made after a tree change.
QList<Component *> componentsAt(const SelectionIndex &index, const std::vector<int> &positions)
{
    QList<Component *> components;
    components.reserve(int(positions.size()));
    for (int position : positions) {
        components.append(index.at(position));
    }
    return components;
}

} // namespace

ComponentSelection::ComponentSelection(PackageManagerCore *core)
    : m_core(core)
{
}

ComponentSelection::~ComponentSelection() = default;

ComponentSelection *ComponentSelection::of(const PackageManagerCore *core)
{
    return core ? core->d_func()->selection.get() : nullptr;
}

// Null means that no list was kept, which is different from a kept list that is empty. The pointer
// leads into the hash, so it must not be held across keepComponentList() or treeChanged().
const QList<Component *> *ComponentSelection::componentList(int key) const
{
    const auto found = m_componentLists.constFind(key);
    return found == m_componentLists.cend() ? nullptr : &found.value();
}

void ComponentSelection::keepComponentList(int key, const QList<Component *> &components)
{
    m_componentLists.insert(key, components);
}

// The reference names the member of the wanted side, so the table made below is stored there at
// once. Callers share ownership: a table they hold stays usable after treeChanged() has dropped it
// here, though it then shows the tree as it was.
std::shared_ptr<const SelectionIndex> ComponentSelection::index(bool updaterSide)
{
    std::shared_ptr<const SelectionIndex> &index = updaterSide ? m_updaterIndex : m_installerIndex;
    if (!index) {
        const PackageManagerCorePrivate *d = m_core->d_func();
        if (updaterSide) {
            // The updates alone are handed over as roots, their dependencies only as listed
            // components. markedPositions() builds on this in the updater, where it looks at roots
            // and passes the dependencies by.
            index = std::make_shared<SelectionIndex>(d->updaterComponents + d->updaterComponentsDeps,
                                                     d->updaterComponents, d->updaterDependencyReplacements);
        } else {
            // All roots come first and the descendants follow root by root: roots A and B with one
            // child each are listed as A, B, A.x, B.x. The list is a copy, so appending to it
            // leaves the loop over the core's own roots undisturbed.
            QList<Component *> listed = d->rootComponents;
            for (const Component *root : d->rootComponents) {
                listed += root->descendantComponents();
            }
            index = std::make_shared<SelectionIndex>(listed, d->rootComponents, d->rootDependencyReplacements);
        }
    }
    return index;
}

std::shared_ptr<const SelectionIndex> ComponentSelection::currentIndex()
{
    return index(m_core->isUpdater());
}

// Looks on the current side first, so a component listed on both sides is answered from the table
// in use. The table of the other side is only made when the first one does not hold the component.
std::shared_ptr<const SelectionIndex> ComponentSelection::indexListing(const Component *component)
{
    const bool updater = m_core->isUpdater();
    for (const bool side : {updater, !updater}) {
        const std::shared_ptr<const SelectionIndex> candidate = index(side);
        if (candidate->position(component) >= 0) {
            return candidate;
        }
    }
    return nullptr;
}

// The calculators are not dropped here. They go on working over the table they were made with,
// which is why componentsToInstall() has to translate their positions. The recorded positions may
// stay in memory, as the cleared flag keeps them from being used.
void ComponentSelection::treeChanged()
{
    m_installerIndex.reset();
    m_updaterIndex.reset();
    m_componentLists.clear();
    m_recordPositionsFound = false;
}

// The new calculator gets the table and the installed names but no marks. Those are handed over by
// calculateComponentsToInstall() and recalculate(), so one of them has to run before the install
// order means anything.
InstallerCalculator *ComponentSelection::installerCalculator()
{
    if (!m_installCalculator) {
        m_installCalculator =
            std::make_unique<InstallerCalculator>(currentIndex(), m_core->localInstalledPackageNames());
    }
    return m_installCalculator.get();
}

const std::vector<int> &ComponentSelection::recordPositions(const SelectionIndex &index)
{
    XoUpdater::PackagesInfo *record = m_core->d_func()->installedRecord();
    const quint64 revision = record ? record->revision() : 0;
    // The kept positions serve again only if the tree is unchanged (treeChanged() clears the
    // flag), the core is still on the same side and the record has the same revision. Leaving out
    // one of these would give positions of another table or of an older record.
    if (m_recordPositionsFound && m_recordPositionsOfUpdater == m_core->isUpdater() && m_recordRevision == revision) {
        return m_recordPositions;
    }
    // The first listed component of each installed name, as
    // componentByExactName() finds it. The record's order does not matter:
    // the calculation collects a set.
    m_recordPositions.clear();
    const QSet<QString> names = m_core->localInstalledPackageNames();
    for (const QString &name : names) {
        // An installed package that this side does not know, or one without a name, gets -1 and is
        // skipped. Of several components with one name the first with the Listed flag counts: with
        // 4 unlisted and 9 listed, the loop steps from 4 to 9 and keeps 9.
        const int id = name.isEmpty() ? -1 : index.nameId(name);
        int position = id < 0 ? -1 : index.firstOfName(id);
        while (position >= 0 && !index.hasFlag(position, SelectionIndex::Listed)) {
            position = index.nextOfName(position);
        }
        if (position >= 0) {
            m_recordPositions.push_back(position);
        }
    }
    // A result found while the status is canceled or failed is returned but not kept, so the next
    // call looks the names up again.
    m_recordPositionsFound = !m_core->d_func()->statusCanceledOrFailed();
    m_recordPositionsOfUpdater = m_core->isUpdater();
    m_recordRevision = revision;
    return m_recordPositions;
}

UninstallerCalculator *ComponentSelection::uninstallerCalculator()
{
    if (!m_uninstallCalculator) {
        const std::shared_ptr<const SelectionIndex> index = currentIndex();
        const bool updater = m_core->isUpdater();
        // The calculator starts from what remains installed. With A, B and C installed and the
        // removal of B requested, it is given A and C; B follows through
        // appendComponentsToUninstall().
        std::vector<int> installed;
        for (int position : recordPositions(*index)) {
            if (!uninstallationRequested(index->state(position), updater)) {
                installed.push_back(position);
            }
        }
        m_uninstallCalculator = std::make_unique<UninstallerCalculator>(index, installed);
    }
    return m_uninstallCalculator.get();
}

void ComponentSelection::clearInstallerCalculator()
{
    m_installCalculator.reset();
}

void ComponentSelection::clearUninstallerCalculator()
{
    m_uninstallCalculator.reset();
}

// The install calculator stays, and with it the last result, until the next
// calculateComponentsToInstall() replaces it. Use forget() where that result must not be read any
// more.
void ComponentSelection::forgetResolution()
{
    m_componentsToInstallCalculated = false;
    m_storedCheckStates.clear();
}

void ComponentSelection::forget()
{
    forgetResolution();
    clearInstallerCalculator();
    clearUninstallerCalculator();
}

void ComponentSelection::storeCheckState()
{
    m_storedCheckStates.clear();
    const QList<Component *> components = m_core->components(PackageManagerCore::AllNoReplacements);
    for (Component *component : components) {
        m_storedCheckStates.insert(component, component->checkState());
    }
}

void ComponentSelection::restoreCheckState()
{
    // With nothing stored the resolved flag must stay as it is: no check state changes, so a
    // finished resolution still holds. The keys are plain pointers, so the stored components have
    // to exist when their states are given back.
    if (m_storedCheckStates.isEmpty()) {
        return;
    }
    for (auto it = m_storedCheckStates.cbegin(); it != m_storedCheckStates.cend(); ++it) {
        it.key()->setCheckState(it.value());
    }
    m_storedCheckStates.clear();
    m_componentsToInstallCalculated = false;
}

std::vector<int> ComponentSelection::markedPositions(const SelectionIndex &index) const
{
    const bool updater = m_core->isUpdater();
    std::vector<int> marked;
    for (int position = 0; position < index.size(); ++position) {
        // In the updater only the updates can be marked, not the dependencies listed beside them.
        // Elsewhere every listed component counts, whatever its depth in the tree.
        const bool candidate = index.hasFlag(position, updater ? SelectionIndex::Root : SelectionIndex::Listed);
        if (candidate && isMarkedForInstallation(index.state(position), updater)) {
            marked.push_back(position);
        }
    }
    return marked;
}

// Works out both calculations anew from the present check states, then the action of every
// position, then the size sums. Unlike the calculate functions it stores no check states, so a
// later restoreCheckState() still goes back to those stored before.
void ComponentSelection::recalculate()
{
    clearInstallerCalculator();
    clearUninstallerCalculator();

    const std::shared_ptr<const SelectionIndex> index = currentIndex();
    const bool updater = m_core->isUpdater();
    m_componentsToInstallCalculated = installerCalculator()->appendComponentsToInstall(markedPositions(*index));

    // A marked component is never one whose removal is requested.
    std::vector<int> requested;
    for (int position = 0; position < index->size(); ++position) {
        if (uninstallationRequested(index->state(position), updater)) {
            requested.push_back(position);
        }
    }
    uninstallerCalculator()->appendComponentsToUninstall(requested);

    // Install wins over Uninstall, and both over keeping.
    std::vector<ComponentModelHelper::InstallAction> actions(size_t(index->size()));
    for (int position = 0; position < index->size(); ++position) {
        actions[size_t(position)] = keptAction(index->state(position));
    }
    // A position found by both calculations gets Uninstall here and Install in the next loop, so
    // the order of the two loops decides. Both calculators were made above and can be read
    // directly.
    for (int position : m_uninstallCalculator->positionsToUninstall()) {
        actions[size_t(position)] = ComponentModelHelper::Uninstall;
    }
    for (int position : m_installCalculator->orderedPositionsToInstall()) {
        actions[size_t(position)] = ComponentModelHelper::Install;
    }
    // Most components keep their action, and their entries tell so without
    // a look into the components, which lie all over memory: at 50,000
    // components the recalculation took 3.5 ms with this test and the one of
    // the sums below, and 7.5 ms without them (bench_selection).
    for (int position = 0; position < index->size(); ++position) {
        if (index->state(position).installAction != actions[size_t(position)]) {
            index->at(position)->setInstallAction(actions[size_t(position)]);
        }
    }

    for (int position = 0; position < index->size(); ++position) {
        // Starting at the roots is enough, as the recursion reaches everything below them. The
        // returned sums are of use only inside the recursion.
        if (index->hasFlag(position, SelectionIndex::Root)) {
            quint64 potential = 0;
            updateUncompressedSize(*index, position, &potential);
        }
    }
}

// Two sums are made for each component: what counts now and what everything would take. A parent
// of 10 that counts, with a counting child of 5 and another of 7 that does not, gets a size of 15
// and a potential of 22.
quint64 ComponentSelection::updateUncompressedSize(const SelectionIndex &index, int position, quint64 *potential)
{
    const ComponentState &state = index.state(position);
    quint64 size = countsInSize(state) ? state.uncompressedSize : 0;
    *potential = state.uncompressedSize;
    for (int child : index.children(position)) {
        quint64 below = 0;
        size += updateUncompressedSize(index, child, &below);
        *potential += below;
    }
    // Most sums stay from one calculation to the next (see the actions above).
    if (!showsUncompressedSize(state, size, size > 0 ? size : *potential)) {
        index.at(position)->showUncompressedSize(size, *potential);
    }
    return size;
}

bool ComponentSelection::calculateComponentsToInstall()
{
    // A call after a successful resolution changes nothing, so the stored check states stay those
    // from before it. After a failure the flag is false and the next call stores and resolves
    // again.
    if (!m_componentsToInstallCalculated) {
        clearInstallerCalculator();
        storeCheckState();
        InstallerCalculator *calculator = installerCalculator();
        // The marks are taken from the calculator's own table, since its positions refer to that
        // one.
        m_componentsToInstallCalculated =
            calculator->appendComponentsToInstall(markedPositions(*calculator->index()));
    }
    return m_componentsToInstallCalculated;
}

void ComponentSelection::calculateComponentsToUninstall()
{
    if (m_core->isUpdater()) {
        return;
    }
    const std::shared_ptr<const SelectionIndex> index = currentIndex();
    // What is to be installed is never a candidate for removal, even if its check state asks for
    // that. The install calculator is only read here, so calculateComponentsToInstall() should
    // have run before.
    const std::vector<char> toInstall = componentsToInstall(*index);
    std::vector<int> candidates;
    for (int position = 0; position < index->size(); ++position) {
        if (uninstallationRequested(index->state(position), false) && !toInstall[size_t(position)]) {
            candidates.push_back(position);
        }
    }
    clearUninstallerCalculator();
    storeCheckState();
    uninstallerCalculator()->appendComponentsToUninstall(candidates);
}

std::vector<char> ComponentSelection::componentsToInstall(const SelectionIndex &index)
{
    // The calculator may have resolved over a table made before the tree
    // last changed: its components are found again in index.
    const InstallerCalculator *calculator = installerCalculator();
    const SelectionIndex &resolvedIn = *calculator->index();
    std::vector<char> marks(size_t(index.size()), 0);
    for (int resolved : calculator->orderedPositionsToInstall()) {
        // Within the same table a position holds as it is. Otherwise the component is looked up in
        // index, and one that is no longer there gets a negative position and is left out.
        const int position = &resolvedIn == &index ? resolved : index.position(resolvedIn.at(resolved));
        if (position >= 0) {
            marks[size_t(position)] = 1;
        }
    }
    return marks;
}

void ComponentSelection::announceVirtualStateChange(Component *component)
{
    emit virtualStateChanged(component);
}

ComponentModel *ComponentSelection::model(bool updaterSide)
{
    ComponentModel *&model = updaterSide ? m_updaterModel : m_defaultModel;
    if (!model) {
        model = componentModel(m_core, updaterSide ? QStringLiteral("UpdaterComponentsModel")
                                                   : QStringLiteral("AllComponentsModel"));
    }
    return model;
}

void ComponentSelection::emptyModel(bool updaterSide)
{
    if (ComponentModel *model = updaterSide ? m_updaterModel : m_defaultModel) {
        model->setRootComponents(QList<Component *>());
    }
}

void ComponentSelection::deleteModels()
{
    // Both pointers are cleared, so model() makes new ones when asked again. A model that was
    // never made is null, and deleting null does nothing.
    delete m_defaultModel;
    m_defaultModel = nullptr;
    delete m_updaterModel;
    m_updaterModel = nullptr;
}

// PackageManagerCore's selection members.

void PackageManagerCore::restoreCheckState()
{
    d->selection->restoreCheckState();
}

QList<Component *> PackageManagerCore::componentsMarkedForInstallation() const
{
    const std::shared_ptr<const SelectionIndex> index = d->selection->currentIndex();
    return componentsAt(*index, d->selection->markedPositions(*index));
}

void PackageManagerCore::componentsToInstallNeedsRecalculation()
{
    d->selection->recalculate();
}

// Both signals are sent even if the kept resolution is reused or the calculation fails. A listener
// learns only that it is over; success is in the return value.
bool PackageManagerCore::calculateComponentsToInstall()
{
    emit aboutCalculateComponentsToInstall();
    const bool calculated = d->selection->calculateComponentsToInstall();
    emit finishedCalculateComponentsToInstall();
    return calculated;
}

bool PackageManagerCore::calculateComponentsToUninstall()
{
    emit aboutCalculateComponentsToUninstall();
    d->selection->calculateComponentsToUninstall();
    emit finishedCalculateComponentsToUninstall();
    return true;
}

QList<Component *> PackageManagerCore::orderedComponentsToInstall() const
{
    return d->selection->installerCalculator()->orderedComponentsToInstall();
}

QList<Component *> PackageManagerCore::componentsToUninstall() const
{
    const QSet<Component *> removed = d->selection->uninstallerCalculator()->componentsToUninstall();
    QList<Component *> result(removed.cbegin(), removed.cend());
    std::sort(result.begin(), result.end(), nameLessThan);
    return result;
}

// Each entry pairs the replaced name with the name of its successor: if New takes the place of the
// installed Old and is in the install order, the result holds (Old, New). Sorting is needed
// because the hash has no fixed order.
QList<QPair<QString, QString>> PackageManagerCore::componentsToBeReplaced() const
{
    QList<QPair<QString, QString>> result;
    const QList<Component *> installing = orderedComponentsToInstall();
    const QHash<QString, QPair<Component *, Component *>> &replacements = d->componentsToReplace();
    for (auto it = replacements.cbegin(); it != replacements.cend(); ++it) {
        // Only what the installation has goes: a name it never had is no
        // news to the user.
        if (it->first && it->second && it->second->isInstalled() && installing.contains(it->first)) {
            result.append(qMakePair(it.key(), it->first->name()));
        }
    }
    std::sort(result.begin(), result.end());
    return result;
}

QString PackageManagerCore::componentsToInstallError() const
{
    return d->selection->installerCalculator()->componentsToInstallError();
}

QString PackageManagerCore::installReason(Component *component) const
{
    if (!component) {
        return QString();
    }
    return d->selection->installerCalculator()->installReason(component);
}

// Counts only what is about to be installed; a value that is missing or not a number gives 0. It
// relies on the install actions, so they have to be up to date when it is called.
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
    // Without online repositories nothing has to be downloaded first, so no temporary space is
    // asked for.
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

// No lock: the models, like the core, live on the main thread alone.
ComponentModel *PackageManagerCore::defaultComponentModel() const
{
    ComponentModel *model = d->selection->model(false);
    // Unique: the page may ask more than once, and every extra connection
    // would reset the model once more.
    connect(this, &PackageManagerCore::finishAllComponentsReset, model, &ComponentModel::setRootComponents,
            Qt::UniqueConnection);
    return model;
}

ComponentModel *PackageManagerCore::updaterComponentModel() const
{
    ComponentModel *model = d->selection->model(true);
    // The signal carries the new list, and failComponentBuild() sends it with an empty one. The
    // model is thereby emptied after a failed build too.
    connect(this, &PackageManagerCore::finishUpdaterComponentsReset, model, &ComponentModel::setRootComponents,
            Qt::UniqueConnection);
    return model;
}

} // namespace Vantle
