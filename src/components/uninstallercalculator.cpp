/*
 * Works out which installed components leave together with the requested ones. Requests become
 * positions of the table, and each is followed depth first through its dependants. A sweep then
 * looks for installed components whose automatic dependencies have been broken and feeds them back
 * in as new requests, until it finds none. The collected positions stay in the calculator, so that
 * later calls add to them.
 */
#include "components/uninstallercalculator.h"

#include "components/component.h"
#include "components/componentstate.h"
#include "components/selectionindex.h"

namespace Vantle {

UninstallerCalculator::UninstallerCalculator(const QList<Component *> &installedComponents)
    : m_installedComponents(installedComponents)
{
}

// index must not be null. The size is read from m_index, as the parameter has been moved from by
// then; this relies on m_index being declared before m_isCollected.
UninstallerCalculator::UninstallerCalculator(std::shared_ptr<const SelectionIndex> index,
                                             const std::vector<int> &installedPositions)
    : m_index(std::move(index))
    , m_installed(installedPositions)
    , m_isCollected(size_t(m_index->size()), 0)
{
}

UninstallerCalculator::~UninstallerCalculator() = default;

// Works without a table too: nothing is collected then, and m_index is not touched.
QSet<Component *> UninstallerCalculator::componentsToUninstall() const
{
    QSet<Component *> result;
    result.reserve(int(m_collected.size()));
    for (int position : m_collected) {
        result.insert(m_index->at(position));
    }
    return result;
}

// A table once taken is kept, since the positions collected so far have a meaning only in it.
// Installed components that it does not hold are left out of the later sweeps.
void UninstallerCalculator::useIndex(const std::shared_ptr<const SelectionIndex> &index)
{
    if (m_index || !index) {
        return;
    }
    m_index = index;
    m_isCollected.assign(size_t(m_index->size()), 0);
    for (const Component *component : qAsConst(m_installedComponents)) {
        const int position = m_index->position(component);
        if (position >= 0) {
            m_installed.push_back(position);
        }
    }
}

void UninstallerCalculator::appendPositionToUninstall(int position)
{
    // Depth first through the dependants; the order does not change what is
    // collected.
    std::vector<int> pending{position};
    while (!pending.empty()) {
        const int next = pending.back();
        pending.pop_back();
        // Checked when a position is taken out, as it can be pushed several times before its first
        // visit. A component that is not installed also stops the walk: its dependants are not
        // reached through it.
        if (m_isCollected[size_t(next)] || !m_index->state(next).installed) {
            continue;
        }
        m_isCollected[size_t(next)] = 1;
        m_collected.push_back(next);
        for (int dependant : m_index->dependants(next)) {
            pending.push_back(dependant);
        }
    }
}

void UninstallerCalculator::appendComponentsToUninstall(const QList<Component *> &components)
{
    if (!m_index) {
        for (const Component *component : m_installedComponents + components) {
            if (component) {
                // The first component that is not null decides, with the installed ones asked
                // before the requested ones. If it has no table, m_index stays null and this call
                // collects nothing.
                useIndex(SelectionIndex::of(component));
                break;
            }
        }
    }
    std::vector<int> positions;
    for (const Component *component : components) {
        const int position = component && m_index ? m_index->position(component) : -1;
        if (position >= 0) {
            positions.push_back(position);
        }
    }
    appendComponentsToUninstall(positions);
}

void UninstallerCalculator::appendComponentsToUninstall(const std::vector<int> &positions)
{
    if (!m_index) {
        return;
    }
    for (int position : positions) {
        appendPositionToUninstall(position);
    }
    appendAutomaticDependantsToUninstall();
}

// Runs after the dependants have been collected, because it judges by what is left. If x depends
// automatically on a, and a has been collected, a is no longer present unless a remaining
// component bears or replaces that name, and x goes too.
void UninstallerCalculator::appendAutomaticDependantsToUninstall()
{
    // What stays: the installed components not collected, and what they
    // replace. A component collected here is gone, so an automatic
    // dependency on it no longer holds.
    std::vector<char> present(size_t(m_index->nameCount()), 0);
    for (int position : m_installed) {
        if (m_isCollected[size_t(position)]) {
            continue;
        }
        present[size_t(m_index->nameId(position))] = 1;
        for (int replaced : m_index->replacedNames(position)) {
            present[size_t(replaced)] = 1;
        }
    }

    std::vector<int> noted;
    for (int position : m_installed) {
        if (!m_index->state(position).installed || m_isCollected[size_t(position)]
            || m_index->autoDependencies(position).isEmpty() || m_index->autoDependsOnScript(position)) {
            continue;
        }
        // One missing name is enough. Entries are compared as whole names, without a version
        // requirement.
        for (int id : m_index->autoDependencies(position)) {
            if (!present[size_t(id)]) {
                noted.push_back(position);
                break;
            }
        }
    }
    if (!noted.empty()) {
        // Calls back into this sweep, as the newly collected components can break further
        // automatic dependencies. It ends because each round collects at least one more installed
        // component.
        appendComponentsToUninstall(noted);
    }
}

} // namespace Vantle
