#include "components/installercalculator.h"

#include "components/component.h"
#include "components/selectionindex.h"
#include "core/packagemanagercore.h"

#include <QDebug>

#include <algorithm>

namespace Vantle {

namespace {

// A component is due when installing it changes something.
bool isDue(const Component *component)
{
    return !component->isInstalled() || component->updateRequested();
}

} // namespace

InstallerCalculator::InstallerCalculator(const QList<Component *> &allComponents)
    : m_index(SelectionIndex::of(allComponents))
    , m_queued(size_t(m_index->size()), 0)
    , m_visitedSlots(size_t(m_index->dependencySlotCount()), 0)
    , m_reasonTypes(size_t(m_index->size()), -1)
    , m_reasonReferences(size_t(m_index->size()), -1)
{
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

bool InstallerCalculator::isQueued(const Component *component) const
{
    const int id = nameIdOf(component);
    return id >= 0 ? m_queued[size_t(id)] != 0 : m_queuedElsewhere.contains(component->name());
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

void InstallerCalculator::insertInstallReason(const Component *component, InstallReasonType type,
                                              const Component *referencedComponent)
{
    // The first reason stays: a component reached again keeps why it came.
    const int id = nameIdOf(component);
    if (id >= 0) {
        if (m_reasonTypes[size_t(id)] < 0) {
            m_reasonTypes[size_t(id)] = static_cast<signed char>(type);
            if (referencedComponent) {
                // The name is read when asked for, from the index's copy.
                const int reference = m_index->position(referencedComponent);
                m_reasonReferences[size_t(id)] = reference;
                if (reference < 0) {
                    m_referencesElsewhere.insert(id, referencedComponent->name());
                }
            }
        }
        return;
    }
    if (!m_reasonsElsewhere.contains(component->name())) {
        m_reasonsElsewhere.insert(component->name(),
                                  qMakePair(type, referencedComponent ? referencedComponent->name() : QString()));
    }
}

void InstallerCalculator::realAppendToInstallComponents(Component *component)
{
    if (isDue(component)) {
        m_orderedComponentsToInstall.append(component);
        const int id = nameIdOf(component);
        if (id >= 0) {
            m_queued[size_t(id)] = 1;
        } else {
            m_queuedElsewhere.insert(component->name());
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
    return appendComponentsToInstall(components, installed);
}

bool InstallerCalculator::appendComponentsToInstall(const QList<Component *> &components, InstalledNames &installed)
{
    if (components.isEmpty()) {
        return true;
    }

    QList<Component *> withDependencies;
    for (Component *component : components) {
        if (isQueued(component)) {
            addError(recursionError(component));
            return false;
        }
        // The index answers for a listed component without a look into its
        // private data.
        const int position = m_index->position(component);
        if (position >= 0 ? m_index->dependencies(position).isEmpty() : component->dependencies().isEmpty()) {
            realAppendToInstallComponents(component);
        } else {
            withDependencies.append(component);
        }
    }

    for (Component *component : qAsConst(withDependencies)) {
        if (!appendComponentToInstall(component)) {
            return false;
        }
    }

    // The record does not change while one call resolves: read once per
    // call, not once per pass.
    PackageManagerCore *core = components.first()->packageManagerCore();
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
    QList<Component *> automatic;
    const int count = m_index->size();
    for (int position = 0; position < count; ++position) {
        if (m_index->autoDependencyEntries(position).isEmpty()) {
            continue;
        }
        // The flat mark first: a queued component is not looked into.
        if (m_queued[size_t(m_index->nameId(position))]) {
            continue;
        }
        Component *component = m_index->at(position);
        if (!isDue(component)) {
            continue;
        }
        if (autoDependenciesSatisfied(position, installedNames)) {
            automatic.append(component);
            insertInstallReason(component, Automatic);
        }
    }
    return automatic.isEmpty() || appendComponentsToInstall(automatic, installed);
}

bool InstallerCalculator::appendComponentToInstall(Component *component)
{
    const int position = m_index->position(component);
    // A component outside allComponents: its entries looked up now, by name
    // and each once like the index's.
    std::vector<SelectionIndex::Dependency> elsewhere;
    SelectionIndex::Range<SelectionIndex::Dependency> entries{nullptr, nullptr};
    int slot = -1;
    if (position >= 0) {
        entries = m_index->dependencies(position);
        slot = m_index->firstDependencySlot(position);
    } else {
        QStringList names = component->dependencies();
        if (names.size() > 1) {
            std::sort(names.begin(), names.end());
            names.erase(std::unique(names.begin(), names.end()), names.end());
        }
        for (const QString &name : qAsConst(names)) {
            elsewhere.push_back({m_index->find(name), name});
        }
        entries = {elsewhere.data(), elsewhere.data() + elsewhere.size()};
    }

    for (const SelectionIndex::Dependency &entry : entries) {
        const int entrySlot = slot < 0 ? -1 : slot++;
        if (entry.target < 0) {
            addError(tr("Cannot find missing dependency '%1' for '%2'.").arg(entry.entry, component->name()));
            return false;
        }
        // The flat mark first: most dependencies are queued already, and a
        // queued one is not looked into.
        if (m_queued[size_t(m_index->nameId(entry.target))]) {
            continue;
        }
        Component *dependency = m_index->at(entry.target);
        if (!isDue(dependency)) {
            continue;
        }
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
            const QPair<Component *, Component *> edge(component, dependency);
            if (m_visitedElsewhere.contains(edge)) {
                addError(recursionError(component));
                return false;
            }
            m_visitedElsewhere.insert(edge);
        }
        insertInstallReason(dependency, Dependent, component);
        if (!appendComponentToInstall(dependency)) {
            return false;
        }
    }

    if (!isQueued(component)) {
        realAppendToInstallComponents(component);
        insertInstallReason(component, Resolved);
    }
    return true;
}

} // namespace Vantle
