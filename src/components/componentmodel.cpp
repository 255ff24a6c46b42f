#include "components/componentmodel.h"

#include "components/component.h"
#include "components/componentstate.h"
#include "components/iconcache.h"
#include "components/selectionindex.h"
#include "core/componentselection.h"
#include "core/packagemanagercore.h"

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

namespace Vantle {

// The model works in the positions of its tree's table (see SelectionIndex):
// what it keeps of each component (the check state at the last reset and
// now, whether it can be unchecked, whether something to install needs it,
// whether the model watches its virtual state) is kept by position.
class ComponentModelPrivate
{
public:
    ComponentModelPrivate(ComponentModel *q, int columns, PackageManagerCore *core)
        : q(q)
        , core(core)
        , selection(ComponentSelection::of(core))
        , headerData(columns)
    {
    }

    // The table of the model's tree as it is now. When the tree changed
    // since the model last looked, what the model keeps by position moves
    // to the positions of the new table.
    const SelectionIndex &index();
    // The roots and their shown descendants, depth first, as positions.
    void findItems();

    int positionOf(const Component *component) { return component ? index().position(component) : -1; }
    QModelIndex modelIndex(int position) const;
    // The children the model shows of position.
    SelectionIndex::Range<int> shownChildren(int position);
    // position and its shown descendants, depth first.
    void appendItemAndDescendants(int position, std::vector<int> &items);

    // Applies state to the components at positions and to the ancestors
    // whose derived state follows; returns the indexes whose state changed,
    // in the order of the change, each once.
    QList<QModelIndex> updateCheckedState(const std::vector<int> &positions, Qt::CheckState state);
    Qt::CheckState stateFromChildren(int position);
    void setCurrentState(int position, int state);
    void updateAndEmitModelState();
    void emitCheckStateChanged(const QList<QModelIndex> &changed);
    void resetCheckStates();
    std::vector<int> positionsWithState(bool initial, Qt::CheckState state) const;
    QSet<Component *> componentsWithState(Qt::CheckState state) const;

    // What the entry in slot of the component at position refers to among
    // the model's items: the first in the model's order, the component
    // itself excluded; -1 for none.
    int dependencyTarget(int position, int slot) const;
    // From the positions in pending to what their entries refer to, through
    // dependencyTarget(), each once: seen marks what was met, and a met
    // position is walked on from where goesOn(position) says so.
    template<typename GoesOn>
    void walkDependencies(std::vector<int> pending, std::vector<char> &seen, GoesOn goesOn) const;
    void updateNeeded();
    bool isNeeded(int position) const;
    std::vector<int> uncheckedInstalledDependencies(const std::vector<int> &positions);
    bool uncheckRemovedComponents();
    // From now on the model is told of component's virtual state changes.
    void watch(int position);

    ComponentModel *const q;
    PackageManagerCore *const core;
    ComponentSelection *const selection;
    ComponentModel::ModelState modelState = ComponentModel::DefaultChecked;
    QVector<QVariant> headerData;
    QList<Component *> rootComponents;
    // Which of the core's two trees the model shows.
    bool updaterSide = false;
    std::shared_ptr<const SelectionIndex> tableInUse;
    // The model's items in its order, and by position each item's number
    // (-1: not an item) and row below its parent.
    std::vector<int> items;
    std::vector<int> itemNumbers;
    std::vector<int> rows;
    // The check states as the last reset found them and as the model has
    // set them since; -1 where none is recorded.
    std::vector<qint8> initialStates;
    std::vector<qint8> currentStates;
    int currentCounts[3] = {0, 0, 0};
    // The positions whose current state differs from the initial one.
    int differingStates = 0;
    std::vector<char> uncheckable;
    // What a component to install depends on, as the core's last calculation
    // found it: installed whatever its own check state, so it shows checked
    // and cannot be unchecked. Outside the updater also what an installed
    // component that stays and that nobody can uncheck depends on, and what
    // a needed installed component depends on in turn: removing it would
    // take those along.
    std::vector<char> needed;
    // How the model hears of a component's virtual state: not at all,
    // through the core's announcement, or through a connection of its own.
    enum Watch : char { NotWatched, Announced, Connected };
    std::vector<char> watched;
};

namespace {

template<typename T>
std::vector<T> movedTo(const SelectionIndex &to, const SelectionIndex &from, const std::vector<T> &values, T none)
{
    std::vector<T> moved(size_t(to.size()), none);
    for (size_t position = 0; position < values.size(); ++position) {
        const int target = to.position(from.at(int(position)));
        if (target >= 0) {
            moved[size_t(target)] = values[position];
        }
    }
    return moved;
}

} // namespace

const SelectionIndex &ComponentModelPrivate::index()
{
    const std::shared_ptr<const SelectionIndex> current = selection->index(updaterSide);
    if (current == tableInUse) {
        return *current;
    }
    const size_t size = size_t(current->size());
    if (!tableInUse) {
        initialStates.assign(size, -1);
        currentStates.assign(size, -1);
        uncheckable.assign(size, 0);
        needed.assign(size, 0);
        watched.assign(size, NotWatched);
    } else if (tableInUse->components() != current->components()) {
        // What the model found of each component stays with it until the
        // model looks again (the next check change or reset), whatever
        // changed in the tree or in a value the table is made from.
        initialStates = movedTo(*current, *tableInUse, initialStates, qint8(-1));
        currentStates = movedTo(*current, *tableInUse, currentStates, qint8(-1));
        uncheckable = movedTo(*current, *tableInUse, uncheckable, char(0));
        needed = movedTo(*current, *tableInUse, needed, char(0));
        watched = movedTo(*current, *tableInUse, watched, char(NotWatched));
        differingStates = 0;
        for (size_t position = 0; position < size; ++position) {
            differingStates += initialStates[position] != currentStates[position] ? 1 : 0;
        }
    }
    tableInUse = current;
    findItems();
    return *current;
}

void ComponentModelPrivate::findItems()
{
    const SelectionIndex &table = *tableInUse;
    items.clear();
    itemNumbers.assign(size_t(table.size()), -1);
    rows.assign(size_t(table.size()), 0);
    for (int row = 0; row < rootComponents.size(); ++row) {
        const int root = table.position(rootComponents.at(row));
        if (root >= 0) {
            rows[size_t(root)] = row;
            appendItemAndDescendants(root, items);
        }
    }
    for (size_t item = 0; item < items.size(); ++item) {
        itemNumbers[size_t(items[item])] = int(item);
    }
}

SelectionIndex::Range<int> ComponentModelPrivate::shownChildren(int position)
{
    SelectionIndex::Range<int> children = tableInUse->children(position);
    if (!PackageManagerCore::virtualComponentsVisible()) {
        children.last = children.first + tableInUse->visibleChildCount(position);
    }
    return children;
}

void ComponentModelPrivate::appendItemAndDescendants(int position, std::vector<int> &found)
{
    found.push_back(position);
    int row = 0;
    for (int child : shownChildren(position)) {
        rows[size_t(child)] = row++;
        appendItemAndDescendants(child, found);
    }
}

QModelIndex ComponentModelPrivate::modelIndex(int position) const
{
    return q->createIndex(rows[size_t(position)], 0, tableInUse->at(position));
}

void ComponentModelPrivate::resetCheckStates()
{
    std::fill(initialStates.begin(), initialStates.end(), qint8(-1));
    std::fill(currentStates.begin(), currentStates.end(), qint8(-1));
    std::fill(std::begin(currentCounts), std::end(currentCounts), 0);
    differingStates = 0;
}

void ComponentModelPrivate::setCurrentState(int position, int state)
{
    qint8 &current = currentStates[size_t(position)];
    const qint8 initial = initialStates[size_t(position)];
    // Only the three states are counted: a component may be given any value.
    if (current >= 0 && current < 3) {
        --currentCounts[current];
    }
    differingStates -= current != initial ? 1 : 0;
    current = qint8(state);
    if (state >= 0 && state < 3) {
        ++currentCounts[state];
    }
    differingStates += current != initial ? 1 : 0;
}

std::vector<int> ComponentModelPrivate::positionsWithState(bool initial, Qt::CheckState state) const
{
    const std::vector<qint8> &states = initial ? initialStates : currentStates;
    std::vector<int> found;
    for (size_t position = 0; position < states.size(); ++position) {
        if (states[position] == state) {
            found.push_back(int(position));
        }
    }
    return found;
}

QSet<Component *> ComponentModelPrivate::componentsWithState(Qt::CheckState state) const
{
    QSet<Component *> found;
    for (int position : positionsWithState(false, state)) {
        found.insert(tableInUse->at(position));
    }
    return found;
}

Qt::CheckState ComponentModelPrivate::stateFromChildren(int position)
{
    const SelectionIndex::Range<int> children = shownChildren(position);
    if (children.isEmpty()) {
        return Qt::PartiallyChecked;
    }
    bool anyChecked = false;
    bool anyUnchecked = false;
    for (int child : children) {
        switch (tableInUse->state(child).checkState) {
        case Qt::PartiallyChecked:
            return Qt::PartiallyChecked;
        case Qt::Checked:
            anyChecked = true;
            break;
        case Qt::Unchecked:
            anyUnchecked = true;
            break;
        }
        if (anyChecked && anyUnchecked) {
            return Qt::PartiallyChecked;
        }
    }
    return anyChecked ? Qt::Checked : Qt::Unchecked;
}

QList<QModelIndex> ComponentModelPrivate::updateCheckedState(const std::vector<int> &positions, Qt::CheckState state)
{
    const SelectionIndex &table = index();
    // Every given component with its ancestors; a walk up stops at the first
    // component met before, so a shared chain is added once.
    std::vector<char> added(size_t(table.size()), 0);
    std::vector<int> walked;
    for (int given : positions) {
        for (int walk = given; walk >= 0 && !added[size_t(walk)]; walk = table.parent(walk)) {
            added[size_t(walk)] = 1;
            walked.push_back(walk);
        }
    }
    // Descending names put a child ("a.b") before its parent ("a"): a parent
    // derives its state from children already updated. Equal names keep the
    // order met.
    std::vector<std::pair<int, int>> ranked;
    ranked.reserve(walked.size());
    for (int position : walked) {
        ranked.emplace_back(table.nameRank(position), position);
    }
    std::stable_sort(ranked.begin(), ranked.end(),
                     [](const std::pair<int, int> &lhs, const std::pair<int, int> &rhs) { return lhs.first > rhs.first; });

    const bool updater = core->isUpdater();
    QList<QModelIndex> changed;
    QSet<QModelIndex> changedSet;
    for (const std::pair<int, int> &rankedPosition : ranked) {
        const int position = rankedPosition.second;
        const ComponentState &entry = table.state(position);
        if (!isChangeableByModel(entry)) {
            continue;
        }
        // An installed component left unchecked is removed: one that is
        // needed keeps its check.
        if (state == Qt::Unchecked && !updater && entry.installed && isNeeded(position)) {
            continue;
        }
        const bool tristate = Qt::ItemFlags(entry.flags).testFlag(Qt::ItemIsAutoTristate);
        const Qt::CheckState newState = tristate ? stateFromChildren(position) : state;
        if (newState == entry.checkState) {
            continue;
        }
        Component *component = table.at(position);
        component->setCheckState(newState);
        setCurrentState(position, newState);
        const QModelIndex item = q->indexFromComponentName(component->name());
        if (item.isValid() && !changedSet.contains(item)) {
            changedSet.insert(item);
            changed.append(item);
        }
    }
    return changed;
}

void ComponentModelPrivate::updateAndEmitModelState()
{
    modelState = differingStates == 0 ? ComponentModel::DefaultChecked : ComponentModel::PartiallyChecked;
    const bool nonePartially = currentCounts[Qt::PartiallyChecked] == 0;
    if (nonePartially && currentCounts[Qt::Checked] == 0) {
        modelState &= ~ComponentModel::ModelState(ComponentModel::PartiallyChecked);
        modelState |= ComponentModel::AllUnchecked;
    }
    if (nonePartially && currentCounts[Qt::Unchecked] == 0) {
        modelState &= ~ComponentModel::ModelState(ComponentModel::PartiallyChecked);
        modelState |= ComponentModel::AllChecked;
    }
    // The core recalculates the selection on this signal.
    emit q->checkStateChanged(modelState);
    updateNeeded();
    if (uncheckRemovedComponents()) {
        return; // announced by the state change that followed
    }
    for (int position : items) {
        const QModelIndex item = modelIndex(position);
        emit q->dataChanged(item, item);
    }
}

void ComponentModelPrivate::emitCheckStateChanged(const QList<QModelIndex> &changed)
{
    for (const QModelIndex &item : changed) {
        emit q->dataChanged(item, item);
        emit q->checkStateChanged(item);
    }
}

int ComponentModelPrivate::dependencyTarget(int position, int slot) const
{
    int target = -1;
    for (int match : tableInUse->matches(slot)) {
        const int number = itemNumbers[size_t(match)];
        if (match != position && number >= 0 && (target < 0 || number < itemNumbers[size_t(target)])) {
            target = match;
        }
    }
    return target;
}

template<typename GoesOn>
void ComponentModelPrivate::walkDependencies(std::vector<int> pending, std::vector<char> &seen, GoesOn goesOn) const
{
    while (!pending.empty()) {
        const int dependant = pending.back();
        pending.pop_back();
        const int firstSlot = tableInUse->firstDependencySlot(dependant);
        for (int slot = firstSlot; slot < firstSlot + tableInUse->dependencyCount(dependant); ++slot) {
            const int dependency = dependencyTarget(dependant, slot);
            if (dependency < 0 || seen[size_t(dependency)]) {
                continue;
            }
            seen[size_t(dependency)] = 1;
            if (goesOn(dependency)) {
                pending.push_back(dependency);
            }
        }
    }
}

void ComponentModelPrivate::updateNeeded()
{
    const SelectionIndex &table = index();
    const bool updater = core->isUpdater();
    std::fill(needed.begin(), needed.end(), 0);
    // The needed set is the same in whatever order the dependants come.
    std::vector<int> pending;
    const std::vector<char> toInstall = selection->componentsToInstall(table);
    for (int position = 0; position < table.size(); ++position) {
        if (toInstall[size_t(position)]) {
            pending.push_back(position);
        }
    }
    if (!updater) {
        for (int position : items) {
            if (isKeptWhateverChecked(table.state(position))) {
                pending.push_back(position);
            }
        }
    }
    walkDependencies(std::move(pending), needed, [&](int dependency) {
        // Not installed again, so nothing brings what it needs but this.
        return !updater && table.state(dependency).installed;
    });
}

bool ComponentModelPrivate::isNeeded(int position) const
{
    return position >= 0 && needed[size_t(position)]
        && !Qt::ItemFlags(tableInUse->state(position).flags).testFlag(Qt::ItemIsAutoTristate);
}

// An installed component left unchecked is removed: what a checked
// component depends on, directly or through others, must not be.
std::vector<int> ComponentModelPrivate::uncheckedInstalledDependencies(const std::vector<int> &positions)
{
    std::vector<int> found;
    if (core->isUpdater()) {
        return found;
    }
    const SelectionIndex &table = index();
    std::vector<char> visited(size_t(table.size()), 0);
    for (int position : positions) {
        visited[size_t(position)] = 1;
    }
    walkDependencies(positions, visited, [&](int dependency) {
        const ComponentState &entry = table.state(dependency);
        if (entry.installed && entry.checkState == Qt::Unchecked) {
            found.push_back(dependency);
        }
        return true;
    });
    return found;
}

// The core removes more than the unchecked components: what depends on them
// and what was installed only for them. Those show unchecked too, so that
// the tree shows what stays.
bool ComponentModelPrivate::uncheckRemovedComponents()
{
    if (core->isUpdater()) {
        return false;
    }
    const SelectionIndex &table = index();
    std::vector<int> removed;
    for (int position : items) {
        if (isRemovedButChecked(table.state(position))) {
            removed.push_back(position);
        }
    }
    if (removed.empty()) {
        return false;
    }
    const QList<QModelIndex> changed = updateCheckedState(removed, Qt::Unchecked);
    if (changed.isEmpty()) {
        return false;
    }
    emitCheckStateChanged(changed);
    updateAndEmitModelState();
    return true;
}

void ComponentModelPrivate::watch(int position)
{
    char &watch = watched[size_t(position)];
    if (watch != NotWatched) {
        return;
    }
    // The core announces a change before the component's own signal, which
    // is where a connection of the model's own would be called while every
    // receiver came after it. A component with receivers already (a script
    // connected at its loading, say) gets the connection itself, after them.
    Component *component = tableInUse->at(position);
    if (component->hasVirtualStateReceivers()) {
        QObject::connect(component, &Component::virtualStateChanged, q, &ComponentModel::onVirtualStateChanged,
                         Qt::UniqueConnection);
        watch = Connected;
    } else {
        watch = Announced;
    }
}

ComponentModel::ComponentModel(int columns, PackageManagerCore *core)
    : QAbstractItemModel(core)
    , d(new ComponentModelPrivate(this, columns, core))
{
    qRegisterMetaType<ModelStateFlag>("Vantle::ComponentModel::ModelStateFlag");
    qRegisterMetaType<ModelState>("Vantle::ComponentModel::ModelState");
    d->updaterSide = core->isUpdater();
    connect(this, &QAbstractItemModel::modelReset, this, &ComponentModel::slotModelReset);
    connect(d->selection, &ComponentSelection::virtualStateChanged, this, [this](Component *component) {
        const int position = d->positionOf(component);
        if (position >= 0 && d->watched[size_t(position)] == ComponentModelPrivate::Announced) {
            onVirtualStateChanged();
        }
    });
}

ComponentModel::~ComponentModel() = default;

QModelIndex ComponentModel::index(int row, int column, const QModelIndex &parent) const
{
    if (parent.isValid()) {
        if (row < 0 || row >= rowCount(parent) || column < 0 || column >= columnCount(parent)) {
            return QModelIndex();
        }
        Component *child = componentFromIndex(parent)->childAt(row);
        return child ? createIndex(row, column, child) : QModelIndex();
    }
    if (row >= 0 && row < d->rootComponents.size()) {
        return createIndex(row, column, d->rootComponents.at(row));
    }
    return QModelIndex();
}

QModelIndex ComponentModel::parent(const QModelIndex &child) const
{
    const Component *component = componentFromIndex(child);
    const Component *parentComponent = component ? component->parentComponent() : nullptr;
    return parentComponent ? indexFromComponentName(parentComponent->name()) : QModelIndex();
}

int ComponentModel::rowCount(const QModelIndex &parent) const
{
    if (parent.isValid()) {
        // Only the first column has children: a child's parent() is always
        // the first column's index, so children under another column could
        // never find their way back.
        const Component *component = componentFromIndex(parent);
        return component && parent.column() == 0 ? component->childCount() : 0;
    }
    return d->rootComponents.size();
}

int ComponentModel::columnCount(const QModelIndex &parent) const
{
    Q_UNUSED(parent)
    return d->headerData.size();
}

QVariant ComponentModel::data(const QModelIndex &index, int role) const
{
    const Component *component = componentFromIndex(index);
    if (!component) {
        return QVariant();
    }

    const int column = index.column();
    if (column == 0) {
        if (role == Qt::CheckStateRole) {
            // No check box for what the model never changes by itself.
            if (component->isCheckable() && component->autoDependencies().isEmpty()) {
                return int(d->isNeeded(d->positionOf(component)) ? Qt::Checked : component->checkState());
            }
            return QVariant();
        }
        return component->data(role);
    }
    if (role == Qt::CheckStateRole) {
        return QVariant();
    }
    if (column == 1) {
        if (role == Qt::ToolTipRole) {
            switch (component->installAction()) {
            case ComponentModelHelper::Install:
                return tr("Component is marked for installation.");
            case ComponentModelHelper::Uninstall:
                return tr("Component is marked for uninstallation.");
            case ComponentModelHelper::KeepInstalled:
                return tr("Component is installed.");
            case ComponentModelHelper::KeepUninstalled:
                return tr("Component is not installed.");
            }
            return QString();
        }
        if (role == Qt::DecorationRole) {
            return IconCache::instance().icon(component->installAction());
        }
        return QVariant();
    }
    if (role == Qt::DisplayRole || role == Qt::EditRole || role == Qt::ToolTipRole) {
        return component->data(Qt::UserRole + column);
    }
    if (role == Qt::DecorationRole || role > Qt::ToolTipRole) {
        return component->data(role);
    }
    return QVariant();
}

bool ComponentModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    Component *component = componentFromIndex(index);
    if (!component) {
        return false;
    }

    if (role == Qt::CheckStateRole) {
        if (index.column() != 0) {
            return false;
        }
        Qt::CheckState state = Qt::CheckState(value.toInt());
        if (state == Qt::PartiallyChecked) {
            state = component->checkState() == Qt::Checked ? Qt::Unchecked : Qt::Checked;
        }
        const int position = d->positionOf(component);
        // What a component to install needs stays.
        if (state == Qt::Unchecked && d->isNeeded(position)) {
            return false;
        }
        std::vector<int> positions;
        if (position >= 0) {
            d->appendItemAndDescendants(position, positions);
        }
        if (state == Qt::Checked) {
            const std::vector<int> dependencies = d->uncheckedInstalledDependencies(positions);
            positions.insert(positions.end(), dependencies.cbegin(), dependencies.cend());
        }
        d->emitCheckStateChanged(d->updateCheckedState(positions, state));
        d->updateAndEmitModelState();
        return true;
    }

    component->setData(value, role);
    emit dataChanged(index, index);
    return true;
}

QVariant ComponentModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0
        && section < d->headerData.size()) {
        return d->headerData.at(section);
    }
    return QVariant();
}

bool ComponentModel::setHeaderData(int section, Qt::Orientation orientation, const QVariant &value, int role)
{
    if (orientation != Qt::Horizontal || (role != Qt::DisplayRole && role != Qt::EditRole) || section < 0
        || section >= d->headerData.size()) {
        return false;
    }
    d->headerData[section] = value;
    emit headerDataChanged(Qt::Horizontal, section, section);
    return true;
}

Qt::ItemFlags ComponentModel::flags(const QModelIndex &index) const
{
    if (!index.isValid()) {
        return Qt::NoItemFlags;
    }
    const Component *component = componentFromIndex(index);
    if (!component) {
        return Qt::ItemIsSelectable | Qt::ItemIsUserCheckable | Qt::ItemIsEnabled;
    }
    if (d->isNeeded(d->positionOf(component))) {
        return component->flags() & ~Qt::ItemIsUserCheckable;
    }
    return component->flags();
}

Component *ComponentModel::componentFromIndex(const QModelIndex &index) const
{
    return index.isValid() ? static_cast<Component *>(index.internalPointer()) : nullptr;
}

QModelIndex ComponentModel::indexFromComponentName(const QString &name) const
{
    const SelectionIndex &table = d->index();
    // Of equal names the one shown last.
    const int id = table.nameId(name);
    int found = -1;
    for (int position = id < 0 ? -1 : table.firstOfName(id); position >= 0; position = table.nextOfName(position)) {
        const int number = d->itemNumbers[size_t(position)];
        if (number >= 0 && (found < 0 || number > d->itemNumbers[size_t(found)])) {
            found = position;
        }
    }
    return found < 0 ? QModelIndex() : d->modelIndex(found);
}

QSet<Component *> ComponentModel::checked() const
{
    return d->componentsWithState(Qt::Checked);
}

QSet<Component *> ComponentModel::partially() const
{
    return d->componentsWithState(Qt::PartiallyChecked);
}

QSet<Component *> ComponentModel::unchecked() const
{
    return d->componentsWithState(Qt::Unchecked);
}

QSet<Component *> ComponentModel::uncheckable() const
{
    QSet<Component *> found;
    for (size_t position = 0; position < d->uncheckable.size(); ++position) {
        if (d->uncheckable[position]) {
            found.insert(d->tableInUse->at(int(position)));
        }
    }
    return found;
}

PackageManagerCore *ComponentModel::core() const
{
    return d->core;
}

ComponentModel::ModelState ComponentModel::checkedState() const
{
    return d->modelState;
}

void ComponentModel::setRootComponents(QList<Component *> rootComponents)
{
    beginResetModel();

    if (!rootComponents.isEmpty()) {
        d->updaterSide =
            d->selection->indexListing(rootComponents.first()) == d->selection->index(true);
    }
    d->rootComponents.clear();
    const SelectionIndex &table = d->index();
    std::fill(d->uncheckable.begin(), d->uncheckable.end(), 0);
    std::fill(d->needed.begin(), d->needed.end(), 0);
    d->modelState = DefaultChecked;
    d->resetCheckStates();

    const bool showVirtual = d->core->isUpdater() || PackageManagerCore::virtualComponentsVisible();
    for (Component *component : qAsConst(rootComponents)) {
        const int position = table.position(component);
        if (position >= 0) {
            d->watch(position);
        }
        if (showVirtual || !component->isVirtual()) {
            d->rootComponents.append(component);
        }
    }
    d->findItems();

    endResetModel();
}

void ComponentModel::setCheckedState(ModelStateFlag state)
{
    d->index();
    QList<QModelIndex> changed;
    switch (state) {
    case DefaultChecked: {
        changed = d->updateCheckedState(d->positionsWithState(false, Qt::Checked), Qt::Unchecked);
        QSet<QModelIndex> seen(changed.cbegin(), changed.cend());
        const QList<QModelIndex> checkedAgain =
            d->updateCheckedState(d->positionsWithState(true, Qt::Checked), Qt::Checked);
        for (const QModelIndex &index : checkedAgain) {
            if (!seen.contains(index)) {
                seen.insert(index);
                changed.append(index);
            }
        }
        break;
    }
    case AllUnchecked:
        changed = d->updateCheckedState(d->positionsWithState(false, Qt::Checked), Qt::Unchecked);
        if (d->core->isUpdater()) {
            break;
        }
        // An installed component kept for what was still checked goes once
        // that has gone.
        while (!changed.isEmpty()) {
            d->emitCheckStateChanged(changed);
            d->updateAndEmitModelState();
            changed = d->updateCheckedState(d->positionsWithState(false, Qt::Checked), Qt::Unchecked);
        }
        return;
    case AllChecked:
        changed = d->updateCheckedState(d->positionsWithState(false, Qt::Unchecked), Qt::Checked);
        break;
    default:
        return;
    }

    if (changed.isEmpty()) {
        return;
    }
    d->emitCheckStateChanged(changed);
    d->updateAndEmitModelState();
}

void ComponentModel::slotModelReset()
{
    const SelectionIndex &table = d->index();
    std::vector<int> checkedPositions;
    for (int position : d->items) {
        if (table.state(position).checkState == Qt::Checked) {
            checkedPositions.push_back(position);
        }
        d->watch(position);
    }
    // Ancestors of checked components take their derived states; the reset
    // announces itself, so no per-item signal.
    d->updateCheckedState(checkedPositions, Qt::Checked);

    // The states as they are now are the initial ones.
    d->resetCheckStates();
    for (int position : d->items) {
        const ComponentState &entry = table.state(position);
        if (!Qt::ItemFlags(entry.flags).testFlag(Qt::ItemIsUserCheckable)) {
            d->uncheckable[size_t(position)] = 1;
        }
        d->initialStates[size_t(position)] = qint8(entry.checkState);
        d->currentStates[size_t(position)] = qint8(entry.checkState);
        if (entry.checkState >= 0 && entry.checkState < 3) {
            ++d->currentCounts[entry.checkState];
        }
    }
    d->updateAndEmitModelState();
}

void ComponentModel::onVirtualStateChanged()
{
    setRootComponents(d->core->components(PackageManagerCore::RootComponents));
}

} // namespace Vantle
