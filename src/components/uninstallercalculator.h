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
    ~UninstallerCalculator();

    // Null components and components that are not installed are skipped.
    // The sweep for automatic dependants runs also for an empty list.
    void appendComponentsToUninstall(const QList<Component *> &components);
    QSet<Component *> componentsToUninstall() const;

private:
    void appendComponentToUninstall(Component *component);
    // The components of the core whose "Dependencies" name component, each
    // once, by name.
    QList<Component *> dependees(const Component *component);
    // The index of all the core's components, found on first use.
    void findIndex(const Component *component);

    QList<Component *> m_installedComponents;
    QSet<Component *> m_componentsToUninstall;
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
