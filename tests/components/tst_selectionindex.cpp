/*
 * Checks the table that SelectionIndex builds over the components of a core, and the state entries
 * and rules that the selection works with. The index tests build a small tree from short
 * descriptions through ComponentFixture, fetch the shared table with SelectionIndex::of() and
 * compare positions, name numbers, dependency slots and ranges. Positions are plain numbers that
 * belong to one table, and -1 stands for none. When something the table looks up changes, of()
 * gives a new table and the old one keeps its contents. The tests at the end cover the reuse of
 * ComponentState entries and the rules that decide on installing, updating and removing.
 */
#include "components/component.h"
#include "components/componentstate.h"
#include "components/selectionindex.h"
#include "core/componentselection.h"
#include "core/packagemanagercore.h"
#include "core/packagemanagercore_p.h"

#include "componentfixture.h"

#include <QtTest>

using Vantle::Component;
using Vantle::ComponentState;
using Vantle::PackageManagerCore;
using Vantle::SelectionIndex;

namespace {

// Copies the range in its own order, so that it can be compared with a QList and a test also
// notices a wrong order or a repeat.
template<typename T>
QList<T> listOf(const SelectionIndex::Range<T> &range)
{
    return QList<T>(range.begin(), range.end());
}

// The positions must be valid ones of this index, as the component found at each is used without a
// check.
QStringList namesAt(const SelectionIndex &index, const QList<int> &positions)
{
    QStringList names;
    for (int position : positions) {
        names.append(index.at(position)->name());
    }
    return names;
}

} // namespace

class tst_SelectionIndex : public QObject
{
    Q_OBJECT

private slots:
    void positionsFollowTheListsAndCarryTheirFlags()
    {
        ComponentFixture fixture;
        QVERIFY(fixture.build({"A", "A.x", "A.x.y", "B"}));
        // Put into the list of replacements alone and not into the tree, so its place in the table
        // comes from that list and it lacks the Listed flag.
        Component *replacement = new Component(fixture.core.get());
        replacement->setValue(QStringLiteral("Name"), QStringLiteral("R"));
        fixture.core->d_func()->rootDependencyReplacements.append(replacement);
        const std::shared_ptr<const SelectionIndex> index = SelectionIndex::of(fixture["A"]);
        QVERIFY(index);

        // components(AllNoReplacements) first, then what only the
        // replacements list.
        QList<Component *> expected = fixture.core->components(PackageManagerCore::AllNoReplacements);
        expected.append(replacement);
        QCOMPARE(index->components().toList(), expected);
        // Position and component lead back to each other. The second check compares addresses, not
        // values: the table refers to the component's own state entry, so a change made through
        // the component is seen here.
        for (int position = 0; position < index->size(); ++position) {
            QCOMPARE(index->position(index->at(position)), position);
            QCOMPARE(&index->state(position), index->at(position)->selectionState());
        }
        const int a = index->position(fixture["A"]);
        const int y = index->position(fixture["A.x.y"]);
        const int r = index->position(replacement);
        QVERIFY(index->hasFlag(a, SelectionIndex::Listed) && index->hasFlag(a, SelectionIndex::Root));
        // A.x.y is two levels down: it is listed like A, but it is not a root.
        QVERIFY(index->hasFlag(y, SelectionIndex::Listed) && !index->hasFlag(y, SelectionIndex::Root));
        QVERIFY(!index->hasFlag(r, SelectionIndex::Listed) && index->hasFlag(r, SelectionIndex::Replacement));
        QCOMPARE(index->position(nullptr), -1);
        // Belongs to the core but was never put into a list, so it has no position, and of() has
        // no table to give for it.
        Component outside(fixture.core.get());
        QCOMPARE(index->position(&outside), -1);
        QVERIFY(!SelectionIndex::of(&outside));
    }

    void aComponentListedTwiceHasOnePlace()
    {
        // A replaced installed component stays an updater dependency.
        ComponentFixture fixture(ComponentFixture::Updater);
        QVERIFY(fixture.build({"U installed update", "D installed"}));
        fixture.core->d_func()->updaterDependencyReplacements.append(fixture["D"]);
        // The list was changed directly, so the selection has to be told before the table is
        // fetched.
        fixture.core->d_func()->selection->treeChanged();
        const std::shared_ptr<const SelectionIndex> index = SelectionIndex::of(fixture["D"]);
        // D stands in the tree and among the replacements, which could give three places. It gets
        // one that carries both flags.
        QCOMPARE(index->size(), 2);
        const int d = index->position(fixture["D"]);
        QVERIFY(index->hasFlag(d, SelectionIndex::Listed) && index->hasFlag(d, SelectionIndex::Replacement));
        QVERIFY(index->hasFlag(index->position(fixture["U"]), SelectionIndex::Root));
    }

    void namesAreNumberedOnce()
    {
        ComponentFixture fixture;
        QVERIFY(fixture.build({"A auto=X,B Replaces=Old", "B"}));
        // Taken before the second A is added, while the name still stands for one component.
        Component *firstA = fixture["A"];
        Component *second = fixture.add(QStringLiteral("A version=2.0"));
        const std::shared_ptr<const SelectionIndex> index = SelectionIndex::of(second);
        const int first = index->position(firstA);
        const int other = index->position(second);
        QCOMPARE(index->nameId(first), index->nameId(other));
        QCOMPARE(index->nameId(QStringLiteral("A")), index->nameId(first));
        // The chain of a name in table order.
        QCOMPARE(index->firstOfName(index->nameId(first)), qMin(first, other));
        // A chain runs from lower to higher positions and ends with -1. qMin and qMax spare the
        // test from assuming which of the two components comes first in the table.
        QCOMPARE(index->nextOfName(qMin(first, other)), qMax(first, other));
        QCOMPARE(index->nextOfName(qMax(first, other)), -1);
        // Names no component has are numbered too, without positions.
        const int x = index->nameId(QStringLiteral("X"));
        const int old = index->nameId(QStringLiteral("Old"));
        QVERIFY(x >= 0 && old >= 0 && x != old);
        QCOMPARE(index->firstOfName(x), -1);
        // X and Old have numbers because a component mentions them. This name occurs nowhere, so
        // it has none.
        QCOMPARE(index->nameId(QStringLiteral("Nobody")), -1);
        // The order is that of the description, X before B. X is included although no component
        // has that name.
        QCOMPARE(listOf(index->autoDependencies(first)), QList<int>({x, index->nameId(QStringLiteral("B"))}));
        QCOMPARE(listOf(index->replacedNames(first)), QList<int>({old}));
        // Such lists belong to the component, not to the name: the second A shares the number but
        // has no automatic dependencies.
        QVERIFY(index->autoDependencies(other).isEmpty());
        // Ranks order names by their code units; equal names share one.
        QCOMPARE(index->nameRank(first), index->nameRank(other));
        QVERIFY(index->nameRank(first) < index->nameRank(index->position(fixture["B"])));
    }

    void dependenciesFindTheirComponentsOnce()
    {
        ComponentFixture fixture;
        QVERIFY(fixture.build({"A deps=C,B->=2.0,C,Missing", "B version=1.0", "C"}));
        // Fetched before another B is added, so it is surely the one with version 1.0.
        Component *older = fixture["B"];
        Component *newer = fixture.add(QStringLiteral("B version=2.5"));
        // A second component called C that is known only as a replacement. It separates matches(),
        // which includes it, from listedTarget(), which does not return it.
        Component *replacement = new Component(fixture.core.get());
        replacement->setValue(QStringLiteral("Name"), QStringLiteral("C"));
        fixture.core->d_func()->rootDependencyReplacements.append(replacement);
        fixture.core->d_func()->selection->treeChanged();
        const std::shared_ptr<const SelectionIndex> index = SelectionIndex::of(fixture["A"]);
        const int a = index->position(fixture["A"]);

        // Sorted and each once.
        QCOMPARE(index->dependencyCount(a), 3);
        // The entries of a component lie in neighbouring slots. The four written ones, C, B->=2.0,
        // C and Missing, become three: slot, slot + 1 and slot + 2 in sorted order.
        const int slot = index->firstDependencySlot(a);
        QCOMPARE(index->dependencyEntry(slot), QStringLiteral("B->=2.0"));
        QCOMPARE(index->dependencyEntry(slot + 1), QStringLiteral("C"));
        QCOMPARE(index->dependencyEntry(slot + 2), QStringLiteral("Missing"));
        // Every component whose name and version the entry names, in table
        // order; the install calculator takes the first listed one.
        QCOMPARE(listOf(index->matches(slot)), QList<int>({index->position(newer)}));
        QCOMPARE(namesAt(*index, listOf(index->matches(slot + 1))), QStringList({"C", "C"}));
        // Both components called C match the entry, but just the one in the tree can be the listed
        // target.
        QCOMPARE(index->listedTarget(slot + 1), index->position(fixture["C"]));
        QVERIFY(index->matches(slot + 2).isEmpty());
        // An entry that names no component keeps its slot, with an empty range and -1 as the
        // target.
        QCOMPARE(index->listedTarget(slot + 2), -1);

        // Dependants of each, once, in table order.
        QCOMPARE(listOf(index->dependants(index->position(fixture["C"]))), QList<int>({a}));
        QCOMPARE(listOf(index->dependants(index->position(replacement))), QList<int>({a}));
        // Version 1.0 does not satisfy >=2.0, so A does not count as a dependant of the older B
        // although the name fits.
        QVERIFY(index->dependants(index->position(older)).isEmpty());
        QVERIFY(index->dependants(a).isEmpty());
    }

    void childrenComeInTheTreesOrder()
    {
        ComponentFixture fixture;
        // The children are given neither sorted nor with the virtual one last, so the expected
        // order cannot come from the order of adding.
        QVERIFY(fixture.build({"P", "P.b", "P.v virtual", "P.a", "Q"}));
        const std::shared_ptr<const SelectionIndex> index = SelectionIndex::of(fixture["P"]);
        const int p = index->position(fixture["P"]);
        // The non-virtual children sorted, then the virtual ones.
        QCOMPARE(namesAt(*index, listOf(index->children(p))), QStringList({"P.a", "P.b", "P.v"}));
        // Virtual children stand at the end, so the first two entries of the range are the visible
        // ones, P.a and P.b.
        QCOMPARE(index->visibleChildCount(p), 2);
        QCOMPARE(index->parent(index->position(fixture["P.v"])), p);
        QCOMPARE(index->parent(p), -1);
        QVERIFY(index->children(index->position(fixture["Q"])).isEmpty());
    }

    void aChangedTreeGetsANewTable()
    {
        ComponentFixture fixture;
        QVERIFY(fixture.build({"A deps=B", "B", "C"}));
        const std::shared_ptr<const SelectionIndex> first = SelectionIndex::of(fixture["A"]);
        // The table belongs to the whole core: asking through another component gives the same
        // object, and the comparison is one of pointers.
        QCOMPARE(SelectionIndex::of(fixture["C"]), first);
        // Values that change no look-up keep it.
        fixture["A"]->setCheckState(Qt::Checked);
        fixture["A"]->setValue(QStringLiteral("Description"), QStringLiteral("text"));
        QCOMPARE(SelectionIndex::of(fixture["A"]), first);

        fixture["A"]->setValue(QStringLiteral("Dependencies"), QStringLiteral("C"));
        const std::shared_ptr<const SelectionIndex> second = SelectionIndex::of(fixture["A"]);
        // The test still holds the first table, so its memory cannot be reused and a different
        // pointer surely means another table.
        QVERIFY(second != first);
        QCOMPARE(second->dependencyEntry(second->firstDependencySlot(second->position(fixture["A"]))),
                 QStringLiteral("C"));
        // The old one stays whole for whoever still holds it.
        QCOMPARE(first->dependencyEntry(first->firstDependencySlot(first->position(fixture["A"]))),
                 QStringLiteral("B"));

        // A new child changes the tree, so the table is replaced again; the three components and
        // A.n make four.
        fixture["A"]->appendComponent(fixture.add(QStringLiteral("A.n")));
        QVERIFY(SelectionIndex::of(fixture["A"]) != second);
        QCOMPARE(SelectionIndex::of(fixture["A"])->size(), 4);
    }

    void stateEntriesAreFreshAndReused()
    {
        ComponentState *first = ComponentState::take();
        // Values that differ from those of a new entry, so that one reused without being reset
        // would be noticed below.
        first->installed = true;
        first->checkState = Qt::Checked;
        first->uncompressedSize = 7;
        ComponentState *second = ComponentState::take();
        QVERIFY(first != second);
        ComponentState::giveBack(first);
        // The last given back comes first, as it was made.
        ComponentState *third = ComponentState::take();
        // From here on first and third are the same entry. It is given back once more at the end,
        // through third alone.
        QCOMPARE(third, first);
        QVERIFY(!third->installed);
        QCOMPARE(third->checkState, int(Qt::Unchecked));
        QCOMPARE(third->uncompressedSize, quint64(0));
        // Many more never move the ones taken before.
        std::vector<ComponentState *> many;
        // A mark that would be lost if the entry were moved or handed out a second time while 5000
        // others are taken.
        second->flags = 42;
        for (int i = 0; i < 5000; ++i) {
            many.push_back(ComponentState::take());
        }
        QCOMPARE(second->flags, 42);
        for (ComponentState *state : many) {
            ComponentState::giveBack(state);
        }
        ComponentState::giveBack(second);
        ComponentState::giveBack(third);
        // Giving back a null pointer is allowed and does nothing that the test could notice.
        ComponentState::giveBack(nullptr);
    }

    void rules_data()
    {
        QTest::addColumn<bool>("installed");
        QTest::addColumn<int>("checkState");
        QTest::addColumn<bool>("update");
        QTest::addColumn<bool>("updater");
        // due, marked, removal requested
        QTest::addColumn<QList<bool>>("expected");

        // A component that is not installed is due even when unchecked; whether it is to be
        // installed is told by the second answer.
        QTest::newRow("new, unchecked") << false << int(Qt::Unchecked) << false << false
                                        << QList<bool>{true, false, false};
        QTest::newRow("new, checked") << false << int(Qt::Checked) << false << false
                                      << QList<bool>{true, true, false};
        // Partially checked counts like checked: it marks the component for installation.
        QTest::newRow("new, partially checked") << false << int(Qt::PartiallyChecked) << false << false
                                                << QList<bool>{true, true, false};
        QTest::newRow("installed, checked") << true << int(Qt::Checked) << false << false
                                            << QList<bool>{false, true, false};
        // Unchecking something installed asks for its removal, but not in an updater, as the next
        // row shows with the same state.
        QTest::newRow("installed, unchecked") << true << int(Qt::Unchecked) << false << false
                                              << QList<bool>{false, false, true};
        QTest::newRow("installed, unchecked, updater") << true << int(Qt::Unchecked) << false << true
                                                       << QList<bool>{false, false, false};
        QTest::newRow("update checked, updater") << true << int(Qt::Checked) << true << true
                                                 << QList<bool>{true, true, false};
        // An available update that is unchecked is neither due nor marked, and in an updater it
        // does not lead to removal either.
        QTest::newRow("update unchecked, updater") << true << int(Qt::Unchecked) << true << true
                                                   << QList<bool>{false, false, false};
        // In an updater the check alone does not count: without an available update nothing is due
        // or marked, whereas the same state outside an updater is marked.
        QTest::newRow("installed, checked, updater") << true << int(Qt::Checked) << false << true
                                                     << QList<bool>{false, false, false};
    }

    void rules()
    {
        QFETCH(bool, installed);
        QFETCH(int, checkState);
        QFETCH(bool, update);
        QFETCH(bool, updater);
        QFETCH(QList<bool>, expected);
        // A plain local entry is enough, since the rules read nothing but the entry and the
        // updater flag. Fields not set here keep their initial values.
        ComponentState state;
        state.installed = installed;
        state.checkState = checkState;
        state.updateAvailable = update;
        QCOMPARE(Vantle::isDue(state), expected.at(0));
        QCOMPARE(Vantle::isMarkedForInstallation(state, updater), expected.at(1));
        QCOMPARE(Vantle::uninstallationRequested(state, updater), expected.at(2));
    }

    void componentsAnswerByTheRules()
    {
        // Component's own answers are the rules over its entry.
        ComponentFixture fixture(ComponentFixture::PackageManager);
        QVERIFY(fixture.build({"I installed", "U installed update", "N checked", "X auto=I"}));
        // Installed but not checked, which outside an updater is a request for removal. N is not
        // installed, so for it there is nothing to remove.
        QVERIFY(fixture["I"]->uninstallationRequested());
        QVERIFY(!fixture["N"]->uninstallationRequested());
        QVERIFY(fixture["N"]->isSelectedForInstallation());
        QVERIFY(fixture["U"]->updateRequested());
        // The request follows the check state: U asks for its update after being built and no
        // longer does so once unchecked.
        fixture["U"]->setCheckState(Qt::Unchecked);
        QVERIFY(!fixture["U"]->updateRequested());
        QVERIFY(fixture["X"]->selectionState()->hasAutoDependencies);
        QVERIFY(!Vantle::isChangeableByModel(*fixture["X"]->selectionState()));
        // Clearing the value must also clear the flag in the state entry, which makes the
        // component changeable again. Disabling it below takes that away for a second, separate
        // reason.
        fixture["X"]->setValue(QStringLiteral("AutoDependOn"), QString());
        QVERIFY(Vantle::isChangeableByModel(*fixture["X"]->selectionState()));
        fixture["X"]->setEnabled(false);
        QVERIFY(!Vantle::isChangeableByModel(*fixture["X"]->selectionState()));
    }
};

QTEST_MAIN(tst_SelectionIndex)

#include "tst_selectionindex.moc"
