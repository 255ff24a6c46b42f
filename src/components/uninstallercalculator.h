#pragma once

#include <QHash>
#include <QList>
#include <QPair>
#include <QSet>
#include <QString>

#include <memory>
#include <vector>

namespace Vantle {

class Component;
class SelectionIndex;

// Collects the installed components that go when some are removed: the
// requested ones, every installed component that depends on one of them
// (directly or through others), and the installed components whose
// automatic dependencies no longer all stay. One calculator serves one
// calculation. Does not own the components. Main thread only.
class UninstallerCalculator
{
    Q_DISABLE_COPY(UninstallerCalculator)

public:
    // installedComponents: the installed components that are not requested
    // for uninstallation.
    explicit UninstallerCalculator(const QList<Component *> &installedComponents);
    // The same with their positions in positionsIndex, which spare a look
    // into each component when that is the index of the core's components.
    UninstallerCalculator(const QList<Component *> &installedComponents,
                          const std::shared_ptr<const SelectionIndex> &positionsIndex,
                          const std::vector<int> &positions);
    ~UninstallerCalculator();

    // Null components and components that are not installed are skipped.
    // The sweep for automatic dependants runs also for an empty list.
    void appendComponentsToUninstall(const QList<Component *> &components);
    // The same for the components at positions of index: where the
    // calculation works in that index, their places need no look-up.
    void appendComponentsToUninstall(const std::shared_ptr<const SelectionIndex> &index,
                                     const std::vector<int> &positions);
    QSet<Component *> componentsToUninstall() const;

    // The index of all the core's components of the last calculation, null
    // when none was found, and what it collected: by position in that index
    // (each component once, by its first place) and the components outside
    // it.
    const std::shared_ptr<const SelectionIndex> &index() const { return m_index; }
    const std::vector<int> &positionsToUninstall() const { return m_collectedPositions; }
    const QList<Component *> &componentsToUninstallElsewhere() const { return m_collectedElsewhere; }

private:
    void appendComponentToUninstall(Component *component, int position);
    // The same for the component at its first place in m_collectedIndex,
    // which the index has been found for: the dependants are followed by
    // position, and a component is read from the list only where the list
    // holds it twice.
    void appendPositionToUninstall(int position);
    // The sweep for automatic dependants that follows each list of removals.
    void appendAutomaticDependantsToUninstall();
    // The components of the core whose "Dependencies" name component, each
    // once, by name; for a component the index does not list.
    QList<Component *> dependees(const Component *component);
    // The index of all the core's components, found on first use.
    void findIndex(const Component *component);
    // The component's first position in the index, -1 when it lists none.
    int positionOf(const Component *component) const;
    bool isCollected(const Component *component, int position) const;

    QList<Component *> m_installedComponents;
    // Their positions in m_installedPositionsIndex.
    std::shared_ptr<const SelectionIndex> m_installedPositionsIndex;
    std::vector<int> m_installedPositions;
    // What is collected: marks and list by position in m_collectedIndex,
    // and the components outside it. A component counts as collected from
    // its first visit on, so that a cycle of dependants ends.
    std::shared_ptr<const SelectionIndex> m_collectedIndex;
    std::vector<char> m_collectedMarks;
    std::vector<int> m_collectedPositions;
    QSet<Component *> m_collectedElsewhereSet;
    QList<Component *> m_collectedElsewhere;
    // The core's components with their dependants, found on first use.
    std::shared_ptr<const SelectionIndex> m_index;
    bool m_indexFound = false;
    // Dependency entries of every component of the core, by the name they
    // refer to: (dependant, requirement). Built on first use, only for a
    // component the index does not list.
    QMultiHash<QString, QPair<Component *, QString>> m_dependeeIndex;
    bool m_dependeeIndexBuilt = false;
};

} // namespace Vantle
