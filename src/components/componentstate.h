#pragma once

#include <QtGlobal>
#include <qnamespace.h>

namespace Vantle {

// What the selection passes read and compare of every component: its check
// state, item flags, install action, installed and update states, and
// beside them its sizes.
// The entries live in blocks of one table instead of inside the components,
// so that a pass over thousands of components reads a few contiguous
// kilobytes instead of one scattered object per component. Every component
// holds one entry for its life (ComponentModelHelper takes and returns it)
// and is the only writer of it; an entry never moves. Taking and returning
// entries is thread-safe, an entry is used where its component is.
// The sizes of a component, read by the recalculation of the shown sizes
// only: kept beside the state entries, not in them, so that the passes over
// the entries read half as many bytes.
struct ComponentSizes
{
    quint64 uncompressedSize = 0;
    // The size Component::updateUncompressedSize() last wrote into
    // "UncompressedSizeSum" and the size role, while nothing else has
    // written either since: most sizes stay from one recalculation to the
    // next.
    quint64 shownUncompressedSize = 0;
};

struct ComponentState
{
    // As ComponentModelHelper::checkState() and flags() answer them.
    int checkState = Qt::Unchecked;
    int flags = 0;
    // As ComponentModelHelper::installAction() answers it, and whether the
    // role table holds it as an InstallAction, as setInstallAction() stores
    // it.
    qint8 installAction = 0;
    bool installActionStored = false;
    bool installed = false;
    bool updateAvailable = false;
    // Whether sizes().shownUncompressedSize is what the component shows.
    bool uncompressedSizeShown = false;
    // The models told of the component's virtual state changes, as the
    // number of a list of them that ComponentModel keeps: 0 for none. A
    // number here instead of a connection per component and model; it
    // fits where the entry had padding.
    quint16 virtualStateModels = 0;

    // The entry's sizes, found from the entry's address: the table keeps
    // them in the same block.
    ComponentSizes &sizes() const;

    // A fresh entry, with fresh sizes.
    static ComponentState *take();
    // Gives back an entry of take(); null does nothing.
    static void giveBack(ComponentState *state);
};

} // namespace Vantle
