#pragma once

#include <QList>
#include <QSet>

#include <memory>
#include <vector>

namespace Vantle {

class Component;
class SelectionIndex;

// Collects the installed components that go when some are removed: the
// requested ones, every installed component that depends on one of them
// (directly or through others), and the installed components whose
// automatic dependencies no longer all stay. Works in the positions of one
// tree's table, whose dependants of a component are every component of the
// tree with a dependency entry that refers to it. One calculator serves one
// calculation. Does not own the components. Main thread only.
class UninstallerCalculator
{
    Q_DISABLE_COPY(UninstallerCalculator)

public:
    // installedComponents: the installed components that are not requested
    // for uninstallation. The calculator works in the table of their tree,
    // or of the first component it is given to remove.
    explicit UninstallerCalculator(const QList<Component *> &installedComponents);
    // The same as positions of index, the table the calculator works in
    // from the start.
    UninstallerCalculator(std::shared_ptr<const SelectionIndex> index, const std::vector<int> &installedPositions);
    ~UninstallerCalculator();

    // Null components, components that are not installed and components the
    // table does not hold are skipped. The sweep for automatic dependants
    // runs also for an empty list.
    void appendComponentsToUninstall(const QList<Component *> &components);
    // The same for the components at positions of the calculator's own
    // table: positions of any other table would name other components.
    // Nothing for a calculator that has no table yet.
    void appendComponentsToUninstall(const std::vector<int> &positions);
    QSet<Component *> componentsToUninstall() const;

    // The table the calculator works in (null before it has one) and what it
    // collected there.
    const std::shared_ptr<const SelectionIndex> &index() const { return m_index; }
    const std::vector<int> &positionsToUninstall() const { return m_collected; }

private:
    // Takes index as the table to work in, when there is none yet.
    void useIndex(const std::shared_ptr<const SelectionIndex> &index);
    void appendPositionToUninstall(int position);
    void appendAutomaticDependantsToUninstall();

    QList<Component *> m_installedComponents;
    std::shared_ptr<const SelectionIndex> m_index;
    std::vector<int> m_installed;
    // A component counts as collected from its first visit on, so that a
    // cycle of dependants ends.
    std::vector<char> m_isCollected;
    std::vector<int> m_collected;
};

} // namespace Vantle
