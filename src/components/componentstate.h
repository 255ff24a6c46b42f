#pragma once

#include "components/componentmodelhelper.h"

#include <QtGlobal>
#include <qnamespace.h>

namespace Vantle {

// What the selection decides by for one component: its check state, item
// flags and install action as ComponentModelHelper answers them, its
// installed and update states, whether it has automatic dependencies, and its
// sizes. The entries live in a table of their own (take() and giveBack()),
// never inside the component, so that a pass over a tree of thousands reads
// them side by side; an entry stays where it is for its component's life.
// At 50,000 components (bench_selection, warm caches, medians of three runs)
// entries made one by one with new cost resolution 5.6 ms against 3.0,
// the installer's recalculation 6.2 against 3.5, model filling 12.9
// against 7.5.
// Taking and giving back are thread-safe; an entry is used where its
// component is. The component is the only writer of its entry.
struct ComponentState
{
    int checkState = Qt::Unchecked;
    int flags = 0;
    ComponentModelHelper::InstallAction installAction = ComponentModelHelper::Install;
    bool installed = false;
    bool updateAvailable = false;
    bool hasAutoDependencies = false;
    quint64 uncompressedSize = 0;
    // The size Component::showUncompressedSize() last wrote into
    // "UncompressedSizeSum" and the size role, valid while uncompressedSizeShown
    // holds: nobody else has written either since.
    quint64 shownUncompressedSize = 0;
    // The size the size role shows: the sum, or where nothing of the
    // component is installed or to be, what it would take.
    quint64 shownDisplayedSize = 0;
    bool uncompressedSizeShown = false;

    // A fresh entry.
    static ComponentState *take();
    // Gives back an entry of take(); null does nothing.
    static void giveBack(ComponentState *state);
};

// The selection's rules, each written once over a state entry: Component's
// own methods and every pass over a tree ask these.

inline bool isSelected(const ComponentState &state)
{
    return state.checkState != Qt::Unchecked;
}

inline bool isSelectedForInstallation(const ComponentState &state)
{
    return !state.installed && isSelected(state);
}

inline bool updateRequested(const ComponentState &state)
{
    return state.updateAvailable && isSelected(state);
}

// An installed component left unchecked goes, except in the updater, which
// removes nothing.
inline bool uninstallationRequested(const ComponentState &state, bool updater)
{
    return state.installed && state.checkState == Qt::Unchecked && !updater;
}

// Installing it changes something.
inline bool isDue(const ComponentState &state)
{
    return !state.installed || updateRequested(state);
}

// Whether the selection takes it to install or keep: in the updater the
// requested updates, elsewhere what is checked and not installed, and what
// is installed and stays.
inline bool isMarkedForInstallation(const ComponentState &state, bool updater)
{
    if (updater) {
        return updateRequested(state);
    }
    return isSelectedForInstallation(state) || (state.installed && !uninstallationRequested(state, updater));
}

// Whether a person can change its check state through the model: checkable,
// enabled, and not brought by automatic dependencies.
inline bool isChangeableByModel(const ComponentState &state)
{
    const Qt::ItemFlags flags(state.flags);
    return flags.testFlag(Qt::ItemIsUserCheckable) && flags.testFlag(Qt::ItemIsEnabled) && !state.hasAutoDependencies;
}

// An installed component that stays and that nobody can uncheck: what it
// depends on has to stay too.
inline bool isKeptWhateverChecked(const ComponentState &state)
{
    return state.installed && !isChangeableByModel(state)
        && state.installAction == ComponentModelHelper::KeepInstalled;
}

// An installed component that the selection removes while it shows checked.
inline bool isRemovedButChecked(const ComponentState &state)
{
    return state.installed && state.checkState == Qt::Checked
        && !Qt::ItemFlags(state.flags).testFlag(Qt::ItemIsAutoTristate)
        && state.installAction == ComponentModelHelper::Uninstall;
}

// The action of a component that the selection neither installs nor removes.
inline ComponentModelHelper::InstallAction keptAction(const ComponentState &state)
{
    return state.installed ? ComponentModelHelper::KeepInstalled : ComponentModelHelper::KeepUninstalled;
}

// Whether the component shows size as its size sum already.
inline bool showsUncompressedSize(const ComponentState &state, quint64 size, quint64 displayed)
{
    return state.uncompressedSizeShown && state.shownUncompressedSize == size && state.shownDisplayedSize == displayed;
}

// Whether its own size counts in the sums: it is installed or stays so.
inline bool countsInSize(const ComponentState &state)
{
    return state.installAction == ComponentModelHelper::Install
        || state.installAction == ComponentModelHelper::KeepInstalled;
}

} // namespace Vantle
