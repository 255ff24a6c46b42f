/*
 * Turns the check states of a component tree into an ordered install list and an uninstall set,
 * and shows that tree as a checkable Qt item model. A check change in the model emits its model
 * state, and a slot connected to that signal makes Selection recalculate with fresh calculators
 * and write install actions to the components. The model then reads the install order and actions
 * back to find which components others need and which must be unchecked. Selection owns both
 * calculators, builds them on first use and drops them before a new calculation, so a pointer to
 * one is valid only until then.
 */
#include "selectionreference.h"

#include "components/component_p.h"
#include "core/packagemanagercore.h"
#include "foundation/logging.h"
#include "metadata/packagesinfo.h"

#include <QDebug>
#include <QMultiMap>
#include <QPersistentModelIndex>

#include <algorithm>

namespace SelectionReference {

using Vantle::ComponentModelHelper;

// Entries keep their version part, as in "name-1.0", and go through splitReference before they are
// compared. Empty parts are dropped, so an empty value gives an empty list.
QStringList dependencies(const Component *component)
{
    return component->value(QStringLiteral("Dependencies")).split(Vantle::commaRegExp(), Qt::SkipEmptyParts);
}

QStringList autoDependencies(const Component *component)
{
    return component->value(QStringLiteral("AutoDependOn")).split(Vantle::commaRegExp(), Qt::SkipEmptyParts);
}

bool isInstalled(const Component *component)
{
    return component->value(QStringLiteral("CurrentState")) == QLatin1String("Installed");
}

// A partially checked parent counts as selected, so it is marked along with the children that are
// checked.
bool isSelected(const Component *component)
{
    return component->checkState() != Qt::Unchecked;
}

// In an updater, an unchecked installed component only means that its update is not wanted, so
// this is false there and nothing is removed on the user's request.
bool uninstallationRequested(const Component *component)
{
    return isInstalled(component) && component->checkState() == Qt::Unchecked
        && !component->packageManagerCore()->isUpdater();
}

bool isSelectedForInstallation(const Component *component)
{
    return !isInstalled(component) && isSelected(component);
}

// Cuts at the first dash only: "a.b-1.2-3" gives "a.b" and "1.2-3", while "a.b" gives "a.b" and an
// empty requirement. A name used in a reference must therefore contain no dash itself.
QPair<QString, QString> splitReference(const QString &reference)
{
    const int dash = reference.indexOf(QLatin1Char('-'));
    if (dash < 0) {
        return qMakePair(reference, QString());
    }
    return qMakePair(reference.left(dash), reference.mid(dash + 1));
}

// The name must match exactly, including case, and an empty name matches nothing. An empty
// requirement accepts whatever version the component has.
bool matchesReference(const Component *component, const QString &name, const QString &requirement)
{
    if (name.isEmpty() || component->name() != name) {
        return false;
    }
    return requirement.isEmpty()
        || PackageManagerCore::versionMatches(component->value(QStringLiteral("Version")), requirement);
}

namespace {

bool nameLessThan(const Component *lhs, const Component *rhs)
{
    return lhs->name() < rhs->name();
}

// A component with automatic dependencies is added and removed by the calculators according to
// what else is present, so a click must not change it.
bool changeableByModel(const Component *component)
{
    return component->isCheckable() && component->isEnabled() && autoDependencies(component).isEmpty();
}

// Derives a parent's state from its direct children. One partially checked child settles the
// result, and so does a mix: with Checked then Unchecked, the loop returns PartiallyChecked at the
// second child. Without children the result is PartiallyChecked too.
Qt::CheckState stateFromChildren(const Component *component)
{
    const int count = component->childCount();
    if (count == 0) {
        return Qt::PartiallyChecked;
    }
    bool anyChecked = false;
    bool anyUnchecked = false;
    for (int i = 0; i < count; ++i) {
        switch (component->childAt(i)->checkState()) {
        case Qt::PartiallyChecked:
            return Qt::PartiallyChecked;
        case Qt::Checked:
            anyChecked = true;
            break;
        case Qt::Unchecked:
            anyUnchecked = true;
            break;
        }
        if (anyChecked && anyUnchecked) {
            return Qt::PartiallyChecked;
        }
    }
    return anyChecked ? Qt::Checked : Qt::Unchecked;
}

// Takes the names from the core's record of installed packages, not from the CurrentState value
// that isInstalled reads.
QSet<QString> installedNames(PackageManagerCore *core)
{
    QSet<QString> names;
    const QHash<QString, XoUpdater::PackageInfo> installed = core->localInstalledPackages();
    for (auto it = installed.cbegin(); it != installed.cend(); ++it) {
        names.insert(it.key());
    }
    return names;
}

} // namespace

// The install calculator.

InstallerCalculator::InstallerCalculator(const QList<Component *> &allComponents, const Selection *selection)
    : m_selection(selection)
    , m_allComponents(allComponents)
{
}

// An installed component with no requested update counts as already satisfied: it is not appended,
// and dependencies on it are not followed.
bool InstallerCalculator::isDue(const Component *component) const
{
    return !isInstalled(component) || m_selection->updateRequested(component);
}

QString InstallerCalculator::installReason(const Component *component) const
{
    const auto it = m_installReasons.constFind(component->name());
    // Components without dependencies are appended without a recorded reason, so a missing entry
    // stands for Selected.
    const InstallReasonType type = it == m_installReasons.cend() ? Selected : it->first;
    switch (type) {
    case Automatic:
        return tr("Components added as automatic dependencies:");
    case Dependent:
        return tr("Components added as dependency for '%1':").arg(it->second);
    case Resolved:
        return tr("Components that have resolved dependencies:");
    case Selected:
        return tr("Selected components without dependencies:");
    }
    return QString();
}

// The first reason wins. A component pulled in as Dependent also reaches the Resolved insert at
// the end of appendComponentToInstall, and that later call must not replace the more precise text.
void InstallerCalculator::insertInstallReason(const Component *component, InstallReasonType type,
                                              const QString &referencedComponent)
{
    if (!m_installReasons.contains(component->name())) {
        m_installReasons.insert(component->name(), qMakePair(type, referencedComponent));
    }
}

// The list holds the install order and the name set serves the lookups, so both must change
// together. A component that is not due is skipped without an error.
void InstallerCalculator::realAppendToInstallComponents(Component *component)
{
    if (isDue(component)) {
        m_orderedComponentsToInstall.append(component);
        m_toInstallNames.insert(component->name());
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

// Returns the first match in the order of m_allComponents, or null when no component has the name
// in a version that fits.
Component *InstallerCalculator::findComponent(const QString &reference) const
{
    if (reference.isEmpty()) {
        return nullptr;
    }
    const QPair<QString, QString> parts = splitReference(reference);
    for (Component *candidate : m_allComponents) {
        if (matchesReference(candidate, parts.first, parts.second)) {
            return candidate;
        }
    }
    return nullptr;
}

// Every entry must be about to be installed or already installed. Entries are compared as whole
// names, with no version part split off.
bool InstallerCalculator::autoDependenciesSatisfied(const Component *component,
                                                    const QSet<QString> &installedNames) const
{
    const QStringList entries = autoDependencies(component);
    // Without this check an empty list would pass the loop below, and every ordinary component
    // would be added as automatic.
    if (entries.isEmpty()) {
        return false;
    }
    for (const QString &entry : entries) {
        if (!m_toInstallNames.contains(entry) && !installedNames.contains(entry)) {
            return false;
        }
    }
    return true;
}

// Appends the components without dependencies first, then the others with their dependencies ahead
// of them, and finally those whose automatic dependencies are now met. Returns false at the first
// error, leaving what was appended up to then in the list.
bool InstallerCalculator::appendComponentsToInstall(const QList<Component *> &components)
{
    if (components.isEmpty()) {
        return true;
    }

    QList<Component *> withDependencies;
    for (Component *component : components) {
        // The name may be here from an earlier call on this calculator or from an earlier entry of
        // the same list. Both are errors, which is why Selection resets the calculator before it
        // calculates again.
        if (m_toInstallNames.contains(component->name())) {
            addError(recursionError(component));
            return false;
        }
        if (dependencies(component).isEmpty()) {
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

    // Taking the first component is possible because an empty list has already returned above.
    const QSet<QString> installed = installedNames(components.first()->packageManagerCore());

    QList<Component *> automatic;
    // Collects one round of automatic components and hands them to a recursive call, which looks
    // for the next round. If X depends automatically on A, and Y on X, then installing A adds X in
    // the first round and Y in the second; a round that finds nothing ends the recursion.
    for (Component *component : qAsConst(m_allComponents)) {
        if (isDue(component) && !m_toInstallNames.contains(component->name())
            && autoDependenciesSatisfied(component, installed)) {
            automatic.append(component);
            insertInstallReason(component, Automatic);
        }
    }
    return automatic.isEmpty() || appendComponentsToInstall(automatic);
}

// Walks the dependencies depth first and appends the component after them, so the resulting order
// can be installed from front to back.
bool InstallerCalculator::appendComponentToInstall(Component *component)
{
    QStringList entries = dependencies(component);
    entries.removeDuplicates();
    // Sorting makes the install order independent of the order in which the entries were written.
    std::sort(entries.begin(), entries.end());

    for (const QString &entry : qAsConst(entries)) {
        Component *dependency = findComponent(entry);
        if (!dependency) {
            addError(tr("Cannot find missing dependency '%1' for '%2'.").arg(entry, component->name()));
            return false;
        }
        // Nothing to do for a dependency that is installed and stays as it is, or that is already
        // ahead in the order.
        if (!isDue(dependency) || m_toInstallNames.contains(dependency->name())) {
            continue;
        }
        // Remembers which dependencies were entered from this component, so a cycle is caught on
        // the second visit. If A needs B and B needs A, the walk goes A, B, A and finds B already
        // visited for A. The reference is used only before the recursive call, as nested calls
        // insert into the same map.
        QSet<Component *> &visited = m_visitedDependencies[component];
        if (visited.contains(dependency)) {
            addError(recursionError(component));
            return false;
        }
        visited.insert(dependency);
        // Recorded before descending, so that the recursion message can name this reason and the
        // nested call cannot record Resolved first.
        insertInstallReason(dependency, Dependent, component->name());
        if (!appendComponentToInstall(dependency)) {
            return false;
        }
    }

    // The component may have been appended while an earlier one was handled. For marked components
    // A and B where A needs B, B is appended during A's turn and must not be appended again in its
    // own.
    if (!m_toInstallNames.contains(component->name())) {
        realAppendToInstallComponents(component);
        insertInstallReason(component, Resolved);
    }
    return true;
}

// The uninstall calculator.

UninstallerCalculator::UninstallerCalculator(const QList<Component *> &installedComponents)
    : m_installedComponents(installedComponents)
{
}

// Finds the components that list this one as a dependency in a version that fits. The set absorbs
// candidates that refer to it in more than one entry, and the sort replaces the set's arbitrary
// order with a fixed one.
QList<Component *> UninstallerCalculator::dependees(const Component *component) const
{
    QSet<Component *> found;
    const QList<Component *> all = component->packageManagerCore()->components(PackageManagerCore::All);
    for (Component *candidate : all) {
        const QStringList entries = dependencies(candidate);
        for (const QString &entry : entries) {
            const QPair<QString, QString> reference = splitReference(entry);
            if (matchesReference(component, reference.first, reference.second)) {
                found.insert(candidate);
            }
        }
    }
    QList<Component *> result = found.values();
    std::sort(result.begin(), result.end(), nameLessThan);
    return result;
}

// Removes a component together with the installed ones that depend on it, directly or through
// others.
void UninstallerCalculator::appendComponentToUninstall(Component *component)
{
    if (!component || !isInstalled(component) || m_componentsToUninstall.contains(component)) {
        return;
    }
    // Inserted before the recursion, so a cycle ends: if A and B need each other, removing B
    // reaches A, and A's dependant B is then found in the set and returns at once.
    m_componentsToUninstall.insert(component);
    const QList<Component *> dependants = dependees(component);
    for (Component *dependant : dependants) {
        appendComponentToUninstall(dependant);
    }
}

// After the requested components and their dependants, this also removes installed components
// whose automatic dependencies are no longer all present. It repeats until a round finds none, and
// it ends because each noted component joins the set and is skipped from then on.
void UninstallerCalculator::appendComponentsToUninstall(const QList<Component *> &components)
{
    for (Component *component : components) {
        appendComponentToUninstall(component);
    }

    // Collects the names that remain after the removal. It must be built after the loop above and
    // afresh in each round, since each removal can take a name away.
    QSet<QString> present;
    for (const Component *component : qAsConst(m_installedComponents)) {
        if (m_componentsToUninstall.contains(const_cast<Component *>(component))) {
            continue;
        }
        present.insert(component->name());
        const QStringList replaces =
            component->value(QStringLiteral("Replaces")).split(Vantle::commaRegExp(), Qt::SkipEmptyParts);
        // A remaining component also stands in for the names it replaces, so an automatic
        // dependency on a replaced name still counts as met.
        for (const QString &replaced : replaces) {
            present.insert(replaced);
        }
    }

    QList<Component *> noted;
    for (Component *component : qAsConst(m_installedComponents)) {
        if (!isInstalled(component) || m_componentsToUninstall.contains(component)) {
            continue;
        }
        const QStringList automatic = autoDependencies(component);
        // A first entry of "script", in any letter case, exempts the component from this check, as
        // does an empty list.
        if (automatic.isEmpty() || automatic.first().compare(QLatin1String("script"), Qt::CaseInsensitive) == 0) {
            continue;
        }
        // One missing name is enough for removal: with "a,b" and only a present, the component is
        // noted.
        const bool allPresent = std::all_of(automatic.cbegin(), automatic.cend(),
                                            [&present](const QString &name) { return present.contains(name); });
        if (!allPresent) {
            noted.append(component);
        }
    }
    if (!noted.isEmpty()) {
        appendComponentsToUninstall(noted);
    }
}

// The core's selection.

Selection::Selection(PackageManagerCore *core)
    : m_core(core)
{
}

// Being listed in updates is not enough; the component must also be checked, fully or partially.
bool Selection::updateRequested(const Component *component) const
{
    return updates.contains(component) && isSelected(component);
}

// Built on first use from the core's current components and then kept until a reset. Building it
// calculates nothing; the caller has to append the components.
InstallerCalculator *Selection::installerCalculator()
{
    if (!m_installer) {
        m_installer = std::make_unique<InstallerCalculator>(m_core->components(PackageManagerCore::AllNoReplacements),
                                                            this);
    }
    return m_installer.get();
}

// Builds the list of installed components in name order, taking the first component found for each
// installed name.
UninstallerCalculator *Selection::uninstallerCalculator()
{
    if (!m_uninstaller) {
        QStringList names = m_core->localInstalledPackages().keys();
        std::sort(names.begin(), names.end());
        const QList<Component *> all = m_core->components(PackageManagerCore::AllNoReplacements);
        QList<Component *> installed;
        for (const QString &name : qAsConst(names)) {
            for (Component *component : all) {
                if (!name.isEmpty() && component->name() == name) {
                    // Components the user has unchecked are left out, so the calculator does not
                    // count their names as present. They reach it through
                    // appendComponentsToUninstall instead.
                    if (!uninstallationRequested(component)) {
                        installed.append(component);
                    }
                    break;
                }
            }
        }
        m_uninstaller = std::make_unique<UninstallerCalculator>(installed);
    }
    return m_uninstaller.get();
}

QList<Component *> Selection::componentsMarkedForInstallation() const
{
    QList<Component *> marked;
    const QList<Component *> candidates =
        m_core->components(PackageManagerCore::RootComponents | PackageManagerCore::Descendants);
    const bool updater = m_core->isUpdater();
    for (Component *component : candidates) {
        // Outside the updater, installed components that stay are marked too. They are not due and
        // so are not appended themselves, but this way a dependency of theirs that is missing gets
        // installed.
        const bool take = updater ? updateRequested(component)
                                  : isSelectedForInstallation(component)
                || (isInstalled(component) && !uninstallationRequested(component));
        if (take) {
            marked.append(component);
        }
    }
    return marked;
}

// Stores for each component its own size plus the sums of its children, and returns that total. A
// parent of 100 to be installed, with one child of 30 kept installed and one of 50 kept
// uninstalled, gives 130. The install actions must be set beforehand.
quint64 Selection::sumSizes(const Component *component)
{
    quint64 size = 0;
    const ComponentModelHelper::InstallAction action = component->installAction();
    if (action == ComponentModelHelper::Install || action == ComponentModelHelper::KeepInstalled) {
        size = component->value(QStringLiteral("UncompressedSize")).toULongLong();
    }
    for (const Component *child : component->d_func()->allChildComponents) {
        size += sumSizes(child);
    }
    sizeSums.insert(component, size);
    return size;
}

// Recomputes everything from the current check states. The order matters: both calculations come
// first, then the actions drawn from them, then the sizes, which depend on the actions.
void Selection::recalculate()
{
    // Calculators accumulate what is appended to them, so a used one would report components added
    // earlier as recursion.
    m_installer.reset();
    m_uninstaller.reset();

    const QList<Component *> marked = componentsMarkedForInstallation();
    // Keeping the result lets calculateComponentsToInstall reuse this calculation when it
    // succeeded and run it again when it failed.
    m_calculated = installerCalculator()->appendComponentsToInstall(marked);
    const QList<Component *> ordered = installerCalculator()->orderedComponentsToInstall();

    const QSet<Component *> markedSet(marked.cbegin(), marked.cend());
    const QList<Component *> all = m_core->components(PackageManagerCore::All);
    QList<Component *> candidates;
    for (Component *component : all) {
        if (uninstallationRequested(component) && !markedSet.contains(component)) {
            candidates.append(component);
        }
    }
    uninstallerCalculator()->appendComponentsToUninstall(candidates);
    const QSet<Component *> removed = uninstallerCalculator()->componentsToUninstall();

    // Each loop from here overwrites the one before: a default for every component, then the
    // removals, then the installations. A checked installed component that loses a dependency
    // starts as KeepInstalled and ends as Uninstall.
    for (Component *component : all) {
        component->setInstallAction(isInstalled(component) ? ComponentModelHelper::KeepInstalled
                                                           : ComponentModelHelper::KeepUninstalled);
    }
    for (Component *component : removed) {
        component->setInstallAction(ComponentModelHelper::Uninstall);
    }
    for (Component *component : ordered) {
        component->setInstallAction(ComponentModelHelper::Install);
    }

    sizeSums.clear();
    const QList<Component *> roots = m_core->components(PackageManagerCore::RootComponents);
    for (const Component *component : roots) {
        sumSizes(component);
    }
}

// Takes a snapshot for restoreCheckState, replacing an earlier one.
void Selection::storeCheckState()
{
    m_stored.clear();
    const QList<Component *> components = m_core->components(PackageManagerCore::AllNoReplacements);
    for (Component *component : components) {
        m_stored.insert(component, component->checkState());
    }
}

// Puts the stored states back and marks the install calculation as outdated, since it may no
// longer fit them. The snapshot is used up, so a second call does nothing.
void Selection::restoreCheckState()
{
    if (m_stored.isEmpty()) {
        return;
    }
    for (auto it = m_stored.cbegin(); it != m_stored.cend(); ++it) {
        it.key()->setCheckState(it.value());
    }
    m_stored.clear();
    m_calculated = false;
}

// Calculates only when there is no valid result, so after a successful recalculate this neither
// runs again nor takes a snapshot of the check states.
bool Selection::calculateComponentsToInstall()
{
    if (!m_calculated) {
        m_installer.reset();
        const QList<Component *> marked = componentsMarkedForInstallation();
        storeCheckState();
        m_calculated = installerCalculator()->appendComponentsToInstall(marked);
    }
    return m_calculated;
}

// Only does work outside the updater, and returns true in both cases. It reads the install order
// to leave out components about to be installed, so the install calculation should come first.
bool Selection::calculateComponentsToUninstall()
{
    if (!m_core->isUpdater()) {
        const QList<Component *> ordered = orderedComponentsToInstall();
        const QSet<Component *> toInstall(ordered.cbegin(), ordered.cend());
        QList<Component *> candidates;
        const QList<Component *> all = m_core->components(PackageManagerCore::All);
        for (Component *component : all) {
            if (uninstallationRequested(component) && !toInstall.contains(component)) {
                candidates.append(component);
            }
        }
        // A fresh calculator is needed because the set of components to uninstall only grows.
        m_uninstaller.reset();
        storeCheckState();
        uninstallerCalculator()->appendComponentsToUninstall(candidates);
    }
    return true;
}

// This and the getters below read the current calculator and start no calculation of their own.
QList<Component *> Selection::orderedComponentsToInstall()
{
    return installerCalculator()->orderedComponentsToInstall();
}

QString Selection::componentsToInstallError()
{
    return installerCalculator()->componentsToInstallError();
}

QString Selection::installReason(Component *component)
{
    return installerCalculator()->installReason(component);
}

QSet<Component *> Selection::componentsToUninstall()
{
    return uninstallerCalculator()->componentsToUninstall();
}

// The component model.

ComponentModel::ComponentModel(int columns, PackageManagerCore *core, Selection *selection)
    : QAbstractItemModel(core)
    , m_core(core)
    , m_selection(selection)
    , m_columns(columns)
{
    // Registering the type under its full name lets signals that carry it be queued or recorded.
    qRegisterMetaType<ModelState>("SelectionReference::ComponentModel::ModelState");
    resetCheckStateSets();
    connect(this, &QAbstractItemModel::modelReset, this, &ComponentModel::slotModelReset);
    // Model and receiver share a thread, so the recalculation runs inside the emit. Code after the
    // emit, and slots connected later, already see the new install order and actions.
    connect(this, QOverload<ModelState>::of(&ComponentModel::checkStateChanged), this,
            [this] { m_selection->recalculate(); });
}

ComponentModel::~ComponentModel() = default;

// All three states get an entry, even if empty, because the two maps are compared as a whole and a
// missing key would differ from an empty set.
void ComponentModel::resetCheckStateSets()
{
    m_initialCheckedState.clear();
    m_initialCheckedState.insert(Qt::Checked, QSet<Component *>());
    m_initialCheckedState.insert(Qt::Unchecked, QSet<Component *>());
    m_initialCheckedState.insert(Qt::PartiallyChecked, QSet<Component *>());
    m_currentCheckedState = m_initialCheckedState;
}

// Applies the state to the components and brings their ancestors up to date, skipping what may not
// change. Returns the indexes whose state really changed, without duplicates, and leaves emitting
// signals to the caller.
QList<QModelIndex> ComponentModel::updateCheckedState(const QSet<Component *> &components, Qt::CheckState state)
{
    QMultiMap<QString, Component *> byName;
    QSet<Component *> added;
    for (Component *component : components) {
        // The walk stops at an ancestor already added, because that one's own ancestors were added
        // with it.
        for (Component *walk = component; walk && !added.contains(walk); walk = walk->parentComponent()) {
            added.insert(walk);
            byName.insert(walk->name(), walk);
        }
    }

    QList<QModelIndex> changed;
    QSet<QModelIndex> changedSet;
    // Goes through the names backwards, so "a.b" comes before "a" and a parent is computed from
    // children that already have their new state.
    for (auto it = byName.cend(); it != byName.cbegin();) {
        --it;
        Component *component = it.value();
        if (!changeableByModel(component)) {
            continue;
        }
        // An installed component that others need stays checked. It can be unchecked once its
        // dependants are gone and updateNeeded has run.
        if (state == Qt::Unchecked && !m_core->isUpdater() && isInstalled(component) && isNeeded(component)) {
            continue;
        }
        // A tristate component ignores the requested state and takes the one its children give.
        const Qt::CheckState newState = component->isTristate() ? stateFromChildren(component) : state;
        if (newState == component->checkState()) {
            continue;
        }
        component->setCheckState(newState);
        // Removed from all sets before being inserted into one, so that a component is in a single
        // state set.
        for (auto set = m_currentCheckedState.begin(); set != m_currentCheckedState.end(); ++set) {
            set->remove(component);
        }
        m_currentCheckedState[newState].insert(component);
        const QModelIndex index = indexFromComponentName(component->name());
        if (index.isValid() && !changedSet.contains(index)) {
            changedSet.insert(index);
            changed.append(index);
        }
    }
    return changed;
}

// Derives the model state, has the selection recalculated through the signal, and then refreshes
// what depends on the result.
void ComponentModel::updateAndEmitModelState()
{
    // The flags can combine: if nothing was checked at the reset and nothing is now, the state is
    // DefaultChecked with AllUnchecked. A model without components gets AllChecked as well.
    m_modelState = m_currentCheckedState == m_initialCheckedState ? DefaultChecked : PartiallyChecked;
    const bool nonePartially = m_currentCheckedState.value(Qt::PartiallyChecked).isEmpty();
    if (nonePartially && m_currentCheckedState.value(Qt::Checked).isEmpty()) {
        m_modelState &= ~ModelState(PartiallyChecked);
        m_modelState |= AllUnchecked;
    }
    if (nonePartially && m_currentCheckedState.value(Qt::Unchecked).isEmpty()) {
        m_modelState &= ~ModelState(PartiallyChecked);
        m_modelState |= AllChecked;
    }
    // Must come before updateNeeded, which reads the install order and actions that the connected
    // recalculation produces.
    emit checkStateChanged(m_modelState);
    updateNeeded();
    // If components were unchecked here, the nested call of this method has already announced the
    // newer state to the views.
    if (uncheckRemovedComponents()) {
        return;
    }
    // Rows are announced even if their own check state is the same, since a change elsewhere can
    // make them needed or free.
    for (int row = 0; row < m_rootComponents.size(); ++row) {
        const QModelIndex rootIndex = index(row, 0);
        emit dataChanged(rootIndex, rootIndex);
        const QList<Component *> descendants = m_rootComponents.at(row)->childItems();
        for (const Component *descendant : descendants) {
            const QModelIndex item = indexFromComponentName(descendant->name());
            if (item.isValid()) {
                emit dataChanged(item, item);
            }
        }
    }
}

// Collects the components that must stay because others depend on them. The search starts from the
// components to install and, outside the updater, from installed ones that stay and that the user
// cannot change.
void ComponentModel::updateNeeded()
{
    m_needed.clear();
    const QHash<QString, QList<Component *>> byName = componentsByName();
    const bool updater = m_core->isUpdater();
    const QList<Component *> toInstall = m_selection->orderedComponentsToInstall();
    QList<const Component *> pending(toInstall.cbegin(), toInstall.cend());
    if (!updater) {
        const QList<Component *> listed = listedComponents();
        for (const Component *component : listed) {
            if (isInstalled(component) && !changeableByModel(component)
                && component->installAction() == ComponentModelHelper::KeepInstalled) {
                pending.append(component);
            }
        }
    }
    while (!pending.isEmpty()) {
        const Component *dependant = pending.takeLast();
        const QList<Component *> found = dependenciesOf(dependant, byName);
        for (const Component *dependency : found) {
            // Skipping known entries also ends the search when dependencies form a cycle.
            if (m_needed.contains(dependency)) {
                continue;
            }
            m_needed.insert(dependency);
            // Only installed dependencies are followed further; one that is to be installed is in
            // the install order and so already a starting point.
            if (!updater && isInstalled(dependency)) {
                pending.append(dependency);
            }
        }
    }
}

QList<Component *> ComponentModel::listedComponents() const
{
    QList<Component *> listed = m_rootComponents;
    if (!m_core->isUpdater()) {
        for (const Component *root : m_rootComponents) {
            listed.append(root->childItems());
        }
    }
    return listed;
}

// Keeps a list per name because several components may share one; dependenciesOf then picks the
// first whose version fits.
QHash<QString, QList<Component *>> ComponentModel::componentsByName() const
{
    QHash<QString, QList<Component *>> byName;
    for (Component *root : m_rootComponents) {
        byName[root->name()].append(root);
        const QList<Component *> descendants = root->childItems();
        for (Component *descendant : descendants) {
            byName[descendant->name()].append(descendant);
        }
    }
    return byName;
}

// Yields at most one component per entry and never the dependant itself. Entries without a match
// are passed over here; reporting them is the install calculator's task.
QList<Component *> ComponentModel::dependenciesOf(const Component *dependant,
                                                  const QHash<QString, QList<Component *>> &byName) const
{
    QList<Component *> found;
    const QStringList entries = dependencies(dependant);
    for (const QString &entry : entries) {
        const QPair<QString, QString> reference = splitReference(entry);
        const QList<Component *> candidates = byName.value(reference.first);
        for (Component *candidate : candidates) {
            if (candidate != dependant && matchesReference(candidate, reference.first, reference.second)) {
                found.append(candidate);
                break;
            }
        }
    }
    return found;
}

// Finds installed components, reached directly or through others, that are unchecked although the
// given ones depend on them. Checking a component must check these again, or they would be removed
// beneath it. Dependencies that are not installed are followed but not returned.
QSet<Component *> ComponentModel::uncheckedInstalledDependencies(const QSet<Component *> &components) const
{
    QSet<Component *> found;
    if (m_core->isUpdater()) {
        return found;
    }
    const QHash<QString, QList<Component *>> byName = componentsByName();
    QSet<const Component *> visited;
    QList<const Component *> pending;
    for (const Component *component : components) {
        visited.insert(component);
        pending.append(component);
    }
    while (!pending.isEmpty()) {
        const QList<Component *> found2 = dependenciesOf(pending.takeLast(), byName);
        for (Component *dependency : found2) {
            if (visited.contains(dependency)) {
                continue;
            }
            visited.insert(dependency);
            pending.append(dependency);
            if (isInstalled(dependency) && dependency->checkState() == Qt::Unchecked) {
                found.insert(dependency);
            }
        }
    }
    return found;
}

// Unchecks installed components that the calculation is going to remove although they are still
// checked, so that the display agrees with the outcome. Returns true if it changed something and
// refreshed the model state.
bool ComponentModel::uncheckRemovedComponents()
{
    if (m_core->isUpdater()) {
        return false;
    }
    QSet<Component *> removed;
    const QList<Component *> listed = listedComponents();
    for (Component *component : listed) {
        // Tristate components are left out because their state follows from their children.
        if (isInstalled(component) && component->checkState() == Qt::Checked && !component->isTristate()
            && component->installAction() == ComponentModelHelper::Uninstall) {
            removed.insert(component);
        }
    }
    if (removed.isEmpty()) {
        return false;
    }
    const QList<QModelIndex> changed = updateCheckedState(removed, Qt::Unchecked);
    // When nothing could be changed, stopping here prevents an endless loop with
    // updateAndEmitModelState, which calls this method again.
    if (changed.isEmpty()) {
        return false;
    }
    emitCheckStateChanged(changed);
    updateAndEmitModelState();
    return true;
}

bool ComponentModel::isNeeded(const Component *component) const
{
    return m_needed.contains(component) && !component->isTristate();
}

// Maps the names of a subtree to column 0 indexes. If a name occurs twice, the component visited
// later replaces the earlier one.
void ComponentModel::collectComponents(Component *component, const QModelIndex &index,
                                       QHash<QString, QModelIndex> &byName) const
{
    byName.insert(component->name(), index);
    const int count = component->childCount();
    for (int row = 0; row < count; ++row) {
        const QModelIndex child = this->index(row, 0, index);
        if (Component *childComponent = componentFromIndex(child)) {
            collectComponents(childComponent, child, byName);
        }
    }
}

// Views listen to dataChanged. The second signal is the overload with an index, not the one with a
// model state that starts the recalculation.
void ComponentModel::emitCheckStateChanged(const QList<QModelIndex> &changed)
{
    for (const QModelIndex &index : changed) {
        emit dataChanged(index, index);
        emit checkStateChanged(index);
    }
}

// The index carries the component pointer, which componentFromIndex casts back, so components must
// outlive the indexes that refer to them.
QModelIndex ComponentModel::index(int row, int column, const QModelIndex &parent) const
{
    if (parent.isValid()) {
        if (row < 0 || row >= rowCount(parent) || column < 0 || column >= columnCount(parent)) {
            return QModelIndex();
        }
        Component *child = componentFromIndex(parent)->childAt(row);
        return child ? createIndex(row, column, child) : QModelIndex();
    }
    if (row >= 0 && row < m_rootComponents.size()) {
        return createIndex(row, column, m_rootComponents.at(row));
    }
    return QModelIndex();
}

// The parent is looked up by name, which gives a column 0 index, or an invalid one if the parent
// is not in the shown tree.
QModelIndex ComponentModel::parent(const QModelIndex &child) const
{
    const Component *component = componentFromIndex(child);
    const Component *parentComponent = component ? component->parentComponent() : nullptr;
    return parentComponent ? indexFromComponentName(parentComponent->name()) : QModelIndex();
}

int ComponentModel::rowCount(const QModelIndex &parent) const
{
    if (parent.isValid()) {
        const Component *component = componentFromIndex(parent);
        // Only column 0 has children, as is usual for Qt tree models.
        return component && parent.column() == 0 ? component->childCount() : 0;
    }
    return m_rootComponents.size();
}

int ComponentModel::columnCount(const QModelIndex &) const
{
    return m_columns;
}

QVariant ComponentModel::data(const QModelIndex &index, int role) const
{
    const Component *component = componentFromIndex(index);
    if (!component) {
        return QVariant();
    }
    if (index.column() == 0 && role == Qt::CheckStateRole) {
        if (component->isCheckable() && autoDependencies(component).isEmpty()) {
            // A needed component is shown as checked even if its own state differs. Components
            // with automatic dependencies fall through to an empty value and so show no check box.
            return int(isNeeded(component) ? Qt::Checked : component->checkState());
        }
        return QVariant();
    }
    return QVariant();
}

bool ComponentModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    Component *component = componentFromIndex(index);
    if (!component || role != Qt::CheckStateRole || index.column() != 0) {
        return false;
    }
    Qt::CheckState state = Qt::CheckState(value.toInt());
    // A request for the partial state acts as a toggle: Checked becomes Unchecked, and the other
    // two become Checked.
    if (state == Qt::PartiallyChecked) {
        state = component->checkState() == Qt::Checked ? Qt::Unchecked : Qt::Checked;
    }
    if (state == Qt::Unchecked && isNeeded(component)) {
        return false;
    }
    // The change covers the child items too; ancestors are added by updateCheckedState.
    const QList<Component *> descendants = component->childItems();
    QSet<Component *> components(descendants.cbegin(), descendants.cend());
    components.insert(component);
    if (state == Qt::Checked) {
        components.unite(uncheckedInstalledDependencies(components));
    }
    emitCheckStateChanged(updateCheckedState(components, state));
    updateAndEmitModelState();
    return true;
}

Qt::ItemFlags ComponentModel::flags(const QModelIndex &index) const
{
    if (!index.isValid()) {
        return Qt::NoItemFlags;
    }
    const Component *component = componentFromIndex(index);
    if (!component) {
        return Qt::ItemIsSelectable | Qt::ItemIsUserCheckable | Qt::ItemIsEnabled;
    }
    // Without the checkable flag, a view offers no way to uncheck a component that others need.
    if (isNeeded(component)) {
        return component->flags() & ~Qt::ItemIsUserCheckable;
    }
    return component->flags();
}

Component *ComponentModel::componentFromIndex(const QModelIndex &index) const
{
    return index.isValid() ? static_cast<Component *>(index.internalPointer()) : nullptr;
}

// Not kept from the last reset: a tree that changed since would leave the
// names at places the components left, and miss the ones that came. Kept
// while the shown tree is the same, component for component in the same
// places, and the name found is still the component's. (A component renamed
// to a name nothing had is found once the tree changes: no step renames.)
QModelIndex ComponentModel::indexFromComponentName(const QString &name) const
{
    QVector<const Component *> shown;
    QList<const Component *> pending;
    // Pushed in reverse because takeLast works from the end, so the components come out in display
    // order.
    for (auto it = m_rootComponents.crbegin(); it != m_rootComponents.crend(); ++it) {
        pending.append(*it);
    }
    while (!pending.isEmpty()) {
        const Component *component = pending.takeLast();
        shown.append(component);
        // The parent is stored too, because order alone does not fix the shape: a with children b
        // and c, and a with child b that has child c, both list a, b, c. Their parents differ at
        // c, which is a in the first case and b in the second.
        shown.append(component->parentComponent());
        for (int row = component->childCount() - 1; row >= 0; --row) {
            pending.append(component->childAt(row));
        }
    }
    const auto found = m_indexByName.constFind(name);
    if (shown != m_shownForNames
        || (found != m_indexByName.cend() && componentFromIndex(found.value())->name() != name)) {
        // Rebuilding goes through index() and collectComponents, which do not look up names, so
        // this method is not entered again meanwhile.
        m_shownForNames = shown;
        m_indexByName.clear();
        for (int row = 0; row < m_rootComponents.size(); ++row) {
            collectComponents(m_rootComponents.at(row), index(row, 0), m_indexByName);
        }
    }
    // An unknown name gives an invalid index, which callers have to check.
    return m_indexByName.value(name);
}

QSet<Component *> ComponentModel::checked() const
{
    return m_currentCheckedState.value(Qt::Checked);
}

QSet<Component *> ComponentModel::partially() const
{
    return m_currentCheckedState.value(Qt::PartiallyChecked);
}

QSet<Component *> ComponentModel::unchecked() const
{
    return m_currentCheckedState.value(Qt::Unchecked);
}

QSet<Component *> ComponentModel::uncheckable() const
{
    return m_uncheckable;
}

ComponentModel::ModelState ComponentModel::checkedState() const
{
    return m_modelState;
}

// Replaces the whole tree. The check state sets are only emptied here; endResetModel emits
// modelReset, and slotModelReset fills them.
void ComponentModel::setRootComponents(QList<Component *> rootComponents)
{
    beginResetModel();
    m_uncheckable.clear();
    m_needed.clear();
    m_rootComponents.clear();
    m_modelState = DefaultChecked;
    resetCheckStateSets();
    const bool showVirtual = m_core->isUpdater() || PackageManagerCore::virtualComponentsVisible();
    for (Component *component : qAsConst(rootComponents)) {
        // Connected before the filter, so a hidden virtual component can appear once its virtual
        // state changes. The unique connection matters because the same components pass here and
        // in slotModelReset repeatedly.
        connect(component, &Component::virtualStateChanged, this, &ComponentModel::onVirtualStateChanged,
                Qt::UniqueConnection);
        if (showVirtual || !component->isVirtual()) {
            m_rootComponents.append(component);
        }
    }
    endResetModel();
}

void ComponentModel::setCheckedState(ModelStateFlag state)
{
    QList<QModelIndex> changed;
    switch (state) {
    // Unchecks what is checked now, then checks what was checked at the last reset. An index
    // changed by both steps is reported once.
    case DefaultChecked: {
        changed = updateCheckedState(m_currentCheckedState.value(Qt::Checked), Qt::Unchecked);
        QSet<QModelIndex> seen(changed.cbegin(), changed.cend());
        const QList<QModelIndex> checkedAgain =
            updateCheckedState(m_initialCheckedState.value(Qt::Checked), Qt::Checked);
        for (const QModelIndex &index : checkedAgain) {
            if (!seen.contains(index)) {
                seen.insert(index);
                changed.append(index);
            }
        }
        break;
    }
    case AllUnchecked:
        changed = updateCheckedState(m_currentCheckedState.value(Qt::Checked), Qt::Unchecked);
        if (m_core->isUpdater()) {
            break;
        }
        // Repeats because each round can free components that were needed. If A, to be installed,
        // needs the installed B, the first round unchecks A and skips B; the refresh finds B no
        // longer needed, the second round unchecks it, and the third changes nothing.
        while (!changed.isEmpty()) {
            emitCheckStateChanged(changed);
            updateAndEmitModelState();
            changed = updateCheckedState(m_currentCheckedState.value(Qt::Checked), Qt::Unchecked);
        }
        return;
    case AllChecked:
        // Partially checked parents need no separate request: they are reached as ancestors of
        // their unchecked children and recomputed.
        changed = updateCheckedState(m_currentCheckedState.value(Qt::Unchecked), Qt::Checked);
        break;
    default:
        return;
    }
    if (changed.isEmpty()) {
        return;
    }
    emitCheckStateChanged(changed);
    updateAndEmitModelState();
}

// Runs on modelReset and takes the components' present check states as the new default.
void ComponentModel::slotModelReset()
{
    QList<Component *> listed = m_rootComponents;
    if (!m_core->isUpdater()) {
        for (const Component *root : qAsConst(m_rootComponents)) {
            listed.append(root->childItems());
        }
    }
    QSet<Component *> checkedComponents;
    for (Component *component : qAsConst(listed)) {
        if (component->checkState() == Qt::Checked) {
            checkedComponents.insert(component);
        }
        connect(component, &Component::virtualStateChanged, this, &ComponentModel::onVirtualStateChanged,
                Qt::UniqueConnection);
    }
    // Applied once more so that tristate ancestors match their children before the initial sets
    // are filled from the components' states below.
    updateCheckedState(checkedComponents, Qt::Checked);
    for (Component *component : qAsConst(listed)) {
        if (!component->isCheckable()) {
            m_uncheckable.insert(component);
        }
        m_initialCheckedState[component->checkState()].insert(component);
    }
    // Both maps start out equal, so the model state reported after a reset includes
    // DefaultChecked.
    m_currentCheckedState = m_initialCheckedState;
    updateAndEmitModelState();
}

// A changed virtual state can add or remove rows, so the tree is set anew. The check states at
// that moment thereby become the default that setCheckedState returns to.
void ComponentModel::onVirtualStateChanged()
{
    setRootComponents(m_core->components(PackageManagerCore::RootComponents));
}

} // namespace SelectionReference
