#include "components/componentstate.h"

#include <QMutex>
#include <QMutexLocker>

#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

namespace Vantle {

namespace {

// Blocks of a fixed size are never moved or freed: an entry stays where it
// is while others are taken, and given-back entries are handed out again,
// the last given back first, so that a tree made after another one was
// deleted uses the same few blocks. A block is aligned to its size, which
// is a power of two: an entry finds its block, and so its sizes, from its
// own address.
const size_t entriesPerBlock = 2048;

struct Block
{
    ComponentState states[entriesPerBlock];
    ComponentSizes sizes[entriesPerBlock];
};

const size_t blockBytes = sizeof(Block);
static_assert((blockBytes & (blockBytes - 1)) == 0, "a block's size must be a power of two");
static_assert(sizeof(ComponentState) == 16, "an entry must stay as small as the passes expect");

struct Table
{
    QMutex mutex;
    std::vector<Block *> blocks;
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
            void *memory = std::aligned_alloc(blockBytes, blockBytes);
            if (!memory) {
                throw std::bad_alloc();
            }
            t.blocks.push_back(new (memory) Block);
            t.usedInLastBlock = 0;
        }
        state = &t.blocks.back()->states[t.usedInLastBlock++];
    }
    *state = ComponentState();
    state->sizes() = ComponentSizes();
    return state;
}

ComponentSizes &ComponentState::sizes() const
{
    Block *block = reinterpret_cast<Block *>(reinterpret_cast<quintptr>(this) & ~quintptr(blockBytes - 1));
    return block->sizes[size_t(this - block->states)];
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
