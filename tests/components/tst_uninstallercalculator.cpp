/*
 * Runs the uninstaller calculator over a table of small component sets and checks which names it
 * ends up collecting. Each row gives the component specs, the names requested for removal and the
 * names expected. The test builds the components, works out which installed ones were not
 * requested, and hands both groups to the calculator. It does this first with component pointers
 * and then with positions in a shared index, and both forms must meet the same expectation.
 */
#include "components/component.h"
#include "components/selectionindex.h"
#include "components/uninstallercalculator.h"
#include "core/packagemanagercore.h"

#include "componentfixture.h"

#include <QtTest>

using Vantle::Component;
using Vantle::PackageManagerCore;
using Vantle::UninstallerCalculator;

class tst_UninstallerCalculator : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this before collect() and runs collect() once per row. Column names and types
    // must match the QFETCH calls there, and expected names are listed in sorted order because the
    // results go through sortedNames().
    void collect_data()
    {
        QTest::addColumn<QStringList>("specs");
        QTest::addColumn<QStringList>("requested");
        QTest::addColumn<QStringList>("expected");

        // X is automatic for N, which is not installed, so X has to be collected even though the
        // request is empty.
        QTest::newRow("nothing requested still sweeps")
            << QStringList{"A installed", "X installed auto=N", "N"} << QStringList{} << QStringList{"X"};
        QTest::newRow("dependees, transitively")
            << QStringList{"A installed", "B installed deps=A", "C installed deps=B", "D installed"}
            << QStringList{"A"} << QStringList{"A", "B", "C"};
        QTest::newRow("nothing depends on it")
            << QStringList{"A installed", "B installed deps=A", "D installed"} << QStringList{"D"}
            << QStringList{"D"};
        // A is at 1.0, which meets B's requirement of at least 1.0 but not C's of at least 2.0, so
        // only B goes with A.
        QTest::newRow("dependees by requirement")
            << QStringList{"A installed version=1.0", "B installed deps=A->=1.0", "C installed deps=A->=2.0"}
            << QStringList{"A"} << QStringList{"A", "B"};
        QTest::newRow("automatic dependant with its dependees")
            << QStringList{"A installed", "X installed auto=A", "Y installed deps=X", "Z installed"}
            << QStringList{"A"} << QStringList{"A", "X", "Y"};
        QTest::newRow("automatic dependant of a collected dependee goes too")
            << QStringList{"A installed", "B installed deps=A", "X installed auto=B"} << QStringList{"A"}
            << QStringList{"A", "B", "X"};
        QTest::newRow("automatic dependant of a collected automatic dependant goes too")
            << QStringList{"A installed", "X installed auto=A", "W installed auto=X"} << QStringList{"A"}
            << QStringList{"A", "W", "X"};
        QTest::newRow("script automatic dependency is exempt")
            << QStringList{"A installed", "X installed auto=Script,A"} << QStringList{"A"} << QStringList{"A"};
        QTest::newRow("a replacement that stays keeps the automatic dependant")
            << QStringList{"A installed", "R installed Replaces=A", "X installed auto=A"} << QStringList{"A"}
            << QStringList{"A"};
        // R depends on A and is collected with it, so no replacement is left to hold X.
        QTest::newRow("a replacement that goes keeps nothing")
            << QStringList{"A installed", "R installed deps=A Replaces=A", "X installed auto=A"}
            << QStringList{"A"} << QStringList{"A", "R", "X"};
        QTest::newRow("two-cycle ends")
            << QStringList{"A installed deps=B", "B installed deps=A"} << QStringList{"A"}
            << QStringList{"A", "B"};
        QTest::newRow("self-dependency ends")
            << QStringList{"A installed deps=A", "B installed"} << QStringList{"A"} << QStringList{"A"};
        QTest::newRow("not installed and null are skipped")
            << QStringList{"A installed", "N deps=A"} << QStringList{"N", "(null)"} << QStringList{};
    }

    void collect()
    {
        QFETCH(QStringList, specs);
        QFETCH(QStringList, requested);

        ComponentFixture fixture(ComponentFixture::PackageManager);
        QVERIFY(fixture.build(specs));
        const QList<Component *> removals = fixture.list(requested);
        // Holds every installed component that was not requested, including those the calculator
        // must still pull in. For A out of A, B, C and D in the transitive row, it starts as B, C
        // and D, and only D remains uncollected.
        QList<Component *> staying;
        const QList<Component *> all = fixture.core->components(PackageManagerCore::All);
        for (Component *component : all) {
            if (component->isInstalled() && !removals.contains(component)) {
                staying.append(component);
            }
        }

        UninstallerCalculator calculator(staying);
        calculator.appendComponentsToUninstall(removals);
        QTEST(ComponentFixture::sortedNames(calculator.componentsToUninstall()), "expected");

        // The same removals given by their places in the index of all
        // components, as the core hands them on.
        if (removals.contains(nullptr)) {
            // A null entry has no place in the index, so such a row is checked with pointers only.
            return;
        }
        // Built over all components, so both position lists below share one numbering.
        const std::shared_ptr<const Vantle::SelectionIndex> index = Vantle::SelectionIndex::of(all);
        std::vector<int> positions;
        for (Component *component : removals) {
            positions.push_back(index->position(component));
            QVERIFY(positions.back() >= 0);
        }
        std::vector<int> stayingPositions;
        for (Component *component : qAsConst(staying)) {
            stayingPositions.push_back(index->position(component));
        }
        UninstallerCalculator byPosition(index, stayingPositions);
        byPosition.appendComponentsToUninstall(positions);
        QTEST(ComponentFixture::sortedNames(byPosition.componentsToUninstall()), "expected");
        // Compares shared pointers, so the calculator must return the very same index object, not
        // an equal copy.
        QCOMPARE(byPosition.index(), index);
    }
};

QTEST_MAIN(tst_UninstallerCalculator)

#include "tst_uninstallercalculator.moc"
