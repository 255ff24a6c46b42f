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
// PackageManagerCore's selection members work through it, and the
// components, their tables and models reach their core's through of().
// Main thread only.
class ComponentSelection : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(ComponentSelection)

public:
    // Does not take ownership of core.
    explicit ComponentSelection(PackageManagerCore *core);
    ~ComponentSelection() override;

    // The selection of core; null for no core.
    static ComponentSelection *of(const PackageManagerCore *core);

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

    // PackageManagerCore::components() of a mask and side as kept since the
    // tree last changed, null when none is kept; keepComponentList() keeps
    // one.
    const QList<Component *> *componentList(int key) const;
    void keepComponentList(int key, const QList<Component *> &components);

    // Made on first use over the current table, kept until cleared; handed
    // the names of the installed-components record.
    InstallerCalculator *installerCalculator();
    // The same, over the installed components (the first of each name of
    // the installed-components record) whose removal is not requested.
    UninstallerCalculator *uninstallerCalculator();
    // Whether an uninstall calculator is kept.
    bool hasUninstallerCalculator() const { return m_uninstallCalculator != nullptr; }
    void clearInstallerCalculator();
    void clearUninstallerCalculator();
    // Forgets the resolution and the stored check states: the next
    // calculateComponentsToInstall() resolves again.
    void forgetResolution();
    // That, and the calculators.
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

    // The model of the installer's tree or of the updater's list, a child of
    // the core made on first use.
    ComponentModel *model(bool updaterSide);
    // Empties the model of that side, if it is made, so that it no longer
    // shows components that are about to go.
    void emptyModel(bool updaterSide);
    // Deletes both models: they go with the state they show.
    void deleteModels();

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
    // potential gets what everything below position would take.
    quint64 updateUncompressedSize(const SelectionIndex &index, int position, quint64 *potential);

    PackageManagerCore *const m_core;
    // PackageManagerCore::components() by mask and side, kept until the tree
    // changes.
    QHash<int, QList<Component *>> m_componentLists;
    // The result of the last resolution: reused while true.
    bool m_componentsToInstallCalculated = false;
    std::unique_ptr<InstallerCalculator> m_installCalculator;
    std::unique_ptr<UninstallerCalculator> m_uninstallCalculator;
    QHash<Component *, Qt::CheckState> m_storedCheckStates;
    ComponentModel *m_defaultModel = nullptr;
    ComponentModel *m_updaterModel = nullptr;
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
