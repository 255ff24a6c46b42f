/*
 * Turns chosen components into an install order in which whatever a component needs stands before
 * it. Given components without dependencies are queued first, then the others by a depth-first
 * descent through their dependency slots. Components whose automatic dependencies are now met then
 * go through the same steps, round after round until a round finds none. The passes share queued
 * flags and reasons, kept by name number, and visited flags, kept by slot. With A needing B and B
 * needing C, all due, giving A yields C, B, A. A failure stops the work at once.
 */
#include "components/installercalculator.h"

#include "components/component.h"
#include "components/componentstate.h"
#include "components/selectionindex.h"

#include <QDebug>

namespace Vantle {

namespace {

// The constructor reads counts from the table at once, so a null index is replaced by a table
// built over empty lists.
std::shared_ptr<const SelectionIndex> indexOrEmpty(std::shared_ptr<const SelectionIndex> index)
{
    return index ? index : std::make_shared<SelectionIndex>(QList<Component *>(), QList<Component *>(),
                                                            QList<Component *>());
}

} // namespace

InstallerCalculator::InstallerCalculator(const QList<Component *> &allComponents,
                                         const QSet<QString> &installedNames)
    : InstallerCalculator(SelectionIndex::of(allComponents), installedNames)
{
}

// The vectors take their sizes from m_index, so it has to stay declared before them in the class:
// members are initialized in the order of their declaration, not of this list.
InstallerCalculator::InstallerCalculator(std::shared_ptr<const SelectionIndex> index,
                                         const QSet<QString> &installedNames)
    : m_index(indexOrEmpty(std::move(index)))
    , m_queued(size_t(m_index->nameCount()), 0)
    , m_reasonTypes(size_t(m_index->nameCount()), -1)
    , m_reasonReferences(size_t(m_index->nameCount()), -1)
    , m_visited(size_t(m_index->dependencySlotCount()), 0)
    , m_installedNameSet(installedNames)
{
}

InstallerCalculator::~InstallerCalculator() = default;

QList<Component *> InstallerCalculator::orderedComponentsToInstall() const
{
    QList<Component *> ordered;
    ordered.reserve(int(m_ordered.size()));
    for (int position : m_ordered) {
        ordered.append(m_index->at(position));
    }
    return ordered;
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

// A component outside the table is looked up by its name, and so answers with the reason of a
// table component of the same name.
int InstallerCalculator::nameIdOf(const Component *component) const
{
    const int position = m_index->position(component);
    return position >= 0 ? m_index->nameId(position) : m_index->nameId(component->name());
}

InstallerCalculator::InstallReasonType InstallerCalculator::installReasonType(const Component *component) const
{
    const int id = nameIdOf(component);
    if (id < 0 || m_reasonTypes[size_t(id)] < 0) {
        return Selected;
    }
    return InstallReasonType(m_reasonTypes[size_t(id)]);
}

QString InstallerCalculator::installReasonReferencedComponent(const Component *component) const
{
    const int id = nameIdOf(component);
    if (id < 0 || m_reasonTypes[size_t(id)] < 0 || m_reasonReferences[size_t(id)] < 0) {
        return QString();
    }
    return m_index->name(m_reasonReferences[size_t(id)]);
}

void InstallerCalculator::insertInstallReason(int position, InstallReasonType type, int referenced)
{
    // The first reason stays: a component reached again keeps why it came.
    const size_t id = size_t(m_index->nameId(position));
    if (m_reasonTypes[id] < 0) {
        m_reasonTypes[id] = static_cast<signed char>(type);
        m_reasonReferences[id] = referenced;
    }
}

bool InstallerCalculator::isQueued(int position) const
{
    return m_queued[size_t(m_index->nameId(position))] != 0;
}

// A component that is not due is passed over without an error, so a call here does not prove that
// isQueued() holds afterwards.
void InstallerCalculator::queue(int position)
{
    if (isDue(m_index->state(position))) {
        m_ordered.push_back(position);
        m_queued[size_t(m_index->nameId(position))] = 1;
    }
}

QString InstallerCalculator::recursionError(int position) const
{
    return tr("Recursion detected, component '%1' already added with reason: '%2'")
        .arg(m_index->name(position), installReason(m_index->at(position)));
}

void InstallerCalculator::addError(const QString &message)
{
    qWarning().noquote() << message;
    m_error.append(message);
}

// m_installedNames is empty until appendComponentsToInstall() fills it, which has to happen before
// this runs.
bool InstallerCalculator::autoDependenciesSatisfied(int position) const
{
    // Component::isAutoDependOn() asks the same of the names to install.
    for (int id : m_index->autoDependencies(position)) {
        if (!m_queued[size_t(id)] && !m_installedNames[size_t(id)]) {
            return false;
        }
    }
    return true;
}

bool InstallerCalculator::appendComponentsToInstall(const QList<Component *> &components)
{
    std::vector<int> positions;
    positions.reserve(size_t(components.size()));
    for (const Component *component : components) {
        const int position = m_index->position(component);
        if (position >= 0) {
            positions.push_back(position);
        }
    }
    return appendComponentsToInstall(positions);
}

bool InstallerCalculator::appendComponentsToInstall(const std::vector<int> &positions)
{
    if (positions.empty()) {
        return true;
    }

    std::vector<int> withDependencies;
    for (int position : positions) {
        // This also fails for a due component without dependencies that stands twice in positions:
        // the first entry queues it, the second one ends here.
        if (isQueued(position)) {
            addError(recursionError(position));
            return false;
        }
        if (m_index->dependencyCount(position) == 0) {
            queue(position);
        } else {
            withDependencies.push_back(position);
        }
    }
    // A component queued meanwhile as a dependency of an earlier one is no error here: the descent
    // finds it queued and adds nothing.
    for (int position : withDependencies) {
        if (!appendPositionToInstall(position)) {
            return false;
        }
    }

    // Nothing is queued during the pass: every component is tested against
    // the names as the passes above left them.
    std::vector<int> automatic;
    for (int position : m_index->positionsWithAutoDependencies()) {
        if (!m_index->hasFlag(position, SelectionIndex::Listed) || !isDue(m_index->state(position))
            || isQueued(position)) {
            continue;
        }
        if (!m_installedNamesFound) {
            m_installedNamesFound = true;
            m_installedNames.assign(size_t(m_index->nameCount()), 0);
            for (const QString &name : qAsConst(m_installedNameSet)) {
                const int id = m_index->nameId(name);
                if (id >= 0) {
                    m_installedNames[size_t(id)] = 1;
                }
            }
        }
        if (autoDependenciesSatisfied(position)) {
            automatic.push_back(position);
            insertInstallReason(position, Automatic);
        }
    }
    // Each successful round queues what it collected, and isQueued() skips those in the next, so
    // the rounds end. With X queued, Y automatic on X comes in this round, and Z automatic on Y in
    // the next.
    return automatic.empty() || appendComponentsToInstall(automatic);
}

bool InstallerCalculator::appendPositionToInstall(int position)
{
    const int firstSlot = m_index->firstDependencySlot(position);
    for (int slot = firstSlot; slot < firstSlot + m_index->dependencyCount(position); ++slot) {
        const int dependency = m_index->listedTarget(slot);
        if (dependency < 0) {
            addError(tr("Cannot find missing dependency '%1' for '%2'.")
                         .arg(m_index->dependencyEntry(slot), m_index->name(position)));
            return false;
        }
        if (!isDue(m_index->state(dependency)) || isQueued(dependency)) {
            continue;
        }
        // With A needing B and B needing A, the descent goes from A to B and back to A, where the
        // slot for B is already marked. The error then names A, whose recorded reason is by now
        // that B needs it.
        if (m_visited[size_t(slot)]) {
            addError(recursionError(position));
            return false;
        }
        m_visited[size_t(slot)] = 1;
        insertInstallReason(dependency, Dependent, position);
        if (!appendPositionToInstall(dependency)) {
            return false;
        }
    }

    // The reason is set after the descent and the first one stays, so Resolved is kept by a
    // component given directly, while one reached as a dependency or by the automatic pass keeps
    // Dependent or Automatic.
    if (!isQueued(position)) {
        queue(position);
        insertInstallReason(position, Resolved);
    }
    return true;
}

} // namespace Vantle
