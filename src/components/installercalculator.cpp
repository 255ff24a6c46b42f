#include "components/installercalculator.h"

#include "components/component.h"
#include "components/componentstate.h"
#include "components/selectionindex.h"
#include "core/packagemanagercore.h"

#include <QDebug>

#include <algorithm>

namespace Vantle {

namespace {

// A component is due when installing it changes something.
bool isDueComponent(const Component *component)
{
    return !component->isInstalled() || component->updateRequested();
}

// The same, read from the component's state entry.
bool isDueState(const ComponentState &state)
{
    return !state.installed || (state.updateAvailable && state.checkState != Qt::Unchecked);
}

} // namespace

InstallerCalculator::InstallerCalculator(const QList<Component *> &allComponents)
    : m_index(SelectionIndex::of(allComponents))
{
    m_queued.assign(size_t(m_index->size()), 0);
    m_visitedSlots.assign(size_t(m_index->dependencySlotCount()), 0);
    m_reasonTypes.assign(size_t(m_index->size()), -1);
    m_reasonReferences.assign(size_t(m_index->size()), -1);
}

InstallerCalculator::~InstallerCalculator() = default;

QList<Component *> InstallerCalculator::orderedComponentsToInstall() const
{
    return m_orderedComponentsToInstall;
}

QString InstallerCalculator::componentsToInstallError() const
{
    return m_error;
}

QString InstallerCalculator::installReason(const Component *component) const
{
    switch (installReasonType(component)) {
    case Automatic:
        return tr("Components added as automatic dependencies:");
    case Dependent:
        return tr("Components added as dependency for '%1':").arg(installReasonReferencedComponent(component));
    case Resolved:
        return tr("Components that have resolved dependencies:");
    case Selected:
        return tr("Selected components without dependencies:");
    }
    return QString();
}

int InstallerCalculator::nameIdOf(const Component *component) const
{
    const int position = m_index->position(component);
    return position >= 0 ? m_index->nameId(position) : m_index->nameId(component->name());
}

int InstallerCalculator::nameIdOf(const Item &item) const
{
    return item.nameId;
}

bool InstallerCalculator::isQueued(const Item &item) const
{
    const int id = nameIdOf(item);
    return id >= 0 ? m_queued[size_t(id)] != 0 : m_queuedElsewhere.contains(item.component->name());
}

bool InstallerCalculator::isDue(const Item &item) const
{
    return item.position >= 0 ? isDueState(m_index->state(item.position)) : isDueComponent(item.component);
}

int InstallerCalculator::firstPosition(int position) const
{
    return m_index->hasDuplicates() ? m_index->position(m_index->at(position)) : position;
}

InstallerCalculator::InstallReasonType InstallerCalculator::installReasonType(const Component *component) const
{
    const int id = nameIdOf(component);
    if (id >= 0) {
        const signed char type = m_reasonTypes[size_t(id)];
        return type < 0 ? Selected : InstallReasonType(type);
    }
    const auto it = m_reasonsElsewhere.constFind(component->name());
    return it == m_reasonsElsewhere.cend() ? Selected : it->first;
}

QString InstallerCalculator::installReasonReferencedComponent(const Component *component) const
{
    const int id = nameIdOf(component);
    if (id >= 0) {
        if (m_reasonTypes[size_t(id)] < 0) {
            return QString();
        }
        const int reference = m_reasonReferences[size_t(id)];
        return reference >= 0 ? m_index->name(reference) : m_referencesElsewhere.value(id);
    }
    const auto it = m_reasonsElsewhere.constFind(component->name());
    return it == m_reasonsElsewhere.cend() ? QString() : it->second;
}

void InstallerCalculator::insertInstallReason(const Item &item, InstallReasonType type, const Item *referenced)
{
    // The first reason stays: a component reached again keeps why it came.
    const int id = nameIdOf(item);
    if (id >= 0) {
        if (m_reasonTypes[size_t(id)] < 0) {
            m_reasonTypes[size_t(id)] = static_cast<signed char>(type);
            if (referenced) {
                // The name is read when asked for, from the index's copy.
                m_reasonReferences[size_t(id)] = referenced->position;
                if (referenced->position < 0) {
                    m_referencesElsewhere.insert(id, referenced->component->name());
                }
            }
        }
        return;
    }
    const QString name = item.component->name();
    if (!m_reasonsElsewhere.contains(name)) {
        m_reasonsElsewhere.insert(name, qMakePair(type, referenced ? referenced->component->name() : QString()));
    }
}

void InstallerCalculator::realAppendToInstallComponents(const Item &item)
{
    if (isDue(item)) {
        m_ordered.push_back(item.component);
        m_orderedPositions.push_back(item.position);
        const int id = nameIdOf(item);
        if (id >= 0) {
            m_queued[size_t(id)] = 1;
        } else {
            m_queuedElsewhere.insert(item.component->name());
        }
    }
}

QString InstallerCalculator::recursionError(const Component *component) const
{
    return tr("Recursion detected, component '%1' already added with reason: '%2'")
        .arg(component->name(), installReason(component));
}

void InstallerCalculator::addError(const QString &message)
{
    qWarning().noquote() << message;
    m_error.append(message);
}

bool InstallerCalculator::autoDependenciesSatisfied(int position, const QSet<QString> &installedNames) const
{
    // Component::isAutoDependOn() asks; this checks each entry against the
    // queued names and the record instead of every name against the entries,
    // which keeps the pass linear in the number of components.
    const SelectionIndex::Range<QString> entries = m_index->autoDependencyEntries(position);
    const int *id = m_index->autoDependencyNameIds(position).begin();
    for (const QString &entry : entries) {
        const bool queued = *id >= 0 ? m_queued[size_t(*id)] != 0 : m_queuedElsewhere.contains(entry);
        ++id;
        if (!queued && !installedNames.contains(entry)) {
            return false;
        }
    }
    return true;
}

bool InstallerCalculator::appendComponentsToInstall(const QList<Component *> &components)
{
    InstalledNames installed;
    const bool appended = appendItemsToInstall(&components, nullptr, installed);
    updateOrderedList();
    return appended;
}

bool InstallerCalculator::appendComponentsToInstall(const std::vector<int> &positions)
{
    InstalledNames installed;
    const bool appended = appendItemsToInstall(nullptr, &positions, installed);
    updateOrderedList();
    return appended;
}

void InstallerCalculator::updateOrderedList()
{
    const size_t listed = size_t(m_orderedComponentsToInstall.size());
    if (listed == m_ordered.size()) {
        return;
    }
    m_orderedComponentsToInstall.reserve(int(m_ordered.size()));
    for (size_t i = listed; i < m_ordered.size(); ++i) {
        m_orderedComponentsToInstall.append(m_ordered[i]);
    }
}

bool InstallerCalculator::appendItemsToInstall(const QList<Component *> *components,
                                               const std::vector<int> *positions, InstalledNames &installed)
{
    const int count = components ? components->size() : int(positions->size());
    if (count == 0) {
        return true;
    }

    std::vector<Item> withDependencies;
    int near = 0;
    for (int i = 0; i < count; ++i) {
        Component *component = components ? components->at(i) : m_index->at((*positions)[size_t(i)]);
        // Given in list order, mostly: each looked for after the one before.
        const int position = positions ? (*positions)[size_t(i)] : m_index->position(component, near);
        const Item item{component, position,
                        position >= 0 ? m_index->nameId(position) : m_index->nameId(component->name())};
        if (position >= 0) {
            near = position + 1;
        }
        if (isQueued(item)) {
            addError(recursionError(item.component));
            return false;
        }
        // The index answers for a listed component without a look into its
        // private data.
        if (item.position >= 0 ? m_index->dependencies(item.position).isEmpty()
                               : item.component->dependencies().isEmpty()) {
            realAppendToInstallComponents(item);
        } else {
            withDependencies.push_back(item);
        }
    }

    for (const Item &item : withDependencies) {
        if (!appendItemToInstall(item)) {
            return false;
        }
    }

    // The record does not change while one call resolves: read once per
    // call, not once per pass.
    PackageManagerCore *core =
        (components ? components->first() : m_index->at(positions->front()))->packageManagerCore();
    if (!installed.read || installed.core != core) {
        installed.read = true;
        installed.core = core;
        installed.names = core ? core->localInstalledPackageNames() : QSet<QString>();
    }
    const QSet<QString> &installedNames = installed.names;

    // Nothing is queued during the pass: every component is tested against
    // the names as the passes above left them. The index answers the
    // cheapest test without touching the component: most components have no
    // automatic dependency.
    std::vector<int> automaticPositions;
    for (int position : m_index->positionsWithAutoDependencies()) {
        // The flat mark first: a queued component is not looked into.
        if (m_queued[size_t(m_index->nameId(position))]) {
            continue;
        }
        if (!isDueState(m_index->state(position))) {
            continue;
        }
        if (autoDependenciesSatisfied(position, installedNames)) {
            const Item item{m_index->at(position), firstPosition(position), m_index->nameId(position)};
            automaticPositions.push_back(item.position);
            insertInstallReason(item, Automatic);
        }
    }
    return automaticPositions.empty() || appendItemsToInstall(nullptr, &automaticPositions, installed);
}

bool InstallerCalculator::appendItemToInstall(const Item &item)
{
    Component *component = item.component;
    // A component outside allComponents: its entries looked up now, by name
    // and each once like the index's.
    std::vector<SelectionIndex::Dependency> elsewhere;
    QStringList names;
    SelectionIndex::Range<SelectionIndex::Dependency> entries{nullptr, nullptr};
    int slot = -1;
    if (item.position >= 0) {
        entries = m_index->dependencies(item.position);
        slot = m_index->firstDependencySlot(item.position);
    } else {
        names = component->dependencies();
        if (names.size() > 1) {
            std::sort(names.begin(), names.end());
            names.erase(std::unique(names.begin(), names.end()), names.end());
        }
        for (const QString &name : qAsConst(names)) {
            const int target = m_index->find(name);
            elsewhere.push_back({target, target >= 0 ? m_index->nameId(target) : -1});
        }
        entries = {elsewhere.data(), elsewhere.data() + elsewhere.size()};
    }

    for (const SelectionIndex::Dependency &entry : entries) {
        const int entrySlot = slot < 0 ? -1 : slot++;
        if (entry.target < 0) {
            const QString &text = entrySlot >= 0 ? m_index->dependencyEntry(entrySlot)
                                                 : names.at(int(&entry - entries.begin()));
            addError(tr("Cannot find missing dependency '%1' for '%2'.").arg(text, component->name()));
            return false;
        }
        // The flat marks first: most dependencies are queued already, and
        // neither a queued one nor its state is looked into through the
        // component. find() answers a component's first place; the entry
        // holds its name number.
        if (m_queued[size_t(entry.targetNameId)]) {
            continue;
        }
        if (!isDueState(m_index->state(entry.target))) {
            continue;
        }
        const Item dependency{m_index->at(entry.target), entry.target, entry.targetNameId};
        if (entrySlot >= 0) {
            // Entries are distinct and each finds one component, so a slot
            // stands for the pair (component, dependency).
            char &visited = m_visitedSlots[size_t(entrySlot)];
            if (visited) {
                addError(recursionError(component));
                return false;
            }
            visited = 1;
        } else {
            const QPair<Component *, Component *> edge(component, dependency.component);
            if (m_visitedElsewhere.contains(edge)) {
                addError(recursionError(component));
                return false;
            }
            m_visitedElsewhere.insert(edge);
        }
        insertInstallReason(dependency, Dependent, &item);
        if (!appendItemToInstall(dependency)) {
            return false;
        }
    }

    if (!isQueued(item)) {
        realAppendToInstallComponents(item);
        insertInstallReason(item, Resolved);
    }
    return true;
}

} // namespace Vantle
