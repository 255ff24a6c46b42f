#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

namespace Vantle {

class Component;
class PackageManagerCore;
struct ComponentState;

// What the selection passes look up about a list of components, worked out
// once for the list instead of once per pass: a position for every
// component, a number for every name, each component's dependencies as
// positions and its automatic dependencies as name numbers. A pass then
// walks plain arrays and marks positions in flat vectors instead of hashing
// names and chasing components for every look-up. Only what the components'
// places, names, versions and dependency values decide is kept here; check
// states, install states, actions and sizes are read where the components
// keep them, in the table of ComponentState entries, by position too.
// Main thread only.
class SelectionIndex
{
    Q_DISABLE_COPY(SelectionIndex)

public:
    // A dependency entry of a component: the position of the first
    // component in list order that it refers to (name and version
    // requirement), -1 when none does, and that component's name number.
    // The entry's text is kept apart (dependencyEntry()): a pass reads it
    // only to report an error, and reads twice as many targets per cache
    // line without it.
    struct Dependency
    {
        int target;
        int targetNameId;
    };

    template<typename T>
    struct Range
    {
        const T *first;
        const T *last;
        const T *begin() const { return first; }
        const T *end() const { return last; }
        bool isEmpty() const { return first == last; }
        int size() const { return int(last - first); }

        // The entries of position in values laid out one position after
        // another, where position's entries start at starts[position].
        static Range slice(const std::vector<T> &values, const std::vector<int> &starts, int position)
        {
            return {values.data() + starts[size_t(position)], values.data() + starts[size_t(position) + 1]};
        }
    };

    // The index of components, made anew only when the list differs from
    // the one last asked for or a component has changed its place in a tree,
    // its name, version or dependency values since.
    static std::shared_ptr<const SelectionIndex> of(const QList<Component *> &components);

    const QList<Component *> &components() const { return m_components; }
    int size() const { return m_components.size(); }
    Component *at(int position) const { return m_components.at(position); }
    // The first position of component, -1 when the list does not hold it.
    int position(const Component *component) const;
    // The same, looked for first from near, onwards: callers that walk
    // components in list order find each a few places after the one before
    // and read the list where they read last instead of the table of
    // positions.
    int position(const Component *component, int near) const;
    // The component's state entry, read and written by the passes.
    ComponentState &state(int position) const { return *m_entries[size_t(position)].state; }
    // True when the list holds a component twice.
    bool hasDuplicates() const { return m_hasDuplicates; }
    // The core every component of the list belongs to; null when they
    // belong to none or to different cores (see sharesCore()).
    PackageManagerCore *core() const { return m_core; }
    // Whether all components of the list belong to core().
    bool sharesCore() const { return m_sharesCore; }

    // A name's number is the position of the first component of that name;
    // -1 for a name no component of the list has.
    int nameId(int position) const { return m_entries[size_t(position)].nameId; }
    int nameId(const QString &name) const { return m_firstByName.value(name, -1); }
    // The component's name when the index was made.
    const QString &name(int position) const { return m_names[size_t(position)]; }

    // The first component in list order that reference (name, optionally
    // "-" and a version requirement) refers to, other than except, as a
    // position; -1 when none.
    int find(const QString &reference, const Component *except = nullptr) const;
    // The last position of the name, -1 when no component has it.
    int lastOfName(const QString &name) const;
    // The place of the position's name among the list's names in code-unit
    // order: equal names share it.
    int nameRank(int position) const;

    // The "Dependencies" entries, sorted and each once.
    Range<Dependency> dependencies(int position) const
    {
        const Entry *entry = &m_entries[size_t(position)];
        return {m_dependencies.data() + entry[0].dependencyStart, m_dependencies.data() + entry[1].dependencyStart};
    }
    // Every dependency entry of the list has a slot number: the entries of
    // the component at position are the slots from firstDependencySlot().
    int firstDependencySlot(int position) const { return m_entries[size_t(position)].dependencyStart; }
    int dependencySlotCount() const { return int(m_dependencies.size()); }
    // The text of the dependency entry in slot.
    const QString &dependencyEntry(int slot) const { return m_dependencyEntries[size_t(slot)]; }
    // The position of the component's parent: -1 for none, -2 for a parent
    // the list does not hold.
    int parentPosition(int position) const { return m_parents[size_t(position)]; }
    // The positions whose parent is position, in list order.
    Range<int> children(int position) const;
    // The "AutoDependOn" entries in their order, with their names' numbers.
    Range<QString> autoDependencyEntries(int position) const;
    Range<int> autoDependencyNameIds(int position) const;
    // Whether the first "AutoDependOn" entry is "script" (in any case): the
    // script decides, and the entries are no names.
    bool autoDependsOnScript(int position) const;
    static bool autoDependsOnScript(const QStringList &entries);
    // The positions whose components have "AutoDependOn" entries, in list
    // order: most have none, and a pass for them need not visit the rest.
    const std::vector<int> &positionsWithAutoDependencies() const { return m_autoPositions; }
    // The names of the "Replaces" value, split as the uninstall side reads
    // them, with their names' numbers.
    Range<QString> replacedEntries(int position) const;
    Range<int> replacedNameIds(int position) const;
    // The components of the list whose "Dependencies" refer to the component
    // at position (its name and a requirement its version meets), each once,
    // by name and then by address.
    Range<int> dependants(int position) const;

private:
    explicit SelectionIndex(const QList<Component *> &components);

    QList<Component *> m_components;
    quint64 m_generation;
    QHash<QString, int> m_firstByName;
    // The first position of every component by its address: a table of
    // positions probed linearly from the address's hash, -1 for an empty
    // slot. A look-up then reads two compact arrays instead of the
    // component.
    std::vector<int> m_slots;
    size_t m_slotMask = 0;
    bool m_hasDuplicates = false;
    PackageManagerCore *m_core = nullptr;
    bool m_sharesCore = true;
    // What a pass reads of the component at a position it reaches through a
    // dependency, side by side: one cache line instead of one per array
    // when thousands of components outgrow the first-level cache. One more
    // entry after the last holds where the last one's dependencies end.
    struct alignas(16) Entry
    {
        ComponentState *state;
        int nameId;
        int dependencyStart;
    };
    std::vector<Entry> m_entries;
    std::vector<int> m_parents;
    std::vector<QString> m_names;
    // The next position with the same name, -1 after the last.
    std::vector<int> m_nextSameName;
    std::vector<Dependency> m_dependencies;
    std::vector<QString> m_dependencyEntries;
    std::vector<int> m_autoStart;
    std::vector<QString> m_autoEntries;
    std::vector<int> m_autoNameIds;
    std::vector<int> m_autoPositions;
    // Ascending; almost always empty.
    std::vector<int> m_scriptAutoPositions;
    std::vector<int> m_replacesStart;
    std::vector<QString> m_replacedEntries;
    std::vector<int> m_replacedNameIds;
    // Built on first use: only the uninstall side asks.
    mutable std::vector<int> m_dependantStart;
    mutable std::vector<int> m_dependants;
    mutable bool m_dependantsBuilt = false;
    mutable std::vector<int> m_nameRanks;
    // Built on first use: only the model, for its parents' states, and the
    // sums of the sizes when one changed ask.
    mutable std::vector<int> m_childStart;
    mutable std::vector<int> m_children;

    void buildDependants() const;
    size_t slotOf(const Component *component) const;
};

} // namespace Vantle
