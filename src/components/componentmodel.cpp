#include "components/componentmodel.h"

#include "components/component.h"
#include "components/iconcache.h"
#include "components/component_p.h"
#include "components/componentstate.h"
#include "components/selectionindex.h"
#include "core/componentreference.h"
#include "core/packagemanagercore.h"

#include "foundation/scratchvector.h"

#include <QHash>
#include <QPointer>
#include <QThread>

#include <algorithm>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

namespace Vantle {

class ComponentModelPrivate
{
public:
    ComponentModelPrivate(ComponentModel *q, int columns, PackageManagerCore *core)
        : q(q)
        , core(core)
        , headerData(columns)
    {
    }

    // Applies state to components and to the ancestors whose derived state
    // follows; returns the indexes whose state changed, in the order of the
    // change, each once.
    QList<QModelIndex> updateCheckedState(const QSet<Component *> &components, Qt::CheckState state);
    // The same for components given as items, in the order given: an item
    // is a position in modelIndex(), or for a component outside it the
    // item of elsewhere.at(k) is -(k + 1). Four bytes a component: a reset
    // hands over thousands.
    QList<QModelIndex> updateCheckedState(const std::vector<int> &items, const std::vector<Component *> &elsewhere,
                                          Qt::CheckState state);
    void updateAndEmitModelState();
    // dataChanged for every shown item below parent, one item at a time.
    void emitDataChangedBelow(const QModelIndex &parent);
    void emitCheckStateChanged(const QList<QModelIndex> &changed);
    void resetCheckStateSets();
    // Records the component's new state among the current check states;
    // position is its place in statesIndex when known, -1 to look it up.
    void setCurrentState(Component *component, int position, Qt::CheckState state);
    // Only the three states are counted: a component may be given any value.
    void countState(int state, int delta)
    {
        if (state >= 0 && state < 3) {
            currentCounts[state] += delta;
        }
    }
    // The components with state, as the reset found them or as they are now.
    QSet<Component *> componentsWithState(bool initial, Qt::CheckState state) const;
    // Each model component's row under its parent, made for index.
    void ensureRows(const std::shared_ptr<const SelectionIndex> &index) const;
    // Also finds, when it can read them by position, the positions of the
    // listed components that uncheckRemovedComponents() looks for: true
    // then.
    bool updateNeeded(std::vector<int> &removedPositions);
    bool isNeeded(const Component *component) const;
    QList<Component *> listedComponents() const;
    // The roots and every shown descendant of each, depth first: every
    // component the model has a row for. Found again only after a reset or
    // a change of the tree.
    const QList<Component *> &modelComponents() const;
    std::shared_ptr<const SelectionIndex> modelIndex() const;
    // The positions in index of what dependant depends on, itself excluded.
    void appendDependenciesOf(const Component *dependant, const SelectionIndex &index,
                              std::vector<int> &found) const;
    // The same with the dependant's position in index (-1 outside it); the
    // dependant may be null when the position is given.
    void appendDependenciesOf(const Component *dependant, int position, const SelectionIndex &index,
                              std::vector<int> &found) const;
    QSet<Component *> uncheckedInstalledDependencies(const QSet<Component *> &components) const;
    // removedPositions: as updateNeeded() found them, null to look.
    bool uncheckRemovedComponents(const std::vector<int> *removedPositions);
    // From now on tells the model of component's virtual state changes, as
    // a unique connection to Component::virtualStateChanged() would.
    void watch(Component *component);

    ComponentModel *const q;
    // Never reused, unlike an address: a list of models to tell names the
    // model by it.
    const quint64 serial = nextSerial();
    PackageManagerCore *const core;
    ComponentModel::ModelState modelState = ComponentModel::DefaultChecked;
    QSet<Component *> uncheckable;
    QVector<QVariant> headerData;
    QList<Component *> rootComponents;
    // The check state of each component as the last reset found it and as
    // the model has set it since, by position in statesIndex (-1: none
    // recorded): two flat arrays instead of a set of every component made
    // anew on each reset. Components outside that index are kept by address.
    std::shared_ptr<const SelectionIndex> statesIndex;
    std::vector<int> initialStates;
    std::vector<int> currentStates;
    QHash<Component *, Qt::CheckState> initialElsewhere;
    QHash<Component *, Qt::CheckState> currentElsewhere;
    // The current components of each state, and the positions whose current
    // state differs from the initial one.
    int currentCounts[3] = {0, 0, 0};
    int differingStates = 0;
    mutable QList<Component *> modelList;
    // The roots modelList was found below: a reset with the same roots in an
    // unchanged tree lists the same components.
    mutable QList<Component *> modelListRoots;
    mutable bool modelListFound = false;
    mutable quint64 modelListGeneration = 0;
    mutable bool modelListWithVirtual = false;
    // Each model component's row under its parent, by position in the index
    // of modelComponents(): plain indexes are made from it, since the model
    // moves no rows but by a reset, and a persistent index per component
    // costs the model a registration and every reset a walk over them all.
    mutable std::vector<int> rows;
    mutable std::shared_ptr<const SelectionIndex> rowsIndex;
    // The index whose components are connected to onVirtualStateChanged().
    std::shared_ptr<const SelectionIndex> connectedIndex;
    // The components that a component to install depends on, as the core's
    // last calculation found them: they are installed whatever their own
    // check state, so they show checked and cannot be unchecked. Outside the
    // updater also what an installed component that stays and that nobody
    // can uncheck depends on, and what a needed installed component depends
    // on in turn: removing it would take those along.
    // By position in neededIndex, an index of modelComponents(): every
    // dependency found is a component of the model.
    std::vector<char> needed;
    std::shared_ptr<const SelectionIndex> neededIndex;

private:
    static quint64 nextSerial()
    {
        static quint64 last = 0;
        return ++last;
    }
};

namespace {

bool changeableByModel(const Component *component)
{
    return component->isCheckable() && component->isEnabled() && component->autoDependencies().isEmpty();
}

// The state a parent derives from its children's states, in any order.
class DerivedState
{
public:
    // False once the state is known whatever follows.
    bool add(int childState)
    {
        switch (childState) {
        case Qt::PartiallyChecked:
            m_partially = true;
            return false;
        case Qt::Checked:
            m_anyChecked = true;
            break;
        case Qt::Unchecked:
            m_anyUnchecked = true;
            break;
        }
        return !(m_anyChecked && m_anyUnchecked);
    }
    Qt::CheckState state() const
    {
        if (m_partially || (m_anyChecked && m_anyUnchecked)) {
            return Qt::PartiallyChecked;
        }
        return m_anyChecked ? Qt::Checked : Qt::Unchecked;
    }

private:
    bool m_partially = false;
    bool m_anyChecked = false;
    bool m_anyUnchecked = false;
};

// position is the component's in index, -1 outside it.
Qt::CheckState stateFromChildren(const Component *component, int position, const SelectionIndex &index)
{
    const int count = component->childCount();
    if (count == 0) {
        return Qt::PartiallyChecked;
    }
    DerivedState derived;
    // The model's index lists shown children only, each once: when it
    // lists as many as the component shows, it lists them all, and their
    // states are read by position instead of from every child.
    if (position >= 0 && !index.hasDuplicates()) {
        const SelectionIndex::Range<int> children = index.children(position);
        if (children.size() == count) {
            for (int child : children) {
                if (!derived.add(index.state(child).checkState)) {
                    break;
                }
            }
            return derived.state();
        }
    }
    for (int i = 0; i < count; ++i) {
        if (!derived.add(component->childAt(i)->checkState())) {
            break;
        }
    }
    return derived.state();
}

// Appends component to items and elsewhere as updateCheckedState() takes
// them.
void appendItem(Component *component, const SelectionIndex &index, std::vector<int> &items,
                std::vector<Component *> &elsewhere)
{
    const int position = index.position(component);
    if (position >= 0) {
        items.push_back(position);
    } else {
        elsewhere.push_back(component);
        items.push_back(-int(elsewhere.size()));
    }
}

// What the dependency entry in slot of the listed dependant at position
// refers to, the dependant itself excluded: the index's target, or -1. The
// dependant may be null: it is read from the index only when a list
// holding it twice asks for it.
int dependencyTarget(const SelectionIndex &index, const Component *dependant, int position, int slot, int target)
{
    // The dependant itself: found by its position without reading the list,
    // unless the list holds a component twice.
    const auto self = [&] { return dependant ? dependant : index.at(position); };
    if (target >= 0 && (target == position || (index.hasDuplicates() && index.at(target) == self()))) {
        return index.find(index.dependencyEntry(slot), self());
    }
    return target;
}

// An installed component that the core removes while it shows checked.
bool isRemovedButChecked(const ComponentState &state)
{
    return state.installed && state.checkState == Qt::Checked
        && !Qt::ItemFlags(state.flags).testFlag(Qt::ItemIsAutoTristate)
        && state.installAction == qint8(ComponentModelHelper::Uninstall);
}

// The lists of models that components tell of their virtual state changes.
// Each component holds the number of its list (0: no model), most of a tree
// share one: a connection per component and model would cost each
// component a few hundred bytes and each filling of the model a
// registration per component. Lists are never changed once made; a
// component that a further model lists takes the list with that model
// appended. Main thread only.
class VirtualStateModels
{
public:
    struct List
    {
        std::vector<quint64> serials;
        std::vector<QPointer<ComponentModel>> models;
    };

    static VirtualStateModels &instance()
    {
        // Never destroyed: components may outlive static destruction.
        static VirtualStateModels *models = new VirtualStateModels;
        return *models;
    }

    const List &list(quint16 number) const { return m_lists[number]; }

    // The number of list with model appended, 0 when no number is left.
    quint16 appended(quint16 number, quint64 serial, ComponentModel *model)
    {
        if (m_lastFrom == number && m_lastSerial == serial && m_lastTo != 0) {
            return m_lastTo;
        }
        const quint64 key = (quint64(number) << 48) | serial;
        quint16 to = m_made.value(key, 0);
        if (to == 0) {
            if (m_lists.size() > size_t(std::numeric_limits<quint16>::max())) {
                return 0;
            }
            // Models gone are left out: nothing tells them any more.
            List made;
            const List &from = m_lists[number];
            for (size_t i = 0; i < from.models.size(); ++i) {
                if (from.models[i]) {
                    made.serials.push_back(from.serials[i]);
                    made.models.push_back(from.models[i]);
                }
            }
            made.serials.push_back(serial);
            made.models.emplace_back(model);
            to = quint16(m_lists.size());
            m_lists.push_back(std::move(made));
            m_made.insert(key, to);
        }
        m_lastFrom = number;
        m_lastSerial = serial;
        m_lastTo = to;
        return to;
    }

private:
    VirtualStateModels() : m_lists(1) {}

    std::vector<List> m_lists;
    // (list number, model serial) to the list made of them.
    QHash<quint64, quint16> m_made;
    // The step asked for last: a filling asks the same for every component.
    quint16 m_lastFrom = 0;
    quint64 m_lastSerial = 0;
    quint16 m_lastTo = 0;
};

} // namespace

void ComponentModelPrivate::watch(Component *component)
{
    ComponentState *state = component->selectionState();
    VirtualStateModels &lists = VirtualStateModels::instance();
    const VirtualStateModels::List &list = lists.list(state->virtualStateModels);
    if (std::find(list.serials.cbegin(), list.serials.cend(), serial) != list.serials.cend()) {
        return;
    }
    // A model told before the signal's receivers stands where its own
    // connection would only while every receiver came after it. A component
    // with receivers already (a script connected at its loading, say) gets
    // the connection itself, after them; it is unique, so a model connected
    // so before is not connected twice.
    if (!component->hasVirtualStateReceivers()) {
        if (const quint16 number = lists.appended(state->virtualStateModels, serial, q)) {
            state->virtualStateModels = number;
            return;
        }
    }
    QObject::connect(component, &Component::virtualStateChanged, q, &ComponentModel::onVirtualStateChanged,
                     Qt::UniqueConnection);
}

void ComponentModel::announceVirtualStateChange(Component *component)
{
    // A blocked signal reaches no receiver.
    const quint16 number = component->selectionState()->virtualStateModels;
    if (number == 0 || component->signalsBlocked()) {
        return;
    }
    // A copy: a model told may list components anew, which makes lists.
    const std::vector<QPointer<ComponentModel>> models =
        VirtualStateModels::instance().list(number).models;
    for (const QPointer<ComponentModel> &model : models) {
        if (!model) {
            continue;
        }
        // As an automatic connection would: queued into another thread.
        if (model->thread() == QThread::currentThread()) {
            model->onVirtualStateChanged();
        } else {
            QMetaObject::invokeMethod(model.data(), &ComponentModel::onVirtualStateChanged, Qt::QueuedConnection);
        }
    }
}

void ComponentModelPrivate::resetCheckStateSets()
{
    statesIndex.reset();
    initialStates.clear();
    currentStates.clear();
    initialElsewhere.clear();
    currentElsewhere.clear();
    std::fill(std::begin(currentCounts), std::end(currentCounts), 0);
    differingStates = 0;
}

void ComponentModelPrivate::setCurrentState(Component *component, int position, Qt::CheckState state)
{
    if (position < 0 && statesIndex) {
        position = statesIndex->position(component);
    }
    if (position >= 0 && statesIndex) {
        int &current = currentStates[size_t(position)];
        const int initial = initialStates[size_t(position)];
        if (current >= 0) {
            countState(current, -1);
        }
        differingStates -= current != initial ? 1 : 0;
        current = int(state);
        countState(state, 1);
        differingStates += current != initial ? 1 : 0;
        return;
    }
    const auto it = currentElsewhere.find(component);
    if (it != currentElsewhere.end()) {
        countState(it.value(), -1);
        it.value() = state;
    } else {
        currentElsewhere.insert(component, state);
    }
    countState(state, 1);
}

QSet<Component *> ComponentModelPrivate::componentsWithState(bool initial, Qt::CheckState state) const
{
    const std::vector<int> &states = initial ? initialStates : currentStates;
    const QHash<Component *, Qt::CheckState> &elsewhere = initial ? initialElsewhere : currentElsewhere;
    QSet<Component *> found;
    for (size_t position = 0; position < states.size(); ++position) {
        if (states[position] == state) {
            found.insert(statesIndex->at(int(position)));
        }
    }
    for (auto it = elsewhere.cbegin(); it != elsewhere.cend(); ++it) {
        if (it.value() == state) {
            found.insert(it.key());
        }
    }
    return found;
}

QList<QModelIndex> ComponentModelPrivate::updateCheckedState(const QSet<Component *> &components,
                                                             Qt::CheckState state)
{
    const std::shared_ptr<const SelectionIndex> index = modelIndex();
    std::vector<int> items;
    std::vector<Component *> elsewhere;
    items.reserve(size_t(components.size()));
    for (Component *component : components) {
        appendItem(component, *index, items, elsewhere);
    }
    return updateCheckedState(items, elsewhere, state);
}

QList<QModelIndex> ComponentModelPrivate::updateCheckedState(const std::vector<int> &items,
                                                             const std::vector<Component *> &elsewhere,
                                                             Qt::CheckState state)
{
    // Every given component with its ancestors; a walk up stops at the first
    // component met before, so a shared chain is added once. The walked are
    // items too, numbered among walkedElsewhere when outside the index.
    const std::shared_ptr<const SelectionIndex> index = modelIndex();
    ScratchVector<char> addedScratch;
    std::vector<char> &addedPositions = *addedScratch;
    addedPositions.assign(size_t(index->size()), 0);
    QSet<Component *> addedElsewhere;
    std::vector<Component *> walkedElsewhere;
    const auto componentOf = [&](int item) {
        return item >= 0 ? index->at(item) : walkedElsewhere[size_t(-item - 1)];
    };
    ScratchVector<int> walkedScratch;
    std::vector<int> &walked = *walkedScratch;
    for (int given : items) {
        int position = given;
        Component *walk = given >= 0 ? nullptr : elsewhere[size_t(-given - 1)];
        while (true) {
            if (position >= 0) {
                if (addedPositions[size_t(position)]) {
                    break;
                }
                addedPositions[size_t(position)] = 1;
                walked.push_back(position);
                // The index knows the parent: no look into the component.
                const int parent = index->parentPosition(position);
                if (parent == -1) {
                    break;
                }
                if (parent >= 0) {
                    position = parent;
                    continue;
                }
                walk = index->at(position)->parentComponent();
            } else {
                if (addedElsewhere.contains(walk)) {
                    break;
                }
                addedElsewhere.insert(walk);
                walkedElsewhere.push_back(walk);
                walked.push_back(-int(walkedElsewhere.size()));
                walk = walk->parentComponent();
            }
            if (!walk) {
                break;
            }
            position = index->position(walk);
        }
    }
    const bool allListed = walkedElsewhere.empty();
    // Descending names, components of equal names in the order met. With
    // every component in the index its name's rank orders it, without
    // comparing texts.
    if (allListed && walked.size() > size_t(index->size()) / 8) {
        // Many of the index's components: counted into place by rank, which
        // is linear, instead of sorted. Equal ranks keep the order met.
        ScratchVector<int> startScratch;
        std::vector<int> &start = *startScratch;
        start.assign(size_t(index->size()) + 1, 0);
        for (int position : walked) {
            ++start[size_t(index->size() - 1 - index->nameRank(position)) + 1];
        }
        for (size_t rank = 1; rank < start.size(); ++rank) {
            start[rank] += start[rank - 1];
        }
        ScratchVector<int> sortedScratch;
        std::vector<int> &sorted = *sortedScratch;
        sorted.resize(walked.size());
        for (int position : walked) {
            sorted[size_t(start[size_t(index->size() - 1 - index->nameRank(position))]++)] = position;
        }
        walked.swap(sorted);
    } else if (allListed) {
        std::vector<std::pair<int, int>> ranked;
        ranked.reserve(walked.size());
        for (int position : walked) {
            ranked.emplace_back(index->nameRank(position), position);
        }
        std::stable_sort(ranked.begin(), ranked.end(),
                         [](const std::pair<int, int> &lhs, const std::pair<int, int> &rhs) {
                             return lhs.first > rhs.first;
                         });
        for (size_t i = 0; i < ranked.size(); ++i) {
            walked[i] = ranked[i].second;
        }
    } else {
        std::stable_sort(walked.begin(), walked.end(), [&](int lhs, int rhs) {
            return componentOf(rhs)->d_func()->name < componentOf(lhs)->d_func()->name;
        });
    }

    // Descending names put a child ("a.b") before its parent ("a"): a parent
    // derives its state from children already updated.
    QList<QModelIndex> changed;
    QSet<QModelIndex> changedSet;
    for (const int walkedItem : walked) {
        Component *component = componentOf(walkedItem);
        const int position = walkedItem >= 0 ? walkedItem : -1;
        // The index answers for a listed component from its state entry and
        // its automatic dependencies, without a look into the component.
        const ComponentState *entryState = position >= 0 ? &index->state(position) : nullptr;
        const Qt::ItemFlags flags = entryState ? Qt::ItemFlags(entryState->flags) : component->flags();
        const bool changeable = entryState
            ? flags.testFlag(Qt::ItemIsUserCheckable) && flags.testFlag(Qt::ItemIsEnabled)
                && index->autoDependencyEntries(position).isEmpty()
            : changeableByModel(component);
        if (!changeable) {
            continue;
        }
        // An installed component left unchecked is removed: one that is
        // needed keeps its check.
        const bool installed = entryState ? entryState->installed : component->isInstalled();
        const auto isNeededHere = [&] {
            return entryState && neededIndex == index
                ? needed[size_t(position)] && !flags.testFlag(Qt::ItemIsAutoTristate)
                : isNeeded(component);
        };
        if (state == Qt::Unchecked && !core->isUpdater() && installed && isNeededHere()) {
            continue;
        }
        const Qt::CheckState newState =
            flags.testFlag(Qt::ItemIsAutoTristate) ? stateFromChildren(component, position, *index) : state;
        const Qt::CheckState oldState =
            entryState ? Qt::CheckState(entryState->checkState) : component->checkState();
        if (newState == oldState) {
            continue;
        }
        component->setCheckState(newState);
        setCurrentState(component, statesIndex == index ? position : -1, newState);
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
    modelState = differingStates == 0 && currentElsewhere == initialElsewhere ? ComponentModel::DefaultChecked
                                                                               : ComponentModel::PartiallyChecked;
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
    ScratchVector<int> removedScratch;
    const bool removedFound = updateNeeded(*removedScratch);
    if (uncheckRemovedComponents(removedFound ? &*removedScratch : nullptr)) {
        return; // announced by the state change that followed
    }

    // The items in the order of the walk below, from the model's list and
    // rows: no look into the components.
    const std::shared_ptr<const SelectionIndex> index = modelIndex();
    ensureRows(index);
    if (rows.size() == size_t(index->size())) {
        for (int position = 0; position < index->size(); ++position) {
            const QModelIndex item = q->createIndex(rows[size_t(position)], 0, index->at(position));
            emit q->dataChanged(item, item);
        }
        return;
    }
    for (int row = 0; row < rootComponents.size(); ++row) {
        const QModelIndex rootIndex = q->index(row, 0);
        emit q->dataChanged(rootIndex, rootIndex);
        emitDataChangedBelow(rootIndex);
    }
}

void ComponentModelPrivate::emitDataChangedBelow(const QModelIndex &parent)
{
    // The shown descendants depth first, as childItems() lists them; the
    // walk hands out each one's index without a look-up by name.
    const int rows = q->rowCount(parent);
    for (int row = 0; row < rows; ++row) {
        const QModelIndex index = q->index(row, 0, parent);
        if (index.isValid()) {
            emit q->dataChanged(index, index);
            emitDataChangedBelow(index);
        }
    }
}

bool ComponentModelPrivate::updateNeeded(std::vector<int> &removedPositions)
{
    bool removedFound = false;
    neededIndex = modelIndex();
    const SelectionIndex &index = *neededIndex;
    needed.assign(size_t(index.size()), 0);
    const bool updater = core->isUpdater();
    // What a dependant depends on is needed; what is needed and installed
    // is a dependant in turn. The needed set is the same in whatever order
    // the dependants come, so the listed ones are taken in one pass over
    // the index instead of in the install order's jumps; a needed one whose
    // place the pass has left behind waits its turn.
    ScratchVector<int> pendingScratch;
    std::vector<int> &pending = *pendingScratch;
    ScratchVector<int> dependenciesScratch;
    std::vector<int> &dependencies = *dependenciesScratch;
    // below: the positions the pass reaches later; a dependency among them
    // is read there, in order, instead of looked up now.
    const auto markDependenciesOf = [&](const Component *dependant, int position, int below) {
        dependencies.clear();
        appendDependenciesOf(dependant, position, index, dependencies);
        for (int dependency : dependencies) {
            if (needed[size_t(dependency)]) {
                continue;
            }
            needed[size_t(dependency)] = 1;
            // Not installed again, so nothing brings what it needs but this.
            if (!updater && dependency >= below && index.state(dependency).installed) {
                pending.push_back(dependency);
            }
        }
    };
    const QList<Component *> listed = updater ? QList<Component *>() : listedComponents();
    const bool byPosition = !updater && !index.hasDuplicates() && index.components() == listed;
    // The components to install by their positions in the index: the core
    // knows them without a look into each component.
    ScratchVector<char> toInstallScratch;
    std::vector<char> &toInstallAt = *toInstallScratch;
    toInstallAt.assign(size_t(index.size()), 0);
    std::vector<Component *> toInstallElsewhere;
    core->markComponentsToInstall(neededIndex, toInstallAt, toInstallElsewhere);
    for (const Component *component : toInstallElsewhere) {
        // Before the pass by position, which then finds what this marks.
        markDependenciesOf(component, -1, byPosition ? index.size() : 0);
    }
    if (byPosition) {
        // The states by position, without a look into the components;
        // most are not installed, and nothing more is read of those. The
        // components to uncheck are found in the same pass: nothing here
        // changes a state. From the last position back: most components
        // depend on ones listed before them, whose states the pass then
        // reads in order.
        removedFound = true;
        for (int position = index.size() - 1; position >= 0; --position) {
            const ComponentState &state = index.state(position);
            bool dependant = toInstallAt[size_t(position)] != 0;
            if (state.installed) {
                if (isRemovedButChecked(state)) {
                    removedPositions.push_back(position);
                }
                if (needed[size_t(position)]) {
                    dependant = true;
                } else if (!dependant && state.installAction == qint8(ComponentModelHelper::KeepInstalled)) {
                    const Qt::ItemFlags flags(state.flags);
                    dependant = !(flags.testFlag(Qt::ItemIsUserCheckable) && flags.testFlag(Qt::ItemIsEnabled)
                                  && index.autoDependencyEntries(position).isEmpty());
                }
            }
            // The dependencies are walked for every position and marked
            // only for a dependant: which components are dependants follows
            // the selection, and a jump on it would be mispredicted at
            // every other component, where a walk that marks nothing costs
            // a few reads in order. A dependency listed after the position
            // has been passed and waits its turn, when it is installed.
            const char mark = char(dependant);
            int slot = index.firstDependencySlot(position);
            for (const SelectionIndex::Dependency &dependency : index.dependencies(position)) {
                const int target = dependencyTarget(index, nullptr, position, slot++, dependency.target);
                if (target < 0) {
                    continue;
                }
                const char was = needed[size_t(target)];
                needed[size_t(target)] = char(was | mark);
                if (target >= position && mark && !was && index.state(target).installed) {
                    pending.push_back(target);
                }
            }
        }
    } else {
        // Before the passes over the listed ones, which read no states of
        // the needed: every installed one found waits its turn.
        for (int position = 0; position < index.size(); ++position) {
            if (toInstallAt[size_t(position)]) {
                markDependenciesOf(nullptr, position, 0);
            }
        }
        if (!updater) {
            for (const Component *component : listed) {
                if (component->isInstalled() && !changeableByModel(component)
                    && component->installAction() == ComponentModelHelper::KeepInstalled) {
                    markDependenciesOf(component, index.position(component), 0);
                }
            }
        }
    }
    while (!pending.empty()) {
        const int dependant = pending.back();
        pending.pop_back();
        markDependenciesOf(nullptr, dependant, 0);
    }
    return removedFound;
}

QList<Component *> ComponentModelPrivate::listedComponents() const
{
    return core->isUpdater() ? rootComponents : modelComponents();
}

const QList<Component *> &ComponentModelPrivate::modelComponents() const
{
    const bool withVirtual = PackageManagerCore::virtualComponentsVisible();
    if (!modelListFound || modelListGeneration != componentStructureGeneration()
        || modelListWithVirtual != withVirtual || modelListRoots != rootComponents) {
        modelList.clear();
        for (Component *root : rootComponents) {
            modelList.append(root);
            modelList.append(root->childItems());
        }
        modelListFound = true;
        modelListRoots = rootComponents;
        modelListGeneration = componentStructureGeneration();
        modelListWithVirtual = withVirtual;
    }
    return modelList;
}

std::shared_ptr<const SelectionIndex> ComponentModelPrivate::modelIndex() const
{
    return SelectionIndex::of(modelComponents());
}

// A dependency names one of the model's components or something the model
// does not show; the first of the model's components in its order that the
// entry refers to counts.
void ComponentModelPrivate::appendDependenciesOf(const Component *dependant, const SelectionIndex &index,
                                                 std::vector<int> &found) const
{
    appendDependenciesOf(dependant, index.position(dependant), index, found);
}

void ComponentModelPrivate::appendDependenciesOf(const Component *dependant, int position,
                                                 const SelectionIndex &index, std::vector<int> &found) const
{
    if (position < 0) {
        for (const QString &entry : dependant->d_func()->dependencies) {
            const int target = index.find(entry, dependant);
            if (target >= 0) {
                found.push_back(target);
            }
        }
        return;
    }
    int slot = index.firstDependencySlot(position);
    for (const SelectionIndex::Dependency &dependency : index.dependencies(position)) {
        const int target = dependencyTarget(index, dependant, position, slot++, dependency.target);
        if (target >= 0) {
            found.push_back(target);
        }
    }
}

// An installed component left unchecked is removed: what a checked
// component depends on, directly or through others, must not be.
QSet<Component *> ComponentModelPrivate::uncheckedInstalledDependencies(const QSet<Component *> &components) const
{
    QSet<Component *> found;
    if (core->isUpdater()) {
        return found;
    }
    const std::shared_ptr<const SelectionIndex> index = modelIndex();
    std::vector<char> visited(size_t(index->size()), 0);
    QList<const Component *> pending;
    for (const Component *component : components) {
        const int position = index->position(component);
        if (position >= 0) {
            visited[size_t(position)] = 1;
        }
        pending.append(component);
    }
    std::vector<int> dependencies;
    while (!pending.isEmpty()) {
        dependencies.clear();
        appendDependenciesOf(pending.takeLast(), *index, dependencies);
        for (int position : dependencies) {
            if (visited[size_t(position)]) {
                continue;
            }
            visited[size_t(position)] = 1;
            Component *dependency = index->at(position);
            pending.append(dependency);
            if (dependency->isInstalled() && dependency->checkState() == Qt::Unchecked) {
                found.insert(dependency);
            }
        }
    }
    return found;
}

// The core removes more than the unchecked components: what depends on them
// and what was installed only for them. Those show unchecked too, so that
// the tree shows what stays.
bool ComponentModelPrivate::uncheckRemovedComponents(const std::vector<int> *removedPositions)
{
    if (core->isUpdater()) {
        return false;
    }
    QSet<Component *> removed;
    const std::shared_ptr<const SelectionIndex> index = modelIndex();
    if (removedPositions) {
        for (int position : *removedPositions) {
            removed.insert(index->at(position));
        }
    } else {
        const QList<Component *> listed = listedComponents();
        if (!index->hasDuplicates() && index->components() == listed) {
            // The states by position, without a look into the components.
            for (int position = 0; position < index->size(); ++position) {
                if (isRemovedButChecked(index->state(position))) {
                    removed.insert(index->at(position));
                }
            }
        } else {
            for (Component *component : listed) {
                if (isRemovedButChecked(*component->selectionState())) {
                    removed.insert(component);
                }
            }
        }
    }
    if (removed.isEmpty()) {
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

bool ComponentModelPrivate::isNeeded(const Component *component) const
{
    if (!neededIndex) {
        return false;
    }
    const int position = neededIndex->position(component);
    return position >= 0 && needed[size_t(position)] && !component->isTristate();
}

void ComponentModelPrivate::emitCheckStateChanged(const QList<QModelIndex> &changed)
{
    for (const QModelIndex &index : changed) {
        emit q->dataChanged(index, index);
        emit q->checkStateChanged(index);
    }
}

ComponentModel::ComponentModel(int columns, PackageManagerCore *core)
    : QAbstractItemModel(core)
    , d(new ComponentModelPrivate(this, columns, core))
{
    qRegisterMetaType<ModelStateFlag>("Vantle::ComponentModel::ModelStateFlag");
    qRegisterMetaType<ModelState>("Vantle::ComponentModel::ModelState");
    d->resetCheckStateSets();
    connect(this, &QAbstractItemModel::modelReset, this, &ComponentModel::slotModelReset);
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
                return int(d->isNeeded(component) ? Qt::Checked : component->checkState());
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
        // What a component to install needs stays.
        if (state == Qt::Unchecked && d->isNeeded(component)) {
            return false;
        }
        const QList<Component *> descendants = component->childItems();
        QSet<Component *> components(descendants.cbegin(), descendants.cend());
        components.insert(component);
        if (state == Qt::Checked) {
            components.unite(d->uncheckedInstalledDependencies(components));
        }
        d->emitCheckStateChanged(d->updateCheckedState(components, state));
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
    if (d->isNeeded(component)) {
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
    const std::shared_ptr<const SelectionIndex> index = d->modelIndex();
    // Of equal names the one shown last.
    const int position = index->lastOfName(name);
    if (position < 0) {
        return QModelIndex();
    }
    d->ensureRows(index);
    if (size_t(position) >= d->rows.size()) {
        return QModelIndex();
    }
    return createIndex(d->rows[size_t(position)], 0, index->at(position));
}

void ComponentModelPrivate::ensureRows(const std::shared_ptr<const SelectionIndex> &index) const
{
    if (rowsIndex == index) {
        return;
    }
    // The rows in the order modelComponents() lists the components.
    rows.clear();
    rows.reserve(size_t(index->size()));
    const std::function<void(const Component *)> appendChildRows = [&](const Component *parent) {
        const int count = parent->childCount();
        for (int row = 0; row < count; ++row) {
            rows.push_back(row);
            appendChildRows(parent->childAt(row));
        }
    };
    for (int row = 0; row < rootComponents.size(); ++row) {
        rows.push_back(row);
        appendChildRows(rootComponents.at(row));
    }
    rowsIndex = index;
}

QSet<Component *> ComponentModel::checked() const
{
    return d->componentsWithState(false, Qt::Checked);
}

QSet<Component *> ComponentModel::partially() const
{
    return d->componentsWithState(false, Qt::PartiallyChecked);
}

QSet<Component *> ComponentModel::unchecked() const
{
    return d->componentsWithState(false, Qt::Unchecked);
}

QSet<Component *> ComponentModel::uncheckable() const
{
    return d->uncheckable;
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

    d->uncheckable.clear();
    d->needed.clear();
    d->neededIndex.reset();
    const QList<Component *> previousRoots = d->rootComponents;
    d->rootComponents.clear();
    d->modelState = DefaultChecked;
    d->resetCheckStateSets();

    const bool showVirtual = d->core->isUpdater() || PackageManagerCore::virtualComponentsVisible();
    for (Component *component : qAsConst(rootComponents)) {
        // Once: every reset passes the same components again.
        d->watch(component);
        if (showVirtual || !component->isVirtual()) {
            d->rootComponents.append(component);
        }
    }
    // The rows stay valid for the same roots: an index is made anew
    // whenever the tree below them changes.
    if (d->rootComponents != previousRoots) {
        d->rowsIndex.reset();
    }

    endResetModel();
}

void ComponentModel::setCheckedState(ModelStateFlag state)
{
    QList<QModelIndex> changed;
    switch (state) {
    case DefaultChecked: {
        changed = d->updateCheckedState(d->componentsWithState(false, Qt::Checked), Qt::Unchecked);
        QSet<QModelIndex> seen(changed.cbegin(), changed.cend());
        const QList<QModelIndex> checkedAgain =
            d->updateCheckedState(d->componentsWithState(true, Qt::Checked), Qt::Checked);
        for (const QModelIndex &index : checkedAgain) {
            if (!seen.contains(index)) {
                seen.insert(index);
                changed.append(index);
            }
        }
        break;
    }
    case AllUnchecked:
        changed = d->updateCheckedState(d->componentsWithState(false, Qt::Checked), Qt::Unchecked);
        if (d->core->isUpdater()) {
            break;
        }
        // An installed component kept for what was still checked goes once
        // that has gone.
        while (!changed.isEmpty()) {
            d->emitCheckStateChanged(changed);
            d->updateAndEmitModelState();
            changed = d->updateCheckedState(d->componentsWithState(false, Qt::Checked), Qt::Unchecked);
        }
        return;
    case AllChecked:
        changed = d->updateCheckedState(d->componentsWithState(false, Qt::Unchecked), Qt::Checked);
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
    const QList<Component *> listed = d->listedComponents();
    // Every reset passes the same components again: connected once for as
    // long as the tree stays as it is.
    const std::shared_ptr<const SelectionIndex> index = d->modelIndex();
    const bool connectListed = d->connectedIndex != index;
    // The listed components are the index's, outside the updater: their
    // states are then read from the index by position.
    const bool byPosition = !index->hasDuplicates() && index->components() == listed;
    ScratchVector<int> checkedScratch;
    std::vector<int> &checkedItems = *checkedScratch;
    std::vector<Component *> checkedElsewhere;
    // By position, the states are read once, before the walk below: it
    // changes nothing but the check states of components it walks, through
    // no signal, and those changes are put in afterwards.
    ScratchVector<int> statesScratch;
    std::vector<int> &states = *statesScratch;
    int counts[3] = {0, 0, 0};
    const auto count = [&counts](int state, int delta) {
        if (state >= 0 && state < 3) {
            counts[state] += delta;
        }
    };
    if (byPosition) {
        states.reserve(size_t(index->size()));
        // Every position is written and the count moves on only for the
        // checked ones: check states follow no pattern the processor can
        // predict over thousands of components.
        checkedItems.resize(size_t(index->size()));
        size_t checkedCount = 0;
        for (int position = 0; position < index->size(); ++position) {
            const ComponentState &state = index->state(position);
            checkedItems[checkedCount] = position;
            checkedCount += state.checkState == Qt::Checked ? 1 : 0;
            if (!Qt::ItemFlags(state.flags).testFlag(Qt::ItemIsUserCheckable)) {
                d->uncheckable.insert(index->at(position));
            }
            states.push_back(state.checkState);
            count(state.checkState, 1);
        }
        checkedItems.resize(checkedCount);
    } else {
        QSet<Component *> seen;
        for (Component *component : listed) {
            if (component->checkState() == Qt::Checked && !seen.contains(component)) {
                seen.insert(component);
                appendItem(component, *index, checkedItems, checkedElsewhere);
            }
        }
    }
    if (connectListed) {
        for (Component *component : listed) {
            d->watch(component);
        }
    }
    d->connectedIndex = index;
    // Ancestors of checked components take their derived states; the reset
    // announces itself, so no per-item signal. What it changes is kept only
    // among the states of components outside any index, as no index is set:
    // the states as they stand after it are the initial ones.
    d->resetCheckStateSets();
    d->updateCheckedState(checkedItems, checkedElsewhere, Qt::Checked);

    // The states as they are now are the initial ones.
    if (byPosition) {
        for (auto it = d->currentElsewhere.cbegin(); it != d->currentElsewhere.cend(); ++it) {
            const int position = index->position(it.key());
            if (position >= 0) {
                count(states[size_t(position)], -1);
                states[size_t(position)] = int(it.value());
                count(it.value(), 1);
            }
        }
        d->initialStates.swap(states);
        std::copy(std::begin(counts), std::end(counts), std::begin(d->currentCounts));
    } else {
        std::fill(std::begin(d->currentCounts), std::end(d->currentCounts), 0);
        d->initialStates.assign(size_t(index->size()), -1);
        for (Component *component : qAsConst(listed)) {
            if (!component->isCheckable()) {
                d->uncheckable.insert(component);
            }
            const Qt::CheckState state = component->checkState();
            const int position = index->position(component);
            if (position >= 0) {
                int &initial = d->initialStates[size_t(position)];
                if (initial < 0) {
                    initial = int(state);
                    d->countState(state, 1);
                }
            } else if (!d->initialElsewhere.contains(component)) {
                d->initialElsewhere.insert(component, state);
                d->countState(state, 1);
            }
        }
    }
    d->statesIndex = index;
    d->currentStates = d->initialStates;
    d->currentElsewhere = d->initialElsewhere;
    d->differingStates = 0;
    d->updateAndEmitModelState();
}

void ComponentModel::onVirtualStateChanged()
{
    setRootComponents(d->core->components(PackageManagerCore::RootComponents));
}

} // namespace Vantle
