/*
 * Checks the order, the reasons and the errors that InstallerCalculator works out for a selection
 * of components. A ComponentFixture builds a package manager core from short text specs; the
 * calculator receives that core's component list and a set of installed package names.
 * appendComponentsToInstall() does the work and has to run first, since the ordered list, the
 * error text and the install reasons are read from the calculator afterwards. Dependencies must
 * come before the components that need them, and automatic dependants follow once what they wait
 * for is present.
 */
#include "components/component.h"
#include "components/installercalculator.h"
#include "core/packagemanagercore.h"

#include "componentfixture.h"

#include <QtTest>

using Vantle::Component;
using Vantle::InstallerCalculator;
using Vantle::PackageManagerCore;

namespace {

// These headings must match the calculator's own wording to the letter, because the tests compare
// whole strings.
const QString selectedHeading = QStringLiteral("Selected components without dependencies:");
const QString resolvedHeading = QStringLiteral("Components that have resolved dependencies:");
const QString automaticHeading = QStringLiteral("Components added as automatic dependencies:");

// For "A" this gives "Components added as dependency for 'A':", where the name is the component
// that needs the dependency, not the one that was added.
QString dependentHeading(const QString &name)
{
    return QStringLiteral("Components added as dependency for '%1':").arg(name);
}

} // namespace

class tst_InstallerCalculator : public QObject
{
    Q_OBJECT

private slots:
    // A spec starts with the component name, followed by its properties: deps= lists dependencies,
    // auto= lists what triggers automatic installation, version= sets the version, and installed
    // and update are plain marks. The "order" column is also checked in failing rows, where it
    // holds what had been queued before the error.
    void resolve_data()
    {
        QTest::addColumn<QStringList>("specs");
        QTest::addColumn<QStringList>("selection");
        QTest::addColumn<bool>("resolved");
        QTest::addColumn<QStringList>("order");
        // "Name=heading" for each component whose heading is checked.
        QTest::addColumn<QStringList>("reasons");
        QTest::addColumn<QString>("error");

        // X waits only for I, which is installed, so its condition is met. It is still not added,
        // because nothing was selected.
        QTest::newRow("empty selection adds nothing, automatic ones included")
            << QStringList{"A", "I installed", "X auto=I"} << QStringList{} << true << QStringList{} << QStringList{}
            << QString();
        // B is not queued at all and still reports the selected heading, so that heading is also
        // the answer for a component without a recorded reason.
        QTest::newRow("selected without dependencies")
            << QStringList{"A", "B"} << QStringList{"A"} << true << QStringList{"A"}
            << QStringList{"A=" + selectedHeading, "B=" + selectedHeading} << QString();
        QTest::newRow("resolved and dependent")
            << QStringList{"A deps=B", "B"} << QStringList{"A"} << true << QStringList{"B", "A"}
            << QStringList{"A=" + resolvedHeading, "B=" + dependentHeading("A")} << QString();
        // A is handled first and pulls in B, which pulls in C, giving C, B, A. When B's own turn
        // comes it is already queued, so it is skipped and remains a dependency of A.
        QTest::newRow("a dependency selected later keeps its first heading")
            << QStringList{"A deps=B", "B deps=C", "C"} << QStringList{"A", "B"} << true
            << QStringList{"C", "B", "A"}
            << QStringList{"A=" + resolvedHeading, "B=" + dependentHeading("A"), "C=" + dependentHeading("B")}
            << QString();
        // Selected components without dependencies are queued before those with some. B is
        // therefore in place before A is looked at, and its reason stays the selected heading
        // although A needs it.
        QTest::newRow("a selected dependency without dependencies comes first and stays selected")
            << QStringList{"A deps=B", "B"} << QStringList{"A", "B"} << true << QStringList{"B", "A"}
            << QStringList{"A=" + resolvedHeading, "B=" + selectedHeading} << QString();
        // C is missing from the order because the search stops at the installed B.
        QTest::newRow("installed dependency is neither queued nor descended into")
            << QStringList{"A deps=B", "B installed deps=C", "C"} << QStringList{"A"} << true << QStringList{"A"}
            << QStringList{} << QString();
        QTest::newRow("installed dependency with an update comes first")
            << QStringList{"A deps=B", "B installed update"} << QStringList{"A"} << true << QStringList{"B", "A"}
            << QStringList{"B=" + dependentHeading("A")} << QString();
        // A is installed and has no update, so it is left out of the order itself, but its missing
        // dependency B is still queued.
        QTest::newRow("selected installed component queues only its due dependencies")
            << QStringList{"A installed deps=B", "B"} << QStringList{"A"} << true << QStringList{"B"}
            << QStringList{"B=" + dependentHeading("A")} << QString();
        // The entry "B->=2.0" is the name B, a dash and the requirement >=2.0. Version 1.0 does
        // not meet it, and the message repeats the entry in full. A is not queued, as its
        // dependencies could not be completed.
        QTest::newRow("missing dependency names the whole entry")
            << QStringList{"A deps=B->=2.0", "B version=1.0"} << QStringList{"A"} << false << QStringList{}
            << QStringList{} << QStringLiteral("Cannot find missing dependency 'B->=2.0' for 'A'.");
        QTest::newRow("dependency with a satisfied requirement")
            << QStringList{"A deps=B->=2.0", "B version=2.1"} << QStringList{"A"} << true << QStringList{"B", "A"}
            << QStringList{} << QString();
        // From A the search reaches B and from there A again, while A is still being resolved. The
        // message names A together with the reason for this second visit, as a dependency of B.
        QTest::newRow("two-component cycle")
            << QStringList{"A deps=B", "B deps=A"} << QStringList{"A"} << false << QStringList{} << QStringList{}
            << QStringLiteral("Recursion detected, component 'A' already added with reason: "
                              "'Components added as dependency for 'B':'");
        QTest::newRow("three-component cycle")
            << QStringList{"A deps=B", "B deps=C", "C deps=A"} << QStringList{"A"} << false << QStringList{}
            << QStringList{}
            << QStringLiteral("Recursion detected, component 'A' already added with reason: "
                              "'Components added as dependency for 'C':'");
        // D is reached through B first and queued there. C finds it already queued, which is no
        // cycle, and the reason keeps naming B.
        QTest::newRow("diamond")
            << QStringList{"A deps=B,C", "B deps=D", "C deps=D", "D"} << QStringList{"A"} << true
            << QStringList{"D", "B", "C", "A"} << QStringList{"D=" + dependentHeading("B")} << QString();
        // Without dependencies, a second A counts as a recursion error, and A and B stay in the
        // order. With dependencies, as in the next row, the repeated component is skipped and the
        // call succeeds.
        QTest::newRow("duplicate selection without dependencies")
            << QStringList{"A", "B"} << QStringList{"A", "B", "A"} << false << QStringList{"A", "B"}
            << QStringList{}
            << QStringLiteral("Recursion detected, component 'A' already added with reason: "
                              "'Selected components without dependencies:'");
        QTest::newRow("duplicate selection with dependencies")
            << QStringList{"A deps=B", "B"} << QStringList{"A", "A"} << true << QStringList{"B", "A"}
            << QStringList{} << QString();
        // The entries D,B,C,B are sorted and the repeated B is dropped, giving B, C, D ahead of A.
        QTest::newRow("dependencies are taken by name, each once")
            << QStringList{"A deps=D,B,C,B", "B", "C", "D"} << QStringList{"A"} << true
            << QStringList{"B", "C", "D", "A"} << QStringList{} << QString();
        // The first pass adds X because A is queued. Only then is Y's condition met, so a second
        // pass adds it, with its ordinary dependency Z in front.
        QTest::newRow("automatic dependencies over two passes")
            << QStringList{"A", "X auto=A", "Y auto=X deps=Z", "Z"} << QStringList{"A"} << true
            << QStringList{"A", "X", "Z", "Y"}
            << QStringList{"A=" + selectedHeading, "X=" + automaticHeading, "Y=" + automaticHeading,
                           "Z=" + dependentHeading("Y")}
            << QString();
        QTest::newRow("automatic dependency on an installed package")
            << QStringList{"A", "I installed", "X auto=A,I", "W auto=A,J"} << QStringList{"A"} << true
            << QStringList{"A", "X"} << QStringList{"X=" + automaticHeading} << QString();
        // A was queued before the automatic pass began and stays in the order, although the call
        // as a whole fails.
        QTest::newRow("automatic dependant with a missing dependency fails")
            << QStringList{"A", "X auto=A deps=Q"} << QStringList{"A"} << false << QStringList{"A"}
            << QStringList{} << QStringLiteral("Cannot find missing dependency 'Q' for 'X'.");
    }

    void resolve()
    {
        QFETCH(QStringList, specs);
        QFETCH(QStringList, selection);

        ComponentFixture fixture;
        QVERIFY(fixture.build(specs));
        InstallerCalculator calculator(fixture.core->components(PackageManagerCore::AllNoReplacements),
                                       fixture.core->localInstalledPackageNames());
        QFETCH(QString, error);
        if (!error.isEmpty()) {
            // The expected warning has to be registered before the call that prints it. Qt Test
            // also fails the test if the message does not arrive, so this checks that the error is
            // logged as well as returned.
            QTest::ignoreMessage(QtWarningMsg, qPrintable(error));
        }

        // QTEST compares with the named column of the current row. This call comes first because
        // it fills the results that the next two lines read.
        QTEST(calculator.appendComponentsToInstall(fixture.list(selection)), "resolved");
        QTEST(ComponentFixture::names(calculator.orderedComponentsToInstall()), "order");
        QTEST(calculator.componentsToInstallError(), "error");

        QFETCH(QStringList, reasons);
        for (const QString &reason : qAsConst(reasons)) {
            // The split is at the first equals sign: "A=Selected components..." gives the name "A"
            // and the heading after it.
            const int equals = reason.indexOf(QLatin1Char('='));
            QCOMPARE(calculator.installReason(fixture[reason.left(equals)]), reason.mid(equals + 1));
        }
    }

    void reasonTypes()
    {
        ComponentFixture fixture;
        QVERIFY(fixture.build({"A deps=B", "B"}));
        InstallerCalculator calculator(fixture.core->components(PackageManagerCore::AllNoReplacements),
                                       fixture.core->localInstalledPackageNames());
        QVERIFY(calculator.appendComponentsToInstall(fixture.list({"A"})));
        QCOMPARE(calculator.installReasonType(fixture["A"]), InstallerCalculator::Resolved);
        // A was selected by the user, so no other component is named as the cause; for B the cause
        // is A.
        QCOMPARE(calculator.installReasonReferencedComponent(fixture["A"]), QString());
        QCOMPARE(calculator.installReasonType(fixture["B"]), InstallerCalculator::Dependent);
        QCOMPARE(calculator.installReasonReferencedComponent(fixture["B"]), QStringLiteral("A"));
    }

    void componentsOfOneNameAreTriedInListOrder()
    {
        // A look-up takes the first component of the list that matches, as
        // the core's componentByName() does.
        ComponentFixture fixture;
        QVERIFY(fixture.build({"A deps=B", "C deps=B->=2.0"}));
        Component *first = fixture.add(QStringLiteral("B version=1.0"));
        Component *second = fixture.add(QStringLiteral("B version=2.0"));
        Component *third = fixture.add(QStringLiteral("B version=3.0"));
        const QList<Component *> all = fixture.core->components(PackageManagerCore::AllNoReplacements);
        // The rest of the test rests on this order, so it is verified instead of assumed.
        QVERIFY(all.indexOf(first) < all.indexOf(second) && all.indexOf(second) < all.indexOf(third));

        // The set of installed names is empty, so the result depends on the component list alone.
        // A needs any B and gets version 1.0, the first in the list.
        InstallerCalculator plain(all, QSet<QString>());
        QVERIFY(plain.appendComponentsToInstall(fixture.list({"A"})));
        QCOMPARE(plain.orderedComponentsToInstall(), QList<Component *>({first, fixture["A"]}));
        // A new calculator keeps the first result out of this one. Versions 2.0 and 3.0 both
        // satisfy >=2.0, and the earlier of them in the list is taken, not the newest.
        InstallerCalculator required(all, QSet<QString>());
        QVERIFY(required.appendComponentsToInstall(fixture.list({"C"})));
        QCOMPARE(required.orderedComponentsToInstall(), QList<Component *>({second, fixture["C"]}));
    }

    void selectionIsFoundWhereverItStands()
    {
        // The selection is looked for in list order: components right after
        // the one before, several places on, beyond the places compared at
        // once, at the end of the list, and one met out of order.
        ComponentFixture fixture;
        QStringList specs;
        for (int i = 0; i < 20; ++i) {
            specs.append(QStringLiteral("l%1").arg(i, 2, 10, QLatin1Char('0')));
        }
        for (int i = 0; i < 20; ++i) {
            // Both markers are replaced by the same number, so c03 depends on l03. That keeps the
            // selected components out of the group without dependencies, and their order follows
            // the selection.
            specs.append(QStringLiteral("c%1 deps=l%1").arg(i, 2, 10, QLatin1Char('0')));
        }
        QVERIFY(fixture.build(specs));
        InstallerCalculator calculator(fixture.core->components(PackageManagerCore::AllNoReplacements),
                                       fixture.core->localInstalledPackageNames());
        // The steps between neighbours are 1, 2, 7, 8 and 1 places, and c04 then lies 15 places
        // back. A search that only moved forward would miss it.
        QVERIFY(calculator.appendComponentsToInstall(fixture.list({"c00", "c01", "c03", "c10", "c18", "c19", "c04"})));
        QCOMPARE(ComponentFixture::names(calculator.orderedComponentsToInstall()),
                 QStringList({"l00", "c00", "l01", "c01", "l03", "c03", "l10", "c10", "l18", "c18", "l19", "c19",
                              "l04", "c04"}));
    }

    // Each component depends on the next, from c0000 to c0499, and only the first is selected.
    void longChainResolves()
    {
        // Deep enough to catch an order that is not depth-first, small enough
        // for any stack.
        ComponentFixture fixture;
        QStringList specs;
        QStringList expected;
        const int length = 500;
        for (int i = 0; i < length; ++i) {
            const QString name = QStringLiteral("c%1").arg(i, 4, 10, QLatin1Char('0'));
            specs.append(i + 1 < length ? name + QStringLiteral(" deps=c%1").arg(i + 1, 4, 10, QLatin1Char('0'))
                                        : name);
            // Prepending builds the reverse order: c0499 has no dependency and must come first,
            // while the selected c0000 comes last.
            expected.prepend(name);
        }
        QVERIFY(fixture.build(specs));
        InstallerCalculator calculator(fixture.core->components(PackageManagerCore::AllNoReplacements),
                                       fixture.core->localInstalledPackageNames());
        QVERIFY(calculator.appendComponentsToInstall(fixture.list({"c0000"})));
        QCOMPARE(ComponentFixture::names(calculator.orderedComponentsToInstall()), expected);
    }
};

QTEST_MAIN(tst_InstallerCalculator)

#include "tst_installercalculator.moc"
