#include "components/uninstallercalculator.h"

#include "components/component.h"
#include "components/componentstate.h"
#include "components/selectionindex.h"
#include "core/componentreference.h"
#include "core/packagemanagercore.h"
#include "foundation/logging.h"

#include <algorithm>
#include <functional>

namespace Vantle {

namespace {

// By name; the pointers order components of equal names, so that the same
// component twice ends up adjacent.
bool nameLessThan(const Component *lhs, const Component *rhs)
{
    const int order = QString::compare(lhs->name(), rhs->name());
    return order != 0 ? order < 0 : std::less<const Component *>()(lhs, rhs);
}

} // namespace

UninstallerCalculator::UninstallerCalculator(const QList<Component *> &installedComponents)
    : m_installedComponents(installedComponents)
{
}

UninstallerCalculator::UninstallerCalculator(const QList<Component *> &installedComponents,
                                             const std::shared_ptr<const SelectionIndex> &positionsIndex,
                                             const std::vector<int> &positions)
    : m_installedComponents(installedComponents)
    , m_installedPositionsIndex(positionsIndex)
    , m_installedPositions(positions)
{
    Q_ASSERT(size_t(installedComponents.size()) == positions.size());
}

UninstallerCalculator::~UninstallerCalculator() = default;

QSet<Component *> UninstallerCalculator::componentsToUninstall() const
{
    QSet<Component *> result;
    result.reserve(int(m_collectedPositions.size()) + m_collectedElsewhere.size());
    for (int position : m_collectedPositions) {
        result.insert(m_collectedIndex->at(position));
    }
    for (Component *component : m_collectedElsewhere) {
        result.insert(component);
    }
    return result;
}

void UninstallerCalculator::findIndex(const Component *component)
{
    if (!m_indexFound) {
        m_indexFound = true;
        if (PackageManagerCore *core = component->packageManagerCore()) {
            m_index = SelectionIndex::of(core->components(PackageManagerCore::All));
        }
    }
    if (!m_index || m_index == m_collectedIndex) {
        return;
    }
    // What was collected so far, by its places in the index found now.
    const std::shared_ptr<const SelectionIndex> previous = m_collectedIndex;
    const std::vector<int> previousPositions = m_collectedPositions;
    const QList<Component *> previousElsewhere = m_collectedElsewhere;
    m_collectedIndex = m_index;
    m_collectedMarks.assign(size_t(m_index->size()), 0);
    m_collectedPositions.clear();
    m_collectedElsewhereSet.clear();
    m_collectedElsewhere.clear();
    const auto collect = [this](Component *component) {
        const int position = positionOf(component);
        if (position >= 0) {
            m_collectedMarks[size_t(position)] = 1;
            m_collectedPositions.push_back(position);
        } else {
            m_collectedElsewhereSet.insert(component);
            m_collectedElsewhere.append(component);
        }
    };
    for (int position : previousPositions) {
        collect(previous->at(position));
    }
    for (Component *component : previousElsewhere) {
        collect(component);
    }
}

int UninstallerCalculator::positionOf(const Component *component) const
{
    return m_collectedIndex ? m_collectedIndex->position(component) : -1;
}

bool UninstallerCalculator::isCollected(const Component *component, int position) const
{
    return position >= 0 ? m_collectedMarks[size_t(position)] != 0
                         : m_collectedElsewhereSet.contains(const_cast<Component *>(component));
}

QList<Component *> UninstallerCalculator::dependees(const Component *component)
{
    if (!m_dependeeIndexBuilt) {
        m_dependeeIndexBuilt = true;
        // The same entries PackageManagerCore::dependees() reads, indexed
        // once: asking the core for every collected component would walk all
        // components each time.
        if (PackageManagerCore *core = component->packageManagerCore()) {
            const QList<Component *> all = core->components(PackageManagerCore::All);
            m_dependeeIndex.reserve(all.size());
            for (Component *candidate : all) {
                const QStringList entries = candidate->dependencies();
                for (const QString &entry : entries) {
                    const QPair<QString, QString> reference = splitComponentReference(entry);
                    if (!reference.first.isEmpty()) {
                        m_dependeeIndex.insert(reference.first, qMakePair(candidate, reference.second));
                    }
                }
            }
        }
    }

    const QString name = component->name();
    QList<Component *> result;
    for (auto it = m_dependeeIndex.constFind(name); it != m_dependeeIndex.cend() && it.key() == name; ++it) {
        if (componentMatchesReference(component, name, it.value().second)) {
            result.append(it.value().first);
        }
    }
    // Each once.
    std::sort(result.begin(), result.end(), nameLessThan);
    result.erase(std::unique(result.begin(), result.end()), result.end());
    return result;
}

void UninstallerCalculator::appendComponentToUninstall(Component *component, int position)
{
    if (!component) {
        return;
    }
    findIndex(component);
    if (position == -2) {
        position = positionOf(component);
    }
    if (position >= 0) {
        appendPositionToUninstall(position);
        return;
    }
    if (!component->isInstalled() || isCollected(component, position)) {
        return;
    }
    // Counted as collected from here on, so that a cycle of dependants ends.
    m_collectedElsewhereSet.insert(component);
    m_collectedElsewhere.append(component);
    const QList<Component *> dependants = dependees(component);
    for (Component *dependant : dependants) {
        appendComponentToUninstall(dependant, -2);
    }
}

void UninstallerCalculator::appendPositionToUninstall(int position)
{
    // The flat mark first: a dependant met again is not looked up in the
    // state table, which thousands of components spread over more memory
    // than the marks.
    char &collected = m_collectedMarks[size_t(position)];
    if (collected || !m_collectedIndex->state(position).installed) {
        return;
    }
    // Counted as collected from here on, so that a cycle of dependants ends.
    collected = 1;
    m_collectedPositions.push_back(position);
    // The index knows the dependants, by name: no list is made.
    if (m_collectedIndex->hasDuplicates()) {
        for (int dependant : m_collectedIndex->dependants(position)) {
            appendComponentToUninstall(m_collectedIndex->at(dependant), -2);
        }
        return;
    }
    for (int dependant : m_collectedIndex->dependants(position)) {
        appendPositionToUninstall(dependant);
    }
}

void UninstallerCalculator::appendComponentsToUninstall(const QList<Component *> &components)
{
    // Found again for each call: the tree may have changed since the last.
    m_indexFound = false;
    m_index.reset();
    for (Component *component : components) {
        appendComponentToUninstall(component, -2);
    }
    appendAutomaticDependantsToUninstall();
}

void UninstallerCalculator::appendComponentsToUninstall(const std::shared_ptr<const SelectionIndex> &index,
                                                        const std::vector<int> &positions)
{
    m_indexFound = false;
    m_index.reset();
    for (int position : positions) {
        Component *component = index->at(position);
        findIndex(component);
        // A component listed twice is looked up: its first place counts.
        if (m_collectedIndex == index && !index->hasDuplicates()) {
            appendPositionToUninstall(position);
        } else {
            appendComponentToUninstall(component, -2);
        }
    }
    appendAutomaticDependantsToUninstall();
}

void UninstallerCalculator::appendAutomaticDependantsToUninstall()
{
    if (!m_installedComponents.isEmpty()) {
        findIndex(m_installedComponents.first());
    }
    const SelectionIndex *index = m_index.get();
    // The installed components' positions in the index, when the core gave
    // them for it; else looked up.
    const bool givenPositions = index && m_installedPositionsIndex.get() == index;
    const auto installedPosition = [&](int i) {
        if (givenPositions) {
            return m_installedPositions[size_t(i)];
        }
        return index ? index->position(m_installedComponents.at(i)) : -1;
    };

    // What stays: the installed components not collected, and what they
    // replace. A component collected here is gone, so an automatic
    // dependency on it no longer holds. Names the index knows are marked by
    // their numbers, without hashing a text.
    std::vector<char> presentIds(index ? size_t(index->size()) : 0, 0);
    QSet<QString> presentElsewhere;
    const auto markPresent = [&](int id, const QString &name) {
        if (id >= 0) {
            presentIds[size_t(id)] = 1;
        } else {
            presentElsewhere.insert(name);
        }
    };
    const auto isPresent = [&](int id, const QString &name) {
        return id >= 0 ? presentIds[size_t(id)] != 0 : presentElsewhere.contains(name);
    };
    const auto nameIdOf = [index](const QString &name) { return index ? index->nameId(name) : -1; };
    std::vector<int> positions(size_t(m_installedComponents.size()));
    for (int i = 0; i < m_installedComponents.size(); ++i) {
        Component *component = m_installedComponents.at(i);
        const int position = installedPosition(i);
        positions[size_t(i)] = position;
        if (position >= 0) {
            // A listed component's name has a number. Marked without a
            // jump on whether it stays, which follows the selection.
            const bool stays = !isCollected(component, position);
            presentIds[size_t(index->nameId(position))] |= char(stays);
            const SelectionIndex::Range<QString> replacedEntries = index->replacedEntries(position);
            if (!replacedEntries.isEmpty() && stays) {
                const int *id = index->replacedNameIds(position).begin();
                for (const QString &replaced : replacedEntries) {
                    markPresent(*id++, replaced);
                }
            }
            continue;
        }
        if (isCollected(component, position)) {
            continue;
        }
        const QString name = component->name();
        markPresent(nameIdOf(name), name);
        // Most components replace nothing: no split for them.
        const QString replacesValue = component->value(QStringLiteral("Replaces"));
        if (replacesValue.isEmpty()) {
            continue;
        }
        const QStringList replaces = replacesValue.split(commaRegExp(), Qt::SkipEmptyParts);
        for (const QString &replaced : replaces) {
            markPresent(nameIdOf(replaced), replaced);
        }
    }

    QList<Component *> noted;
    for (int i = 0; i < m_installedComponents.size(); ++i) {
        Component *component = m_installedComponents.at(i);
        const int position = positions[size_t(i)];
        bool allPresent = true;
        if (position >= 0) {
            // The index answers without a look into the component. Most
            // components have no automatic dependency: that is asked first.
            const SelectionIndex::Range<QString> entries = index->autoDependencyEntries(position);
            if (entries.isEmpty()) {
                continue;
            }
            if (!index->state(position).installed || isCollected(component, position)) {
                continue;
            }
            // Whether the script decides is known to the index: the entry's
            // text, elsewhere in memory, is not read.
            if (index->autoDependsOnScript(position)) {
                continue;
            }
            const int *id = index->autoDependencyNameIds(position).begin();
            for (const QString &entry : entries) {
                if (!isPresent(*id++, entry)) {
                    allPresent = false;
                    break;
                }
            }
        } else {
            if (!component->isInstalled() || isCollected(component, position)) {
                continue;
            }
            const QStringList autoDependencies = component->autoDependencies();
            if (autoDependencies.isEmpty() || SelectionIndex::autoDependsOnScript(autoDependencies)) {
                continue;
            }
            allPresent = std::all_of(autoDependencies.cbegin(), autoDependencies.cend(),
                                     [&](const QString &name) { return isPresent(nameIdOf(name), name); });
        }
        if (!allPresent) {
            noted.append(component);
        }
    }

    if (!noted.isEmpty()) {
        appendComponentsToUninstall(noted);
    }
}

} // namespace Vantle
