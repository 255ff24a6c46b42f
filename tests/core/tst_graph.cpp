/*
 * Checks the dependency ordering and cycle reporting of Graph with small string graphs. Most tests
 * write a graph as a list of nodes with their successors, which a helper turns into a Graph. They
 * then call sort() and look at the order it returns or at hasCycle() and cycle(). Those two report
 * on the latest sort(), so sort() has to run first, and it does so even on a const graph.
 */
#include "core/graph.h"

#include <QtTest>

using Vantle::Graph;

namespace {

using Edges = QList<QPair<QString, QStringList>>;

// Give each node a single entry: addNode() on a known node drops its edges, so a repeated entry
// would lose the earlier successors.
Graph<QString> graphOf(const Edges &edges)
{
    Graph<QString> graph;
    for (const QPair<QString, QStringList> &node : edges) {
        graph.addNode(node.first);
        graph.addEdges(node.first, node.second);
    }
    return graph;
}

} // namespace

// The alias keeps the comma of the pair's template arguments out of the macro, which would take it
// as a separator.
Q_DECLARE_METATYPE(Edges)

class tst_Graph : public QObject
{
    Q_OBJECT

private slots:
    void sortPutsEveryNodeAfterWhatItReaches_data()
    {
        QTest::addColumn<Edges>("edges");
        QTest::addColumn<QStringList>("nodes");

        QTest::newRow("chain") << Edges{{"A", {"B"}}, {"B", {"C"}}, {"C", {}}} << QStringList{"A", "B", "C"};
        QTest::newRow("diamond") << Edges{{"A", {"B", "C"}}, {"B", {"D"}}, {"C", {"D"}}, {"D", {}}}
                                 << QStringList{"A", "B", "C", "D"};
        // X has no entry of its own, yet it must turn up in the result.
        QTest::newRow("successor that is no node") << Edges{{"A", {"X"}}, {"B", {"A"}}} << QStringList{"A", "B", "X"};
        QTest::newRow("unrelated nodes") << Edges{{"A", {}}, {"B", {}}, {"C", {}}} << QStringList{"A", "B", "C"};
        QTest::newRow("empty") << Edges{} << QStringList{};
    }

    void sortPutsEveryNodeAfterWhatItReaches()
    {
        QFETCH(Edges, edges);
        QFETCH(QStringList, nodes);

        const Graph<QString> graph = graphOf(edges);
        const QList<QString> sorted = graph.sort();
        QVERIFY(!graph.hasCycle());

        QStringList sortedNodes = sorted;
        // Several orders can be valid, D B C A or D C B A for the diamond, so membership is
        // compared on a sorted copy.
        sortedNodes.sort();
        QCOMPARE(sortedNodes, nodes);
        for (const QPair<QString, QStringList> &node : edges) {
            for (const QString &successor : node.second) {
                // indexOf() gives -1 for an absent successor, which would pass here; the
                // comparison of the node lists above rules that out.
                QVERIFY2(sorted.indexOf(successor) < sorted.indexOf(node.first),
                         qPrintable(QStringLiteral("%1 before %2 in %3")
                                        .arg(node.first, successor, sorted.join(QLatin1Char(' ')))));
            }
        }
    }

    void chainIsSortedFromItsEnd()
    {
        const Graph<QString> graph = graphOf({{"A", {"B"}}, {"B", {"C"}}, {"C", {"D"}}});
        QCOMPARE(graph.sort(), (QList<QString>{"D", "C", "B", "A"}));
    }

    void edges()
    {
        Graph<QString> graph;
        graph.addEdges("A", {"B", "C"});
        // The second call adds to the first, and the repeated C is kept once.
        graph.addEdges("A", {"C", "D"});
        QStringList successors = graph.edges("A");
        successors.sort();
        QCOMPARE(successors, (QStringList{"B", "C", "D"}));
        QVERIFY(graph.edges("B").isEmpty());
        QVERIFY(graph.edges("missing").isEmpty());

        graph.addNode("A");
        QVERIFY(graph.edges("A").isEmpty());
    }

    void cycleNamesTheClosingPair_data()
    {
        QTest::addColumn<Edges>("edges");
        QTest::addColumn<QStringList>("inCycle");

        QTest::newRow("two nodes") << Edges{{"A", {"B"}}, {"B", {"A"}}} << QStringList{"A", "B"};
        QTest::newRow("self") << Edges{{"A", {"A"}}} << QStringList{"A"};
        QTest::newRow("three nodes beside a chain")
            << Edges{{"A", {"B"}}, {"B", {"C"}}, {"C", {"A"}}, {"X", {"Y"}}, {"Y", {}}} << QStringList{"A", "B", "C"};
    }

    void cycleNamesTheClosingPair()
    {
        QFETCH(Edges, edges);
        QFETCH(QStringList, inCycle);

        const Graph<QString> graph = graphOf(edges);
        graph.sort();
        QVERIFY(graph.hasCycle());
        const QPair<QString, QString> pair = graph.cycle();
        // Which pair is named depends on where the walk starts: for two nodes, from A it is (B,
        // A), from B it is (A, B).
        QVERIFY2(inCycle.contains(pair.first) && inCycle.contains(pair.second),
                 qPrintable(pair.first + QLatin1Char(' ') + pair.second));
        // The first was being entered when the walk met the second again: it
        // points at it.
        QVERIFY(graph.edges(pair.first).contains(pair.second));

        // A second sort starts afresh and finds the cycle again.
        graph.sort();
        QVERIFY(graph.hasCycle());
    }

    void sortAfterNoCycleClearsTheFlag()
    {
        Graph<QString> graph = graphOf({{"A", {"B"}}, {"B", {"A"}}});
        graph.sort();
        QVERIFY(graph.hasCycle());
        // Adding B again drops its edge to A. Only A to B is left, so B comes first.
        graph.addNode("B");
        const QList<QString> sorted = graph.sort();
        QVERIFY(!graph.hasCycle());
        QCOMPARE(sorted, (QList<QString>{"B", "A"}));
    }
};

QTEST_GUILESS_MAIN(tst_Graph)

#include "tst_graph.moc"
