#include "components/componentstate.h"

#include <QMutex>
#include <QMutexLocker>

#include <memory>
#include <vector>

namespace Vantle {

namespace {

// Entries are made in blocks that never move, and given-back entries are
// handed out again, the last given back first, so that a tree made after
// another one was deleted takes the same few blocks.
const size_t entriesPerBlock = 2048;

struct Table
{
    QMutex mutex;
    std::vector<std::unique_ptr<ComponentState[]>> blocks;
    size_t usedInLastBlock = entriesPerBlock;
    std::vector<ComponentState *> free;
};

Table &table()
{
    // Never destroyed: components may outlive static destruction.
    static Table *instance = new Table;
    return *instance;
}

} // namespace

ComponentState *ComponentState::take()
{
    Table &t = table();
    QMutexLocker locker(&t.mutex);
    ComponentState *state = nullptr;
    if (!t.free.empty()) {
        state = t.free.back();
        t.free.pop_back();
    } else {
        if (t.usedInLastBlock == entriesPerBlock) {
            t.blocks.emplace_back(new ComponentState[entriesPerBlock]);
            t.usedInLastBlock = 0;
        }
        state = &t.blocks.back()[t.usedInLastBlock++];
    }
    *state = ComponentState();
    return state;
}

void ComponentState::giveBack(ComponentState *state)
{
    if (!state) {
        return;
    }
    Table &t = table();
    QMutexLocker locker(&t.mutex);
    t.free.push_back(state);
}

} // namespace Vantle
