#pragma once

#include <QHash>
#include <QList>
#include <QPair>
#include <QSet>

#include <algorithm>

namespace Vantle {

// A directed graph whose nodes point at their successors (for components:
// the names they depend on), sorted so that every node comes after all the
// nodes it can reach. A successor need not be a node of its own: it is part
// of the sorted result all the same.
//
// sort() detects a cycle: hasCycle() then tells, and cycle() names the node
// that was being entered when the cycle closed and the node met again. The
// list sort() returns after a cycle is incomplete and must not be used.
//
// Nodes without a path between them keep the order sort() is given, as far
// as it names them; others have no defined relative order.
template <typename T> class Graph
{
public:
    // The node without successors; a node already present loses its own.
    void addNode(const T &node) { m_graph.insert(node, QSet<T>()); }

    // Adds the node when it is missing. The successors do not become nodes.
    void addEdges(const T &node, const QList<T> &successors)
    {
        QSet<T> &edges = m_graph[node];
        for (const T &successor : successors) {
            edges.insert(successor);
        }
    }

    // Empty for a node that is not in the graph.
    QList<T> edges(const T &node) const { return m_graph.value(node).values(); }

    // preferred: the order to keep between nodes that need none other.
    QList<T> sort(const QList<T> &preferred = QList<T>()) const
    {
        m_cycle = false;
        m_cyclePair = qMakePair(T(), T());

        m_rank.clear();
        for (int i = 0; i < preferred.size(); ++i) {
            if (!m_rank.contains(preferred.at(i))) {
                m_rank.insert(preferred.at(i), i);
            }
        }
        QList<T> sorted;
        QSet<T> visited;
        for (const T &node : preferred) {
            if (m_graph.contains(node)) {
                visit(node, &sorted, &visited);
            }
        }
        for (auto it = m_graph.cbegin(); it != m_graph.cend(); ++it) {
            visit(it.key(), &sorted, &visited);
        }
        return sorted;
    }

    bool hasCycle() const { return m_cycle; }
    QPair<T, T> cycle() const { return m_cyclePair; }

private:
    void visit(const T &node, QList<T> *sorted, QSet<T> *visited) const
    {
        if (m_cycle) {
            return;
        }
        if (visited->contains(node)) {
            // Visited but not yet finished: the walk came back to a node
            // whose successors are still being entered.
            if (!sorted->contains(node)) {
                m_cycle = true;
                m_cyclePair.second = node;
            }
            return;
        }
        visited->insert(node);
        m_cyclePair.first = node;
        QList<T> successors = edges(node);
        std::stable_sort(successors.begin(), successors.end(), [this](const T &left, const T &right) {
            return m_rank.value(left, m_rank.size()) < m_rank.value(right, m_rank.size());
        });
        for (const T &successor : successors) {
            visit(successor, sorted, visited);
        }
        sorted->append(node);
    }

    mutable QHash<T, int> m_rank;
    mutable bool m_cycle = false;
    QHash<T, QSet<T>> m_graph;
    mutable QPair<T, T> m_cyclePair;
};

} // namespace Vantle
