/*
 * Checks the warnings that ComponentChecker::checkComponent() returns for contradictory settings
 * of one component. A data table pairs small component trees, written as text specs, with the
 * exact messages expected for one named component. For a row, the test function builds the tree in
 * a fresh fixture, in installer or package manager mode, and hands the checker that component
 * together with the core's component list. The visibility of virtual components is a static
 * setting outside the fixture, so it is put back after each run.
 */
#include "components/component.h"
#include "components/componentchecker.h"
#include "core/packagemanagercore.h"

#include "componentfixture.h"

#include <QtTest>

using Vantle::ComponentChecker;
using Vantle::PackageManagerCore;

class tst_ComponentChecker : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this after each data row too, so no row can pass a changed visibility on to
    // the next.
    void cleanup() { PackageManagerCore::setVirtualComponentsVisible(false); }

    // A spec starts with the component's name and goes on with its settings. A dot makes a child,
    // so P.c turns P into a parent. The name column picks the one component whose messages are
    // compared.
    void checkComponent_data()
    {
        QTest::addColumn<bool>("maintenance");
        QTest::addColumn<QStringList>("specs");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("expected");

        const QStringList plain = {"A", "B"};
        QTest::newRow("nothing to report") << false << plain << "A" << QStringList();
        QTest::newRow("automatic with forced installation")
            << false << QStringList{"A", "X auto=A ForcedInstallation=TRUE"} << "X"
            << QStringList{"Component X specifies \"ForcedInstallation\" property together with \"AutoDependOn\" "
                           "list. This combination of states may not work properly."};
        QTest::newRow("automatic with script default")
            << false << QStringList{"A", "X auto=A Default=SCRIPT"} << "X"
            << QStringList{"Component X specifies script value for \"Default\" property together with "
                           "\"AutoDependOn\" list. This combination of states may not work properly."};
        QTest::newRow("automatic with true default")
            << false << QStringList{"A", "X auto=A Default=True"} << "X"
            << QStringList{"Component X specifies \"Default\" property together with \"AutoDependOn\" list. This "
                           "combination of states may not work properly."};
        QTest::newRow("automatic dependant that others depend on")
            << false << QStringList{"A", "X auto=A", "Y deps=X"} << "X"
            << QStringList{"Other components depend on auto dependent component X. This may not work properly."};
        // The reference A->=1.0 splits at its first dash into the name A and the requirement
        // >=1.0, which version 2.0 meets.
        QTest::newRow("dependency and automatic dependency on one component")
            << false << QStringList{"A version=2.0", "X auto=A deps=A->=1.0"} << "X"
            << QStringList{"Component X specifies both dependency and auto dependency on component A. The "
                           "dependency might be superfluous."};
        QTest::newRow("tristate with true default, installer")
            << false << QStringList{"P Default=true", "P.c"} << "P"
            << QStringList{"Component P specifies \"Default\" property while not being a leaf node. The \"Default\" "
                           "property will get a \"false\" value."};
        // The tree of the row before gives no message here: the warning about a true default on a
        // parent depends on the mode.
        QTest::newRow("tristate with true default, maintenance tool")
            << true << QStringList{"P Default=true", "P.c"} << "P" << QStringList();
        QTest::newRow("tristate with script default")
            << false << QStringList{"P Default=script", "P.c"} << "P"
            << QStringList{"Component P specifies script value for \"Default\" property while not being a leaf "
                           "node. The \"Default\" property will get a \"false\" value."};
        QTest::newRow("not checkable with defaults")
            << false << QStringList{"A uncheckable Default=true"} << "A"
            << QStringList{"Component A specifies \"Default\" property while being not checkable. The \"Default\" "
                           "property will get a \"false\" value."};
        QTest::newRow("not checkable with script default")
            << false << QStringList{"A uncheckable Default=Script"} << "A"
            << QStringList{"Component A specifies script value for \"Default\" property while being not checkable. "
                           "The \"Default\" property will get a \"false\" value."};
        // P breaks several rules at once: it refers to A in both ways, has the child P.c, and Y
        // depends on it. The five messages must come in this order, because the lists are compared
        // item by item.
        QTest::newRow("parent with dependencies, dependees and automatic dependencies")
            << false << QStringList{"A", "P auto=A deps=A", "P.c", "Y deps=P"} << "P"
            << QStringList{
                   "Other components depend on auto dependent component P. This may not work properly.",
                   "Component P specifies both dependency and auto dependency on component A. The dependency "
                   "might be superfluous.",
                   "Component P auto depends on other components while having children components. This will not "
                   "work properly.",
                   "Component P depends on other components while having children components. This will not work "
                   "properly.",
                   "Other components depend on component P which has children components. This will not work "
                   "properly."};
        // Missing names no component of the tree and must add no message of its own; the expected
        // one is about the parent P.
        QTest::newRow("automatic dependency on a parent")
            << false << QStringList{"P", "P.c", "X auto=P,Missing"} << "X"
            << QStringList{"Component X auto depends on component P which has children components. This will not "
                           "work properly."};
        // P.c is virtual and virtual components are hidden here, so P counts as a leaf and the
        // warning of the row above stays away.
        QTest::newRow("only virtual children count as none while hidden")
            << false << QStringList{"P", "P.c virtual", "X auto=P"} << "X" << QStringList();
        // As a reference, my-tool would mean a component "my" with the version requirement "tool".
        QTest::newRow("name with a dash")
            << false << QStringList{"my-tool"} << "my-tool"
            << QStringList{"Component my-tool has a name that contains \"-\". References read the part after the "
                           "first \"-\" as a version requirement, so no dependency can name this component."};
    }

    void checkComponent()
    {
        QFETCH(bool, maintenance);
        QFETCH(QStringList, specs);
        QFETCH(QString, name);

        ComponentFixture fixture(maintenance ? ComponentFixture::PackageManager : ComponentFixture::Installer);
        QVERIFY(fixture.build(specs));
        // The checker needs the other components as well, since some messages are about them, such
        // as Y depending on X.
        const QList<Vantle::Component *> all = fixture[name]->packageManagerCore()->components(
            Vantle::PackageManagerCore::All);
        QTEST(ComponentChecker::checkComponent(fixture[name], all), "expected");
    }

    // A null component must give an empty list rather than be dereferenced.
    void nullComponent() { QVERIFY(ComponentChecker::checkComponent(nullptr, {}).isEmpty()); }
};

QTEST_MAIN(tst_ComponentChecker)

#include "tst_componentchecker.moc"
