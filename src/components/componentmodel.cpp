#include "components/componentmodel.h"

#include "components/component.h"
#include "components/iconcache.h"
#include "core/componentreference.h"
#include "core/packagemanagercore.h"

#include <QHash>
#include <QMultiMap>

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
    void updateAndEmitModelState();
    // dataChanged for every shown item below parent, one item at a time.
    void emitDataChangedBelow(const QModelIndex &parent);
    void collectComponents(Component *component, const QModelIndex &index) const;
    void emitCheckStateChanged(const QList<QModelIndex> &changed);
    void resetCheckStateSets();
    void updateNeeded();
    bool isNeeded(const Component *component) const;
    QList<Component *> listedComponents() const;
    QMultiHash<QString, Component *> componentsByName() const;
    QList<Component *> dependenciesOf(const Component *dependant,
                                      const QMultiHash<QString, Component *> &byName) const;
    QSet<Component *> uncheckedInstalledDependencies(const QSet<Component *> &components) const;
    bool uncheckRemovedComponents();

    ComponentModel *const q;
    PackageManagerCore *const core;
    ComponentModel::ModelState modelState = ComponentModel::DefaultChecked;
    QSet<Component *> uncheckable;
    QVector<QVariant> headerData;
    QList<Component *> rootComponents;
    QHash<Qt::CheckState, QSet<Component *>> initialCheckedState;
    QHash<Qt::CheckState, QSet<Component *>> currentCheckedState;
    // Plain indexes: the model moves no rows but by a reset, which empties
    // the cache, and a persistent index per component costs the model a
    // registration and every reset a walk over them all.
    mutable QHash<QString, QModelIndex> indexByName;
    // The components that a component to install depends on, as the core's
    // last calculation found them: they are installed whatever their own
    // check state, so they show checked and cannot be unchecked. Outside the
    // updater also what an installed component that stays and that nobody
    // can uncheck depends on, and what a needed installed component depends
    // on in turn: removing it would take those along.
    QSet<const Component *> needed;
};

namespace {

bool changeableByModel(const Component *component)
{
    return component->isCheckable() && component->isEnabled() && component->autoDependencies().isEmpty();
}

Qt::CheckState stateFromChildren(const Component *component)
{
    const int count = component->childCount();
    if (count == 0) {
        return Qt::PartiallyChecked;
    }
    bool anyChecked = false;
    bool anyUnchecked = false;
    for (int i = 0; i < count; ++i) {
        switch (component->childAt(i)->checkState()) {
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

} // namespace

void ComponentModelPrivate::resetCheckStateSets()
{
    initialCheckedState.clear();
    initialCheckedState.insert(Qt::Checked, QSet<Component *>());
    initialCheckedState.insert(Qt::Unchecked, QSet<Component *>());
    initialCheckedState.insert(Qt::PartiallyChecked, QSet<Component *>());
    currentCheckedState = initialCheckedState;
}

QList<QModelIndex> ComponentModelPrivate::updateCheckedState(const QSet<Component *> &components,
                                                             Qt::CheckState state)
{
    // Every given component with its ancestors; a walk up stops at the first
    // component met before, so a shared chain is added once.
    QMultiMap<QString, Component *> byName;
    QSet<Component *> added;
    for (Component *component : components) {
        for (Component *walk = component; walk && !added.contains(walk); walk = walk->parentComponent()) {
            added.insert(walk);
            byName.insert(walk->name(), walk);
        }
    }

    // Descending names put a child ("a.b") before its parent ("a"): a parent
    // derives its state from children already updated.
    QList<QModelIndex> changed;
    QSet<QModelIndex> changedSet;
    for (auto it = byName.cend(); it != byName.cbegin();) {
        --it;
        Component *component = it.value();
        if (!changeableByModel(component)) {
            continue;
        }
        // An installed component left unchecked is removed: one that is
        // needed keeps its check.
        if (state == Qt::Unchecked && !core->isUpdater() && component->isInstalled() && isNeeded(component)) {
            continue;
        }
        const Qt::CheckState newState = component->isTristate() ? stateFromChildren(component) : state;
        const Qt::CheckState oldState = component->checkState();
        if (newState == oldState) {
            continue;
        }
        component->setCheckState(newState);
        for (auto set = currentCheckedState.begin(); set != currentCheckedState.end(); ++set) {
            set->remove(component);
        }
        currentCheckedState[newState].insert(component);
        const QModelIndex index = q->indexFromComponentName(component->name());
        if (index.isValid() && !changedSet.contains(index)) {
            changedSet.insert(index);
            changed.append(index);
        }
    }
    return changed;
}

void ComponentModelPrivate::updateAndEmitModelState()
{
    modelState = currentCheckedState == initialCheckedState ? ComponentModel::DefaultChecked
                                                            : ComponentModel::PartiallyChecked;
    const bool nonePartially = currentCheckedState.value(Qt::PartiallyChecked).isEmpty();
    if (nonePartially && currentCheckedState.value(Qt::Checked).isEmpty()) {
        modelState &= ~ComponentModel::ModelState(ComponentModel::PartiallyChecked);
        modelState |= ComponentModel::AllUnchecked;
    }
    if (nonePartially && currentCheckedState.value(Qt::Unchecked).isEmpty()) {
        modelState &= ~ComponentModel::ModelState(ComponentModel::PartiallyChecked);
        modelState |= ComponentModel::AllChecked;
    }
    // The core recalculates the selection on this signal.
    emit q->checkStateChanged(modelState);
    updateNeeded();
    if (uncheckRemovedComponents()) {
        return; // announced by the state change that followed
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

void ComponentModelPrivate::updateNeeded()
{
    needed.clear();
    const QMultiHash<QString, Component *> byName = componentsByName();
    const bool updater = core->isUpdater();
    const QList<Component *> toInstall = core->orderedComponentsToInstall();
    QList<const Component *> pending(toInstall.cbegin(), toInstall.cend());
    if (!updater) {
        const QList<Component *> listed = listedComponents();
        for (const Component *component : listed) {
            if (component->isInstalled() && !changeableByModel(component)
                && component->installAction() == ComponentModelHelper::KeepInstalled) {
                pending.append(component);
            }
        }
    }
    while (!pending.isEmpty()) {
        const Component *dependant = pending.takeLast();
        const QList<Component *> dependencies = dependenciesOf(dependant, byName);
        for (const Component *dependency : dependencies) {
            if (needed.contains(dependency)) {
                continue;
            }
            needed.insert(dependency);
            // Not installed again, so nothing brings what it needs but this.
            if (!updater && dependency->isInstalled()) {
                pending.append(dependency);
            }
        }
    }
}

QList<Component *> ComponentModelPrivate::listedComponents() const
{
    QList<Component *> listed = rootComponents;
    if (!core->isUpdater()) {
        for (const Component *root : rootComponents) {
            listed.append(root->childItems());
        }
    }
    return listed;
}

// The model's own components by name; a dependency names one of them or
// something the model does not show. Filled backwards, so that the
// components of one name come out in the model's order.
QMultiHash<QString, Component *> ComponentModelPrivate::componentsByName() const
{
    QList<Component *> listed;
    for (Component *root : rootComponents) {
        listed.append(root);
        listed.append(root->childItems());
    }
    QMultiHash<QString, Component *> byName;
    byName.reserve(listed.size());
    for (auto it = listed.crbegin(); it != listed.crend(); ++it) {
        byName.insert((*it)->name(), *it);
    }
    return byName;
}

QList<Component *> ComponentModelPrivate::dependenciesOf(const Component *dependant,
                                                         const QMultiHash<QString, Component *> &byName) const
{
    QList<Component *> found;
    const QStringList dependencies = dependant->dependencies();
    for (const QString &dependency : dependencies) {
        const QPair<QString, QString> reference = splitComponentReference(dependency);
        for (auto it = byName.constFind(reference.first); it != byName.cend() && it.key() == reference.first; ++it) {
            Component *candidate = it.value();
            if (candidate != dependant && componentMatchesReference(candidate, reference.first, reference.second)) {
                found.append(candidate);
                break;
            }
        }
    }
    return found;
}

// An installed component left unchecked is removed: what a checked
// component depends on, directly or through others, must not be.
QSet<Component *> ComponentModelPrivate::uncheckedInstalledDependencies(const QSet<Component *> &components) const
{
    QSet<Component *> found;
    if (core->isUpdater()) {
        return found;
    }
    const QMultiHash<QString, Component *> byName = componentsByName();
    QSet<const Component *> visited;
    QList<const Component *> pending;
    for (const Component *component : components) {
        visited.insert(component);
        pending.append(component);
    }
    while (!pending.isEmpty()) {
        const QList<Component *> dependencies = dependenciesOf(pending.takeLast(), byName);
        for (Component *dependency : dependencies) {
            if (visited.contains(dependency)) {
                continue;
            }
            visited.insert(dependency);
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
bool ComponentModelPrivate::uncheckRemovedComponents()
{
    if (core->isUpdater()) {
        return false;
    }
    QSet<Component *> removed;
    const QList<Component *> listed = listedComponents();
    for (Component *component : listed) {
        if (component->isInstalled() && component->checkState() == Qt::Checked && !component->isTristate()
            && component->installAction() == ComponentModelHelper::Uninstall) {
            removed.insert(component);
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
    return needed.contains(component) && !component->isTristate();
}

void ComponentModelPrivate::collectComponents(Component *component, const QModelIndex &index) const
{
    indexByName.insert(component->name(), index);
    const int count = component->childCount();
    for (int row = 0; row < count; ++row) {
        const QModelIndex child = q->index(row, 0, index);
        if (Component *childComponent = q->componentFromIndex(child)) {
            collectComponents(childComponent, child);
        }
    }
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
    if (d->indexByName.isEmpty()) {
        for (int row = 0; row < d->rootComponents.size(); ++row) {
            d->collectComponents(d->rootComponents.at(row), index(row, 0));
        }
    }
    return d->indexByName.value(name);
}

QSet<Component *> ComponentModel::checked() const
{
    return d->currentCheckedState.value(Qt::Checked);
}

QSet<Component *> ComponentModel::partially() const
{
    return d->currentCheckedState.value(Qt::PartiallyChecked);
}

QSet<Component *> ComponentModel::unchecked() const
{
    return d->currentCheckedState.value(Qt::Unchecked);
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
    d->indexByName.clear();
    d->needed.clear();
    d->rootComponents.clear();
    d->modelState = DefaultChecked;
    d->resetCheckStateSets();

    const bool showVirtual = d->core->isUpdater() || PackageManagerCore::virtualComponentsVisible();
    for (Component *component : qAsConst(rootComponents)) {
        // Unique: every reset passes the same components again.
        connect(component, &Component::virtualStateChanged, this, &ComponentModel::onVirtualStateChanged,
                Qt::UniqueConnection);
        if (showVirtual || !component->isVirtual()) {
            d->rootComponents.append(component);
        }
    }

    endResetModel();
}

void ComponentModel::setCheckedState(ModelStateFlag state)
{
    QList<QModelIndex> changed;
    switch (state) {
    case DefaultChecked: {
        changed = d->updateCheckedState(d->currentCheckedState.value(Qt::Checked), Qt::Unchecked);
        QSet<QModelIndex> seen(changed.cbegin(), changed.cend());
        const QList<QModelIndex> checkedAgain =
            d->updateCheckedState(d->initialCheckedState.value(Qt::Checked), Qt::Checked);
        for (const QModelIndex &index : checkedAgain) {
            if (!seen.contains(index)) {
                seen.insert(index);
                changed.append(index);
            }
        }
        break;
    }
    case AllUnchecked:
        changed = d->updateCheckedState(d->currentCheckedState.value(Qt::Checked), Qt::Unchecked);
        if (d->core->isUpdater()) {
            break;
        }
        // An installed component kept for what was still checked goes once
        // that has gone.
        while (!changed.isEmpty()) {
            d->emitCheckStateChanged(changed);
            d->updateAndEmitModelState();
            changed = d->updateCheckedState(d->currentCheckedState.value(Qt::Checked), Qt::Unchecked);
        }
        return;
    case AllChecked:
        changed = d->updateCheckedState(d->currentCheckedState.value(Qt::Unchecked), Qt::Checked);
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
    QList<Component *> listed = d->rootComponents;
    if (!d->core->isUpdater()) {
        for (const Component *root : qAsConst(d->rootComponents)) {
            listed.append(root->childItems());
        }
    }

    QSet<Component *> checkedComponents;
    for (Component *component : qAsConst(listed)) {
        if (component->checkState() == Qt::Checked) {
            checkedComponents.insert(component);
        }
        connect(component, &Component::virtualStateChanged, this, &ComponentModel::onVirtualStateChanged,
                Qt::UniqueConnection);
    }
    // Ancestors of checked components take their derived states; the reset
    // announces itself, so no per-item signal.
    d->updateCheckedState(checkedComponents, Qt::Checked);

    for (Component *component : qAsConst(listed)) {
        if (!component->isCheckable()) {
            d->uncheckable.insert(component);
        }
        d->initialCheckedState[component->checkState()].insert(component);
    }
    d->currentCheckedState = d->initialCheckedState;
    d->updateAndEmitModelState();
}

void ComponentModel::onVirtualStateChanged()
{
    setRootComponents(d->core->components(PackageManagerCore::RootComponents));
}

} // namespace Vantle
