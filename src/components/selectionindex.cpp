/*
 * Builds the lookup table of one component tree in a single constructor run. Each component first
 * gets a position through append(); then the names are numbered, and a walk over all positions
 * fills the arrays for parents, children, dependencies, automatic dependencies and replaced names.
 * Name ranks and the reverse dependency lists are derived last, from the finished arrays. Data of
 * varying length lies in flat arrays, each with an array of starts that has one closing entry more
 * than it has owners, so that the end of one range is the start of the next.
 */
#include "components/selectionindex.h"

#include "components/component.h"
#include "core/componentreference.h"
#include "core/componentselection.h"
#include "foundation/logging.h"

#include <algorithm>

namespace Vantle {

SelectionIndex::SelectionIndex(const QList<Component *> &listed, const QList<Component *> &roots,
                               const QList<Component *> &replacements)
{
    m_positions.reserve(listed.size() + replacements.size());
    for (Component *component : listed) {
        const int position = append(component);
        m_flags[size_t(position)] |= Listed;
    }
    for (Component *component : roots) {
        const int position = append(component);
        // Flags are added, not set: append() returns the existing position for a component it
        // already holds, so a listed root ends with 0x1 | 0x2 = 0x3.
        m_flags[size_t(position)] |= Root;
    }
    for (Component *component : replacements) {
        const int position = append(component);
        m_flags[size_t(position)] |= Replacement;
    }
    const int count = size();

    // Names first: the entries below are looked up among them.
    m_nameIds.reserve(size_t(count));
    // Positions with the same name form a chain. For the names a, b, a, the first position of a is
    // 0, the next after 0 is 2, and the next after 2 is -1.
    m_nextOfName.assign(size_t(count), -1);
    for (int position = 0; position < count; ++position) {
        const int id = numberName(m_names[size_t(position)]);
        m_nameIds.push_back(id);
        if (m_firstOfName[size_t(id)] < 0) {
            m_firstOfName[size_t(id)] = position;
        } else {
            // Linking behind the last position so far keeps the chain in table order, which the
            // match lists below inherit.
            m_nextOfName[size_t(m_lastOfName[size_t(id)])] = position;
        }
        m_lastOfName[size_t(id)] = position;
    }

    m_parents.reserve(size_t(count));
    m_visibleChildCounts.reserve(size_t(count));
    m_childStart.reserve(size_t(count) + 1);
    m_dependencyStart.reserve(size_t(count) + 1);
    m_autoStart.reserve(size_t(count) + 1);
    m_replacedStart.reserve(size_t(count) + 1);
    m_autoByScript.assign(size_t(count), 0);
    // Needs every component to have its position already, because a parent, a child or a
    // dependency can stand later in the table than the component that refers to it.
    for (int position = 0; position < count; ++position) {
        const Component *component = m_components.at(position);
        const Component *parent = component->parentComponent();
        m_parents.push_back(parent ? this->position(parent) : -1);

        // The non-virtual children come first among all children.
        m_childStart.push_back(int(m_children.size()));
        const QList<Component *> children = component->allChildComponents();
        const int visibleChildren = component->visibleChildComponents().size();
        int visible = 0;
        for (int i = 0; i < children.size(); ++i) {
            const int child = this->position(children.at(i));
            if (child >= 0) {
                m_children.push_back(child);
                // The index i also counts children outside the table, so it still tells where the
                // non-virtual ones end. With three children, two of them non-virtual and the first
                // outside the table, the count is 1.
                visible += i < visibleChildren ? 1 : 0;
            }
        }
        m_visibleChildCounts.push_back(visible);

        // By name, each once: the order users see must not depend on the
        // per-process hash seed.
        m_dependencyStart.push_back(int(m_dependencyEntries.size()));
        QStringList entries = component->dependencies();
        std::sort(entries.begin(), entries.end());
        entries.erase(std::unique(entries.begin(), entries.end()), entries.end());
        for (const QString &entry : qAsConst(entries)) {
            m_dependencyEntries.push_back(entry);
            // One start per dependency slot, not per position: slots are numbered through the
            // whole table.
            m_matchStart.push_back(int(m_matches.size()));
            const QPair<QString, QString> reference = splitComponentReference(entry);
            // An entry that begins with a dash has no name and matches nothing. A name met only in
            // an automatic dependency or a "Replaces" value has a number but no position, so the
            // loop below ends at once for it as well.
            const int id = reference.first.isEmpty() ? -1 : nameId(reference.first);
            for (int match = id < 0 ? -1 : firstOfName(id); match >= 0; match = nextOfName(match)) {
                // The chain already guarantees the name; what this check can still turn down is
                // the version.
                if (componentMatchesReference(m_components.at(match), reference.first, reference.second)) {
                    m_matches.push_back(match);
                }
            }
        }

        m_autoStart.push_back(int(m_autoDependencies.size()));
        const QStringList autoDependencies = component->autoDependencies();
        if (!autoDependencies.isEmpty()) {
            m_autoPositions.push_back(position);
            m_autoByScript[size_t(position)] =
                autoDependencies.first().compare(QLatin1String("script"), Qt::CaseInsensitive) == 0;
            for (const QString &entry : autoDependencies) {
                m_autoDependencies.push_back(numberName(entry));
            }
        }

        m_replacedStart.push_back(int(m_replaced.size()));
        const QString replaces = component->value(QStringLiteral("Replaces"));
        if (!replaces.isEmpty()) {
            const QStringList names = replaces.split(commaRegExp(), Qt::SkipEmptyParts);
            for (const QString &name : names) {
                m_replaced.push_back(numberName(name));
            }
        }
    }
    // The closing entries: without them the range of the last position, or of the last slot, would
    // have no end.
    m_childStart.push_back(int(m_children.size()));
    m_dependencyStart.push_back(int(m_dependencyEntries.size()));
    m_matchStart.push_back(int(m_matches.size()));
    m_autoStart.push_back(int(m_autoDependencies.size()));
    m_replacedStart.push_back(int(m_replaced.size()));
    // Frees the chain ends, which only the building of the chains needs. As numberName() appends
    // to this vector too, no name may be numbered after this point.
    m_lastOfName = std::vector<int>();

    findNameRanks();
    // Reads the dependency slots and their matches through the accessors, so it has to run after
    // the closing entries are in place.
    findDependants();
}

// Gives component the next free position, or returns the one it has. The arrays filled here grow
// together, so that one position is valid in all of them. The state entry is kept as a pointer:
// state() shows its current content, while the name is a copy.
int SelectionIndex::append(Component *component)
{
    const auto found = m_positions.constFind(component);
    if (found != m_positions.cend()) {
        return found.value();
    }
    const int position = m_components.size();
    m_positions.insert(component, position);
    m_components.append(component);
    m_states.push_back(component->selectionState());
    m_flags.push_back(0);
    m_names.push_back(component->name());
    return position;
}

// Numbers are given without gaps from 0, in the order names are first met. A new name starts with
// no position; the constructor enters one only for names that components of the table bear.
int SelectionIndex::numberName(const QString &name)
{
    const auto found = m_nameIdsByName.constFind(name);
    if (found != m_nameIdsByName.cend()) {
        return found.value();
    }
    const int id = int(m_firstOfName.size());
    m_nameIdsByName.insert(name, id);
    m_firstOfName.push_back(-1);
    m_lastOfName.push_back(-1);
    return id;
}

std::shared_ptr<const SelectionIndex> SelectionIndex::of(const Component *component)
{
    ComponentSelection *selection = component ? ComponentSelection::of(component->packageManagerCore()) : nullptr;
    return selection ? selection->indexListing(component) : nullptr;
}

// Only the first component is asked, so the result holds for the others only if they belong to the
// same tree.
std::shared_ptr<const SelectionIndex> SelectionIndex::of(const QList<Component *> &components)
{
    return components.isEmpty() ? nullptr : of(components.first());
}

// Replacements that are listed nowhere else can match an entry too, and are passed over here.
int SelectionIndex::listedTarget(int slot) const
{
    for (int match : matches(slot)) {
        if (hasFlag(match, Listed)) {
            return match;
        }
    }
    return -1;
}

// Equal names share a rank because names are ranked, not positions. For the components b, a, b,
// the ranks by position are 1, 0, 1.
void SelectionIndex::findNameRanks()
{
    // The names of the tree's components, each once, sorted once.
    std::vector<int> ids;
    for (int id = 0; id < nameCount(); ++id) {
        if (firstOfName(id) >= 0) {
            ids.push_back(id);
        }
    }
    std::sort(ids.begin(), ids.end(), [this](int lhs, int rhs) {
        return m_names[size_t(firstOfName(lhs))] < m_names[size_t(firstOfName(rhs))];
    });
    // Names without a component keep the 0 from here; it is never read, as the loop below goes
    // through positions.
    std::vector<int> rankOfName(size_t(nameCount()), 0);
    for (size_t rank = 0; rank < ids.size(); ++rank) {
        rankOfName[size_t(ids[rank])] = int(rank);
    }
    m_nameRanks.reserve(size_t(size()));
    for (int i = 0; i < size(); ++i) {
        m_nameRanks.push_back(rankOfName[size_t(nameId(i))]);
    }
}

// Turns the dependency matches round in two passes over the same pairs, one to count and one to
// fill. If 1 depends on 0, and 2 on both 0 and 1, the counts become the starts 0, 2, 3, 3 and the
// dependants 1, 2, 2.
void SelectionIndex::findDependants()
{
    // Counted into place by dependency: each dependency's dependants come in
    // table order.
    const int count = size();
    // Calls edge(dependency, dependant) for each pair once, dependants in
    // table order.
    const auto forEachPair = [this, count](auto edge) {
        // Two entries of one dependant can match the same component, such as "a" and "a->1.0".
        // Remembering the last dependant is enough to drop the repeat, since all slots of a
        // dependant are visited in one go.
        std::vector<int> lastDependant(size_t(count), -1);
        for (int dependant = 0; dependant < count; ++dependant) {
            for (int slot = firstDependencySlot(dependant); slot < firstDependencySlot(dependant + 1); ++slot) {
                for (int match : matches(slot)) {
                    if (lastDependant[size_t(match)] != dependant) {
                        lastDependant[size_t(match)] = dependant;
                        edge(match, dependant);
                    }
                }
            }
        }
    };
    m_dependantStart.assign(size_t(count) + 1, 0);
    // Counting one place further on lets the running sum below turn the counts into starts.
    forEachPair([this](int dependency, int) { ++m_dependantStart[size_t(dependency) + 1]; });
    for (int i = 1; i <= count; ++i) {
        m_dependantStart[size_t(i)] += m_dependantStart[size_t(i) - 1];
    }
    m_dependants.resize(size_t(m_dependantStart[size_t(count)]));
    // The next free place for each dependency. A copy, because the starts themselves must stay as
    // they are for dependants().
    std::vector<int> filled(m_dependantStart.begin(), m_dependantStart.end() - 1);
    forEachPair([this, &filled](int dependency, int dependant) {
        m_dependants[size_t(filled[size_t(dependency)]++)] = dependant;
    });
}

} // namespace Vantle
