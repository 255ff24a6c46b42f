#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <QVector>

#include <memory>
#include <vector>

namespace Vantle {

class Component;
struct ComponentState;

// The table of one component tree of a core: each component of the tree once,
// at a position, with what the selection passes look up about it, found once
// per tree: its list flags, its state entry, a number for its name, its parent
// and children, its dependencies as the positions they refer to, and its
// automatic dependencies and replaced names as name numbers. The core makes
// it when a pass first asks after the tree was built or changed (see
// ComponentSelection), and the install and uninstall calculators and the
// component model work in its positions. What the components' check and
// install states are is read from their state entries, by position too.
// Made from the components' public accessors; nothing in it changes once it
// is made. Main thread only.
class SelectionIndex
{
    Q_DISABLE_COPY(SelectionIndex)

public:
    // What the core's lists say of a position.
    enum ListFlag : quint8 {
        // In components(AllNoReplacements): the roots with their descendants,
        // or the updates with the other components of the updater.
        Listed = 0x1,
        // In components(RootComponents): a root, or an update.
        Root = 0x2,
        // In the replacement list.
        Replacement = 0x4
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
    };

    // listed as components(AllNoReplacements) lists the tree, roots as
    // components(RootComponents) and the replacement list. Positions follow
    // listed, then the replacements listed nowhere else; a component given
    // twice has the place of its first mention.
    SelectionIndex(const QList<Component *> &listed, const QList<Component *> &roots,
                   const QList<Component *> &replacements);

    // The index of the tree that component belongs to: its core's table for
    // the tree that lists it. Null for a component of no core or of no tree.
    static std::shared_ptr<const SelectionIndex> of(const Component *component);
    // The same for the first of components; null for an empty list.
    static std::shared_ptr<const SelectionIndex> of(const QList<Component *> &components);

    int size() const { return m_components.size(); }
    const QVector<Component *> &components() const { return m_components; }
    Component *at(int position) const { return m_components.at(position); }
    // -1 for a component the table does not hold.
    int position(const Component *component) const { return m_positions.value(component, -1); }
    ComponentState &state(int position) const { return *m_states[size_t(position)]; }
    bool hasFlag(int position, ListFlag flag) const { return (m_flags[size_t(position)] & flag) != 0; }

    // Every name the table meets, of a component or in an automatic
    // dependency or a "Replaces" value, has a number below nameCount().
    int nameCount() const { return int(m_firstOfName.size()); }
    int nameId(int position) const { return m_nameIds[size_t(position)]; }
    // -1 for a name the table never met.
    int nameId(const QString &name) const { return m_nameIdsByName.value(name, -1); }
    // The component's name when the table was made.
    const QString &name(int position) const { return m_names[size_t(position)]; }
    // The positions of a name in table order: firstOfName() then
    // nextOfName() until -1.
    int firstOfName(int nameId) const { return m_firstOfName[size_t(nameId)]; }
    int nextOfName(int position) const { return m_nextOfName[size_t(position)]; }
    // The place of the position's name among the tree's names in code-unit
    // order: equal names share it.
    int nameRank(int position) const { return m_nameRanks[size_t(position)]; }

    // The "Dependencies" entries of a position, sorted and each once, are the
    // slots from firstDependencySlot() on, dependencyCount() of them.
    int firstDependencySlot(int position) const { return m_dependencyStart[size_t(position)]; }
    int dependencyCount(int position) const
    {
        return m_dependencyStart[size_t(position) + 1] - m_dependencyStart[size_t(position)];
    }
    int dependencySlotCount() const { return m_dependencyStart.back(); }
    const QString &dependencyEntry(int slot) const { return m_dependencyEntries[size_t(slot)]; }
    // The positions whose name and version the entry in slot refers to, in
    // table order.
    Range<int> matches(int slot) const { return slice(m_matches, m_matchStart, slot); }
    // The first of them that is Listed, -1 when none is: what the install
    // calculator finds for the entry.
    int listedTarget(int slot) const;

    // -1 for a root and for a parent outside the table.
    int parent(int position) const { return m_parents[size_t(position)]; }
    // All children in the tree's order (the non-virtual ones, then the
    // virtual ones), the first visibleChildCount() of them non-virtual.
    Range<int> children(int position) const { return slice(m_children, m_childStart, position); }
    int visibleChildCount(int position) const { return m_visibleChildCounts[size_t(position)]; }

    // The "AutoDependOn" entries as name numbers; whether the first entry is
    // "script" (in any case), which makes the script decide.
    Range<int> autoDependencies(int position) const { return slice(m_autoDependencies, m_autoStart, position); }
    bool autoDependsOnScript(int position) const { return m_autoByScript[size_t(position)] != 0; }
    // The positions with "AutoDependOn" entries, in table order.
    const std::vector<int> &positionsWithAutoDependencies() const { return m_autoPositions; }
    // The names of the "Replaces" value as name numbers.
    Range<int> replacedNames(int position) const { return slice(m_replaced, m_replacedStart, position); }

    // The positions whose dependency entries refer to position, each once, in
    // table order.
    Range<int> dependants(int position) const { return slice(m_dependants, m_dependantStart, position); }

private:
    template<typename T>
    static Range<T> slice(const std::vector<T> &values, const std::vector<int> &starts, int at)
    {
        return {values.data() + starts[size_t(at)], values.data() + starts[size_t(at) + 1]};
    }
    int append(Component *component);
    int numberName(const QString &name);
    void findNameRanks();
    void findDependants();

    QVector<Component *> m_components;
    QHash<const Component *, int> m_positions;
    std::vector<ComponentState *> m_states;
    std::vector<quint8> m_flags;
    std::vector<QString> m_names;
    std::vector<int> m_nameIds;
    QHash<QString, int> m_nameIdsByName;
    std::vector<int> m_firstOfName;
    std::vector<int> m_nextOfName;
    std::vector<int> m_lastOfName;
    std::vector<int> m_dependencyStart;
    std::vector<QString> m_dependencyEntries;
    std::vector<int> m_matchStart;
    std::vector<int> m_matches;
    std::vector<int> m_parents;
    std::vector<int> m_childStart;
    std::vector<int> m_children;
    std::vector<int> m_visibleChildCounts;
    std::vector<int> m_autoStart;
    std::vector<int> m_autoDependencies;
    std::vector<char> m_autoByScript;
    std::vector<int> m_autoPositions;
    std::vector<int> m_replacedStart;
    std::vector<int> m_replaced;
    std::vector<int> m_nameRanks;
    std::vector<int> m_dependantStart;
    std::vector<int> m_dependants;
};

} // namespace Vantle
