#include "components/selectionindex.h"

#include "components/component.h"
#include "components/component_p.h"
#include "core/componentreference.h"
#include "foundation/logging.h"

#include <algorithm>
#include <functional>

namespace Vantle {

namespace {

// The indexes asked for last: a recalculation asks for two or three lists
// (all components, all but the replacements, the installed ones) in turn.
std::vector<std::shared_ptr<const SelectionIndex>> &recentIndexes()
{
    static std::vector<std::shared_ptr<const SelectionIndex>> indexes;
    return indexes;
}

const int keptIndexes = 4;

} // namespace

std::shared_ptr<const SelectionIndex> SelectionIndex::of(const QList<Component *> &components)
{
    auto &recent = recentIndexes();
    const quint64 generation = componentStructureGeneration();
    for (auto it = recent.begin(); it != recent.end(); ++it) {
        // A list handed on from the same source shares its data with the
        // kept one, and the comparison ends at once.
        if ((*it)->m_generation == generation && (*it)->m_components == components) {
            std::shared_ptr<const SelectionIndex> found = *it;
            if (it != recent.begin()) {
                recent.erase(it);
                recent.insert(recent.begin(), found);
            }
            return found;
        }
    }
    // Indexes of an earlier generation are of no use any more.
    recent.erase(std::remove_if(recent.begin(), recent.end(),
                                [generation](const std::shared_ptr<const SelectionIndex> &index) {
                                    return index->m_generation != generation;
                                }),
                 recent.end());
    std::shared_ptr<const SelectionIndex> made(new SelectionIndex(components));
    recent.insert(recent.begin(), made);
    if (recent.size() > size_t(keptIndexes)) {
        recent.pop_back();
    }
    return made;
}

SelectionIndex::SelectionIndex(const QList<Component *> &components)
    : m_components(components)
    , m_generation(componentStructureGeneration())
{
    const size_t count = size_t(components.size());
    m_firstByName.reserve(int(count));
    m_entries.assign(count + 1, Entry{nullptr, -1, 0});
    m_names.reserve(count);
    m_nextSameName.assign(count, -1);
    size_t slotCount = 16;
    while (slotCount < 2 * count) {
        slotCount *= 2;
    }
    m_slots.assign(slotCount, -1);
    m_slotMask = slotCount - 1;
    // The last position of each name so far, while the chains are built.
    std::vector<int> lastSameName(count, -1);
    for (int position = 0; position < int(count); ++position) {
        Component *component = components.at(position);
        const ComponentPrivate *d = component->d_func();
        m_names.push_back(d->name);
        for (size_t slot = slotOf(component);; slot = (slot + 1) & m_slotMask) {
            const int kept = m_slots[slot];
            if (kept < 0) {
                m_slots[slot] = position;
                break;
            }
            if (components.at(kept) == component) {
                break; // listed before: its first place counts
            }
        }
        m_entries[size_t(position)].state = component->selectionState();
        if (position == 0) {
            m_core = d->core;
        } else if (d->core != m_core) {
            m_sharesCore = false;
        }
        const auto first = m_firstByName.constFind(d->name);
        if (first == m_firstByName.cend()) {
            m_firstByName.insert(d->name, position);
            m_entries[size_t(position)].nameId = position;
            lastSameName[size_t(position)] = position;
        } else {
            const int id = first.value();
            // A component listed twice has a name met before; its first
            // place counts, which only the table of positions knows.
            for (int same = id; same >= 0 && !m_hasDuplicates; same = m_nextSameName[size_t(same)]) {
                m_hasDuplicates = components.at(same) == component;
            }
            m_entries[size_t(position)].nameId = id;
            m_nextSameName[size_t(lastSameName[size_t(id)])] = position;
            lastSameName[size_t(id)] = position;
        }
    }

    m_autoStart.reserve(count + 1);
    m_replacesStart.reserve(count + 1);
    m_parents.reserve(count);
    for (Component *component : components) {
        const ComponentPrivate *d = component->d_func();
        m_parents.push_back(d->parent ? position(d->parent) : -1);
        if (m_parents.back() == -1 && d->parent) {
            m_parents.back() = -2;
        }
        m_entries[m_parents.size() - 1].dependencyStart = int(m_dependencies.size());
        // By name, each once: the order users see must not depend on the
        // per-process hash seed.
        QStringList entries = d->dependencies;
        if (entries.size() > 1) {
            std::sort(entries.begin(), entries.end());
            entries.erase(std::unique(entries.begin(), entries.end()), entries.end());
        }
        for (const QString &entry : qAsConst(entries)) {
            const int target = find(entry);
            m_dependencies.push_back({target, target >= 0 ? nameId(target) : -1});
            m_dependencyEntries.push_back(entry);
        }
        m_autoStart.push_back(int(m_autoEntries.size()));
        if (!d->autoDependencies.isEmpty()) {
            m_autoPositions.push_back(int(m_parents.size()) - 1);
            if (autoDependsOnScript(d->autoDependencies)) {
                m_scriptAutoPositions.push_back(m_autoPositions.back());
            }
        }
        for (const QString &entry : d->autoDependencies) {
            m_autoEntries.push_back(entry);
            m_autoNameIds.push_back(nameId(entry));
        }
        m_replacesStart.push_back(int(m_replacedEntries.size()));
        // Most components replace nothing: no split for them.
        const QString replaces = component->value(QStringLiteral("Replaces"));
        if (!replaces.isEmpty()) {
            const QStringList names = replaces.split(commaRegExp(), Qt::SkipEmptyParts);
            for (const QString &name : names) {
                m_replacedEntries.push_back(name);
                m_replacedNameIds.push_back(nameId(name));
            }
        }
    }
    m_entries[count].dependencyStart = int(m_dependencies.size());
    m_autoStart.push_back(int(m_autoEntries.size()));
    m_replacesStart.push_back(int(m_replacedEntries.size()));
    if (!m_sharesCore) {
        m_core = nullptr;
    }
}

size_t SelectionIndex::slotOf(const Component *component) const
{
    // Fibonacci hashing of the address: the top bits of the product spread
    // neighbouring allocations over the table.
    const quint64 hash = quint64(reinterpret_cast<quintptr>(component)) * 0x9E3779B97F4A7C15ull;
    return size_t(hash >> 32) & m_slotMask;
}

int SelectionIndex::position(const Component *component) const
{
    for (size_t slot = slotOf(component);; slot = (slot + 1) & m_slotMask) {
        const int kept = m_slots[slot];
        if (kept < 0 || m_components.at(kept) == component) {
            return kept;
        }
    }
}

int SelectionIndex::position(const Component *component, int near) const
{
    // A component listed once is at its first place wherever it is met.
    if (!m_hasDuplicates && near >= 0) {
        // The next component asked for is mostly a few places on, but how
        // many follows the selection: eight places are compared at once,
        // not walked until the one that matches.
        if (near + 8 <= m_components.size()) {
            // A list of pointers keeps them side by side.
            const Component *const *at = &m_components.at(near);
            unsigned found = 0;
#pragma GCC unroll 8
            for (int i = 0; i < 8; ++i) {
                found |= unsigned(at[i] == component) << i;
            }
            return found ? near + __builtin_ctz(found) : position(component);
        }
        const int end = std::min(near + 8, int(m_components.size()));
        for (int position = near; position < end; ++position) {
            if (m_components.at(position) == component) {
                return position;
            }
        }
    }
    return position(component);
}

int SelectionIndex::find(const QString &reference, const Component *except) const
{
    if (reference.isEmpty()) {
        return -1;
    }
    const QPair<QString, QString> parts = splitComponentReference(reference);
    for (int position = nameId(parts.first); position >= 0; position = m_nextSameName[size_t(position)]) {
        const Component *candidate = m_components.at(position);
        if (candidate != except && componentMatchesReference(candidate, parts.first, parts.second)) {
            return position;
        }
    }
    return -1;
}

int SelectionIndex::lastOfName(const QString &name) const
{
    int last = nameId(name);
    while (last >= 0 && m_nextSameName[size_t(last)] >= 0) {
        last = m_nextSameName[size_t(last)];
    }
    return last;
}

int SelectionIndex::nameRank(int position) const
{
    if (m_nameRanks.empty() && !m_components.isEmpty()) {
        // One position per name, sorted by name once.
        std::vector<int> firsts;
        for (int i = 0; i < m_components.size(); ++i) {
            if (nameId(i) == i) {
                firsts.push_back(i);
            }
        }
        std::sort(firsts.begin(), firsts.end(), [this](int lhs, int rhs) {
            return m_names[size_t(lhs)] < m_names[size_t(rhs)];
        });
        std::vector<int> rankOfName(m_components.size(), 0);
        for (size_t rank = 0; rank < firsts.size(); ++rank) {
            rankOfName[size_t(firsts[rank])] = int(rank);
        }
        m_nameRanks.resize(size_t(m_components.size()));
        for (int i = 0; i < m_components.size(); ++i) {
            m_nameRanks[size_t(i)] = rankOfName[size_t(nameId(i))];
        }
    }
    return m_nameRanks[size_t(position)];
}

SelectionIndex::Range<int> SelectionIndex::children(int position) const
{
    if (m_childStart.empty()) {
        // Counted into place by parent: linear, and each parent's children
        // keep their list order.
        const size_t count = size_t(m_components.size());
        m_childStart.assign(count + 1, 0);
        for (size_t child = 0; child < count; ++child) {
            const int parent = m_parents[child];
            if (parent >= 0) {
                ++m_childStart[size_t(parent) + 1];
            }
        }
        for (size_t i = 1; i <= count; ++i) {
            m_childStart[i] += m_childStart[i - 1];
        }
        m_children.resize(size_t(m_childStart[count]));
        std::vector<int> filled(m_childStart.begin(), m_childStart.end() - 1);
        for (size_t child = 0; child < count; ++child) {
            const int parent = m_parents[child];
            if (parent >= 0) {
                m_children[size_t(filled[size_t(parent)]++)] = int(child);
            }
        }
    }
    return Range<int>::slice(m_children, m_childStart, position);
}

SelectionIndex::Range<QString> SelectionIndex::autoDependencyEntries(int position) const
{
    return Range<QString>::slice(m_autoEntries, m_autoStart, position);
}

SelectionIndex::Range<int> SelectionIndex::autoDependencyNameIds(int position) const
{
    return Range<int>::slice(m_autoNameIds, m_autoStart, position);
}

bool SelectionIndex::autoDependsOnScript(int position) const
{
    return std::binary_search(m_scriptAutoPositions.cbegin(), m_scriptAutoPositions.cend(), position);
}

bool SelectionIndex::autoDependsOnScript(const QStringList &entries)
{
    return !entries.isEmpty() && entries.first().compare(QLatin1String("script"), Qt::CaseInsensitive) == 0;
}

SelectionIndex::Range<QString> SelectionIndex::replacedEntries(int position) const
{
    return Range<QString>::slice(m_replacedEntries, m_replacesStart, position);
}

SelectionIndex::Range<int> SelectionIndex::replacedNameIds(int position) const
{
    return Range<int>::slice(m_replacedNameIds, m_replacesStart, position);
}

SelectionIndex::Range<int> SelectionIndex::dependants(int position) const
{
    if (!m_dependantsBuilt) {
        buildDependants();
    }
    return Range<int>::slice(m_dependants, m_dependantStart, position);
}

void SelectionIndex::buildDependants() const
{
    m_dependantsBuilt = true;
    const size_t count = size_t(m_components.size());
    // (dependency, dependant) for every entry, in any order first.
    std::vector<std::pair<int, int>> edges;
    for (int dependant = 0; dependant < int(count); ++dependant) {
        const QStringList &entries = m_components.at(dependant)->d_func()->dependencies;
        for (const QString &entry : entries) {
            const QPair<QString, QString> reference = splitComponentReference(entry);
            if (reference.first.isEmpty()) {
                continue;
            }
            for (int target = nameId(reference.first); target >= 0; target = m_nextSameName[size_t(target)]) {
                if (componentMatchesReference(m_components.at(target), reference.first, reference.second)) {
                    edges.emplace_back(target, dependant);
                }
            }
        }
    }
    // Each dependency's dependants by name, then by address, each once.
    const auto dependantLess = [this](int lhs, int rhs) {
        const Component *left = m_components.at(lhs);
        const Component *right = m_components.at(rhs);
        const int order = QString::compare(m_names[size_t(lhs)], m_names[size_t(rhs)]);
        return order != 0 ? order < 0 : std::less<const Component *>()(left, right);
    };
    std::sort(edges.begin(), edges.end(), [&](const std::pair<int, int> &lhs, const std::pair<int, int> &rhs) {
        if (lhs.first != rhs.first) {
            return lhs.first < rhs.first;
        }
        return dependantLess(lhs.second, rhs.second);
    });
    m_dependantStart.assign(count + 1, 0);
    m_dependants.clear();
    m_dependants.reserve(edges.size());
    size_t edge = 0;
    for (size_t target = 0; target < count; ++target) {
        m_dependantStart[target] = int(m_dependants.size());
        const Component *previous = nullptr;
        for (; edge < edges.size() && edges[edge].first == int(target); ++edge) {
            const Component *dependant = m_components.at(edges[edge].second);
            // The same component listed twice counts once, as its address.
            if (dependant != previous) {
                m_dependants.push_back(edges[edge].second);
                previous = dependant;
            }
        }
    }
    m_dependantStart[count] = int(m_dependants.size());
}

} // namespace Vantle
