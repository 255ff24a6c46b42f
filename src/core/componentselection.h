#pragma once

#include <QHash>
#include <QList>
#include <QObject>

#include <memory>
#include <vector>

namespace Vantle {

class Component;
class ComponentModel;
class InstallerCalculator;
class PackageManagerCore;
class SelectionIndex;
class UninstallerCalculator;

// The selection state of a core: the table of each of its two component
// trees (the installer's roots with their descendants, and the updater's
// list) with what else is derived from the trees (the component lists and
// the installed components' places), the install and uninstall calculators
// over the table of the side the core is on, the resolved flag, the check
// states stored for a later restore, and the component models.
// PackageManagerCore's selection members work through it. Main thread only.
class ComponentSelection : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(ComponentSelection)

public:
    // Does not take ownership of core.
    explicit ComponentSelection(PackageManagerCore *core);
    ~ComponentSelection() override;

    // The table of the updater's list or of the installer's tree, made when
    // first asked for after the tree was built or changed.
    std::shared_ptr<const SelectionIndex> index(bool updaterSide);
    // The table of the side the core is on.
    std::shared_ptr<const SelectionIndex> currentIndex();
    // The table that holds component, the current side's first; null when
    // neither does.
    std::shared_ptr<const SelectionIndex> indexListing(const Component *component);
    // Drops both tables and what else was derived from the trees. Called
    // whenever a tree's lists change, or a listed component's place, name,
    // version, dependencies, automatic dependencies or replaced names.
    void treeChanged();

    // Made on first use over the current table, kept until cleared.
    InstallerCalculator *installerCalculator();
    // The same, over the installed components (the first of each name of
    // the installed-components record) whose removal is not requested.
    UninstallerCalculator *uninstallerCalculator();
    void clearInstallerCalculator();
    void clearUninstallerCalculator();
    // Forgets the resolution, the calculators and the stored check states.
    void forget();
    // Remembers the check state of every component of
    // components(AllNoReplacements); restoreCheckState() gives them back,
    // clears the store and the resolved flag (nothing when none is stored).
    void storeCheckState();
    void restoreCheckState();

    // Over the roots and their descendants (the updates in the updater), in
    // table order: PackageManagerCore::componentsMarkedForInstallation().
    std::vector<int> markedPositions(const SelectionIndex &index) const;
    // PackageManagerCore::componentsToInstallNeedsRecalculation().
    void recalculate();
    // The resolution again unless the last one succeeded.
    bool calculateComponentsToInstall();
    // The removals the check states request, but for what is to be
    // installed; nothing in the updater.
    void calculateComponentsToUninstall();
    // For each position of index whether the install calculator puts its
    // component in the install order.
    std::vector<char> componentsToInstall(const SelectionIndex &index);

    // Tells the models of a change of component's virtual state.
    void announceVirtualStateChange(Component *component);

    // PackageManagerCore::components() by mask and side, kept until the tree
    // changes.
    QHash<int, QList<Component *>> componentLists;
    // The result of the last resolution: reused while true.
    bool componentsToInstallCalculated = false;
    std::unique_ptr<InstallerCalculator> installCalculator;
    std::unique_ptr<UninstallerCalculator> uninstallCalculator;
    QHash<Component *, Qt::CheckState> storedCheckStates;
    // Children of the core, made on first use.
    ComponentModel *defaultModel = nullptr;
    ComponentModel *updaterModel = nullptr;

Q_SIGNALS:
    // A component's virtual state changed: the models that list it, or
    // listed it, are filled anew.
    void virtualStateChanged(Vantle::Component *component);

private:
    // The first listed position of each name of the installed-components
    // record in the current table.
    const std::vector<int> &recordPositions(const SelectionIndex &index);
    // The sums of the uncompressed sizes below position, stored where they
    // changed, children before their parent.
    quint64 updateUncompressedSize(const SelectionIndex &index, int position);

    PackageManagerCore *const m_core;
    std::shared_ptr<const SelectionIndex> m_installerIndex;
    std::shared_ptr<const SelectionIndex> m_updaterIndex;
    // Found again when the tree or the record changes: looking the record's
    // names up anew at every recalculation took 15 ms of a package manager's
    // 22 at 50,000 components (bench_selection, 25,000 installed).
    std::vector<int> m_recordPositions;
    bool m_recordPositionsFound = false;
    bool m_recordPositionsOfUpdater = false;
    quint64 m_recordRevision = 0;
};

} // namespace Vantle
