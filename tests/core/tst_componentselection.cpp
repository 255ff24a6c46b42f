/*
 * Exercises how the core turns check states into an install order, install actions, size sums and
 * a removal set, on small component trees that ComponentFixture builds from one-line
 * specifications. A test sets check states, then either asks calculateComponentsToInstall() for an
 * order or calls componentsToInstallNeedsRecalculation(), which works the selection out anew. The
 * results are read back from the core and from the components themselves. The order of calls
 * matters: a successful calculation is kept, and check states changed after it stay unseen by a
 * repeated calculateComponentsToInstall() until the stored result is dropped.
 */
#include "components/component.h"
#include "components/componentmodel.h"
#include "core/packagemanagercore.h"
#include "core/componentselection.h"
#include "core/packagemanagercore_p.h"
#include "foundation/fileutils.h"

#include "../components/componentfixture.h"
#include "../foundation/resourcefixture.h"

#include <QSignalSpy>
#include <QtTest>

using Vantle::Component;
using Vantle::ComponentModel;
using Vantle::ComponentModelHelper;
using Vantle::PackageManagerCore;


// Holds no members: each test makes its own core, so no component state passes from one test to
// the next.
class tst_ComponentSelection : public QObject
{
    Q_OBJECT

private slots:
    void successfulCalculationIsReused()
    {
        ComponentFixture fixture;
        // A specification is a name, then flags such as checked, then key=value pairs; deps=B
        // makes B a dependency of A. C starts unchecked so that checking it later can show whether
        // the order was worked out again.
        QVERIFY(fixture.build({"A checked deps=B", "B", "C"}));
        QSignalSpy about(fixture.core.get(), &PackageManagerCore::aboutCalculateComponentsToInstall);
        QSignalSpy finished(fixture.core.get(), &PackageManagerCore::finishedCalculateComponentsToInstall);

        QVERIFY(fixture.core->calculateComponentsToInstall());
        // B is not checked itself; it is pulled in by A and has to come before it.
        QCOMPARE(ComponentFixture::names(fixture.core->orderedComponentsToInstall()), QStringList({"B", "A"}));
        QCOMPARE(fixture.core->installReason(fixture["B"]),
                 QStringLiteral("Components added as dependency for 'A':"));

        // Not resolved again: C, checked meanwhile, is not in the order.
        fixture["C"]->setCheckState(Qt::Checked);
        QVERIFY(fixture.core->calculateComponentsToInstall());
        QCOMPARE(ComponentFixture::names(fixture.core->orderedComponentsToInstall()), QStringList({"B", "A"}));
        // The reused result is announced like a fresh one, so code that waits for the finished
        // signal gets it on both calls.
        QCOMPARE(about.count(), 2);
        QCOMPARE(finished.count(), 2);

        // Restoring the check states stored by the calculation forgets it.
        fixture.core->restoreCheckState();
        // C was unchecked when the first calculation stored the states, so the check made since
        // then is undone here and has to be repeated below.
        QCOMPARE(fixture["C"]->checkState(), Qt::Unchecked);
        fixture["C"]->setCheckState(Qt::Checked);
        QVERIFY(fixture.core->calculateComponentsToInstall());
        QCOMPARE(ComponentFixture::names(fixture.core->orderedComponentsToInstall()),
                 QStringList({"C", "B", "A"}));
    }

    // A failure must not be kept the way a success is, or repairing the dependency would have no
    // effect.
    void failedCalculationIsRedone()
    {
        ComponentFixture fixture;
        QVERIFY(fixture.build({"A checked deps=M", "B"}));
        QSignalSpy about(fixture.core.get(), &PackageManagerCore::aboutCalculateComponentsToInstall);
        QSignalSpy finished(fixture.core.get(), &PackageManagerCore::finishedCalculateComponentsToInstall);

        const QString error = QStringLiteral("Cannot find missing dependency 'M' for 'A'.");
        // The expectation has to be registered before the call that logs the warning; QTest fails
        // the test if the message never arrives.
        QTest::ignoreMessage(QtWarningMsg, qPrintable(error));
        QVERIFY(!fixture.core->calculateComponentsToInstall());
        QCOMPARE(fixture.core->componentsToInstallError(), error);

        // Replaces the dependency on the missing M by one on B. Nothing is reset by hand before
        // the next calculation, which must notice the change by itself.
        fixture["A"]->setValue(QStringLiteral("Dependencies"), QStringLiteral("B"));
        QVERIFY(fixture.core->calculateComponentsToInstall());
        QCOMPARE(ComponentFixture::names(fixture.core->orderedComponentsToInstall()), QStringList({"B", "A"}));
        // The earlier error text has to go once a calculation succeeds, or callers would report a
        // failure that is over.
        QCOMPARE(fixture.core->componentsToInstallError(), QString());
        QCOMPARE(about.count(), 2);
        QCOMPARE(finished.count(), 2);
    }

    // Each row names one component of the tree that the test builds, together with the action that
    // the recalculation must give it.
    void recalculationSetsInstallActions_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<ComponentModelHelper::InstallAction>("action");

        QTest::newRow("installed and kept") << "K" << ComponentModelHelper::KeepInstalled;
        QTest::newRow("not installed, not selected") << "N" << ComponentModelHelper::KeepUninstalled;
        QTest::newRow("selected") << "I" << ComponentModelHelper::Install;
        QTest::newRow("dependency of a selected one") << "J" << ComponentModelHelper::Install;
        // In a package manager, an installed component that is not checked is a request to remove
        // it.
        QTest::newRow("removal requested") << "U" << ComponentModelHelper::Uninstall;
        QTest::newRow("kept, but depends on a removal") << "D" << ComponentModelHelper::Uninstall;
        QTest::newRow("update of a dependant of a removal: install wins") << "W" << ComponentModelHelper::Install;
        QTest::newRow("installed, updated") << "E" << ComponentModelHelper::Install;
    }

    void recalculationSetsInstallActions()
    {
        QFETCH(QString, name);

        // The whole tree is built again for each row although only one component is looked at,
        // because the actions depend on the other components: J on I, and D and W on U.
        ComponentFixture fixture(ComponentFixture::PackageManager);
        QVERIFY(fixture.build({"K installed checked", "N", "I checked deps=J", "J", "U installed",
                               "D installed checked deps=U", "W installed update deps=U", "E installed update"}));
        fixture.core->componentsToInstallNeedsRecalculation();
        QTEST(fixture[name]->installAction(), "action");
        // D and W follow U into the removal set because both depend on it. W stays in the set even
        // though its own action is Install, so set and action have to be read separately.
        QCOMPARE(ComponentFixture::names(fixture.core->componentsToUninstall()), QStringList({"D", "U", "W"}));
    }

    void recalculationSumsSizes()
    {
        ComponentFixture fixture;
        // Covers a child below a checked parent, a size that is not a number, and a sized
        // component that is not selected.
        QVERIFY(fixture.build({"A checked UncompressedSize=100 CompressedSize=10",
                               "A.x checked UncompressedSize=50 CompressedSize=5", "B checked UncompressedSize=abc",
                               "C UncompressedSize=1000"}));
        fixture.core->componentsToInstallNeedsRecalculation();
        // The size sums the model shows come with the recalculation.
        QCOMPARE(fixture["A"]->value(QStringLiteral("UncompressedSizeSum")), QStringLiteral("150"));
        // 100 for A and 50 for A.x; the text abc of B counts as 0, and the 1000 of the unchecked C
        // is left out. The temporary space adds the compressed sizes in the same way, 10 + 5 = 15.
        QCOMPARE(fixture.core->requiredDiskSpace(), quint64(150));
        QCOMPARE(fixture.core->requiredTemporaryDiskSpace(), quint64(15));
        QCOMPARE(fixture.core->size(fixture["B"], QStringLiteral("UncompressedSize")), qint64(0));

        // Only what is marked Install counts, even when it is in the order.
        fixture["A"]->setInstallAction(ComponentModelHelper::KeepInstalled);
        // No recalculation runs after the action of A changes, so both sizes must look at the
        // actions when they are asked. Without A, only the 50 of A.x remains.
        QCOMPARE(fixture.core->size(fixture["A"], QStringLiteral("UncompressedSize")), qint64(0));
        QCOMPARE(fixture.core->requiredDiskSpace(), quint64(50));
    }

    void recalculationSumsSizesThroughTheTree()
    {
        ComponentFixture fixture;
        QVERIFY(fixture.build({"A UncompressedSize=100", "A.x checked UncompressedSize=50",
                               "A.x.y checked UncompressedSize=25", "A.x.z UncompressedSize=7",
                               "A.w checked UncompressedSize=10", "B UncompressedSize=1000",
                               "B.v checked UncompressedSize=3"}));
        // Fixes the positions in the lists that sums() returns, so the first number is the sum of
        // A and the last that of B.v.
        const QStringList names = {"A", "A.x", "A.x.y", "A.x.z", "A.w", "B", "B.v"};
        QStringList written;
        for (const QString &name : names) {
            // The name is captured by value, so each handler logs its own component after the loop
            // variable is gone. Other keys are ignored, because only writes of the sum are
            // counted.
            connect(fixture[name], &Component::valueChanged, this, [&written, name](const QString &key) {
                if (key == QLatin1String("UncompressedSizeSum")) {
                    written.append(name);
                }
            });
        }
        const auto sums = [&] {
            QStringList result;
            for (const QString &name : names) {
                result.append(fixture[name]->value(QStringLiteral("UncompressedSizeSum")));
            }
            return result;
        };

        // Every sum, children before their parent, each tree after the one
        // before it.
        fixture.core->componentsToInstallNeedsRecalculation();
        // A.x has 50 + 25 = 75 and A has 75 + 10 = 85: the 100 of A itself is not in its sum
        // because A is not checked in the specification. The unchecked A.x.z gives 0, and B has
        // only the 3 of B.v.
        QCOMPARE(sums(), QStringList({"85", "75", "25", "0", "10", "3", "3"}));
        QCOMPARE(written, QStringList({"A.w", "A.x.y", "A.x.z", "A.x", "A", "B.v", "B"}));
        QCOMPARE(fixture["A.x"]->data(ComponentModelHelper::UncompressedSizeRole).toString(),
                 Vantle::humanReadableSize(75, 2));

        // Only the sums that change are written again.
        written.clear();
        // The 7 of A.x.z travels up the tree, making 82 for A.x and 92 for A, while B falls to 0
        // with B.v. A.x.y and A.w keep 25 and 10 and so must not be written.
        fixture["A.x.z"]->setCheckState(Qt::Checked);
        fixture["B.v"]->setCheckState(Qt::Unchecked);
        fixture.core->componentsToInstallNeedsRecalculation();
        QCOMPARE(sums(), QStringList({"92", "82", "25", "7", "10", "0", "0"}));
        QCOMPARE(written, QStringList({"A.x.z", "A.x", "A", "B.v", "B"}));
        written.clear();
        // With nothing changed in between, a recalculation must not report a single sum.
        fixture.core->componentsToInstallNeedsRecalculation();
        QCOMPARE(written, QStringList());

        // A sum written by someone else is written again.
        fixture["A.w"]->setValue(QStringLiteral("UncompressedSizeSum"), QStringLiteral("1"));
        // Drops whatever the manual write above logged, so that the list holds only the writes of
        // the recalculation.
        written.clear();
        fixture.core->componentsToInstallNeedsRecalculation();
        // The parent is not written again: the total of A is still 82 + 10 = 92.
        QCOMPARE(written, QStringList({"A.w"}));
        QCOMPARE(fixture["A.w"]->value(QStringLiteral("UncompressedSizeSum")), QStringLiteral("10"));
    }

    // A component that nothing of the selection installs shows what it and
    // the components below it would take, not nothing; the sums stay those
    // of the selection.
    void uncheckedComponentShowsWhatItWouldTake()
    {
        // A has one selected child, B has none, and E has no size at all, which gives the three
        // cases that the shown text distinguishes.
        ComponentFixture fixture;
        QVERIFY(fixture.build({"A UncompressedSize=100", "A.x checked UncompressedSize=50",
                               "A.z UncompressedSize=7", "B UncompressedSize=1000", "B.v UncompressedSize=3",
                               "E"}));
        const auto shown = [&fixture](const char *name) {
            return fixture[QString::fromLatin1(name)]->data(ComponentModelHelper::UncompressedSizeRole).toString();
        };
        fixture.core->componentsToInstallNeedsRecalculation();
        QCOMPARE(shown("A.z"), Vantle::humanReadableSize(7, 2));
        // Since A.x is selected below A, A shows the selection's 50 and not its own 100 or the 7
        // of A.z.
        QCOMPARE(shown("A"), Vantle::humanReadableSize(50, 2));
        QCOMPARE(shown("B.v"), Vantle::humanReadableSize(3, 2));
        // Nothing in the tree of B is selected, so it shows the full 1000 + 3, while its stored
        // sum stays 0 below.
        QCOMPARE(shown("B"), Vantle::humanReadableSize(1003, 2));
        QCOMPARE(shown("E"), Vantle::humanReadableSize(0, 2));
        QCOMPARE(fixture["B"]->value(QStringLiteral("UncompressedSizeSum")), QStringLiteral("0"));
        QCOMPARE(fixture.core->requiredDiskSpace(), quint64(50));

        fixture["B.v"]->setCheckState(Qt::Checked);
        fixture["A.x"]->setCheckState(Qt::Unchecked);
        fixture.core->componentsToInstallNeedsRecalculation();
        // The selection has moved from A.x to B.v, so the two trees swap roles: B shows the
        // selected 3, and A shows everything it could take, 100 + 50 + 7 = 157.
        QCOMPARE(shown("B"), Vantle::humanReadableSize(3, 2));
        QCOMPARE(shown("A.x"), Vantle::humanReadableSize(50, 2));
        QCOMPARE(shown("A"), Vantle::humanReadableSize(157, 2));
    }

    void newComponentStartsWithItsOwnStates()
    {
        // A component made after another was deleted takes none of its
        // states: the selection reads them from one table.
        PackageManagerCore core;
        // Every state set on the first component differs from what the second is expected to start
        // with, so a leftover would show.
        auto *first = new Component(&core);
        first->setInstalled();
        first->setCheckState(Qt::Checked);
        first->setUpdateAvailable(true);
        first->setInstallAction(ComponentModelHelper::Uninstall);
        first->setEnabled(false);
        first->setValue(QStringLiteral("UncompressedSize"), QStringLiteral("5"));
        // The first component must be gone before the second is made; only then could the second
        // take over its place in the table.
        delete first;
        Component second(&core);
        QVERIFY(!second.isInstalled());
        QCOMPARE(second.checkState(), Qt::Unchecked);
        QVERIFY(!second.updateRequested());
        QCOMPARE(second.installAction(), ComponentModelHelper::Install);
        QCOMPARE(second.flags(), Qt::ItemIsSelectable | Qt::ItemIsUserCheckable | Qt::ItemIsEnabled);
        QCOMPARE(second.updateUncompressedSize(), quint64(0));
    }

    void offlineOnlyNeedsNoTemporarySpace()
    {
        // Declared before the fixture, so the configuration is in place when the core is made and
        // is destroyed after it.
        ResourceFixture internal;
        QString error;
        QVERIFY2(internal.add("[General]\nofflineOnly=true\n", QStringLiteral("config-internal.ini"),
                              QStringLiteral("/config"), &error),
                 qPrintable(error));
        ComponentFixture fixture;
        QVERIFY(fixture.build({"A checked UncompressedSize=100 CompressedSize=10"}));
        QVERIFY(fixture.core->isOfflineOnly());
        fixture.core->componentsToInstallNeedsRecalculation();
        QCOMPARE(fixture.core->requiredDiskSpace(), quint64(100));
        // The compressed size of 10 is not counted here, whereas recalculationSumsSizes() expects
        // such sizes to be added up.
        QCOMPARE(fixture.core->requiredTemporaryDiskSpace(), quint64(0));
    }

    void calculateComponentsToUninstall()
    {
        ComponentFixture fixture(ComponentFixture::PackageManager);
        // A is installed but unchecked and therefore to be removed. B goes with it because it
        // depends on A; C has no such link and stays.
        QVERIFY(fixture.build({"A installed", "B installed checked deps=A", "C installed checked"}));
        QSignalSpy about(fixture.core.get(), &PackageManagerCore::aboutCalculateComponentsToUninstall);
        QSignalSpy finished(fixture.core.get(), &PackageManagerCore::finishedCalculateComponentsToUninstall);
        QVERIFY(fixture.core->calculateComponentsToUninstall());
        QCOMPARE(ComponentFixture::names(fixture.core->componentsToUninstall()), QStringList({"A", "B"}));
        QCOMPARE(about.count(), 1);
        QCOMPARE(finished.count(), 1);
    }

    void updaterCalculatesNoRemovals()
    {
        ComponentFixture fixture(ComponentFixture::Updater);
        QVERIFY(fixture.build({"A installed", "B installed update"}));
        QSignalSpy about(fixture.core.get(), &PackageManagerCore::aboutCalculateComponentsToUninstall);
        QSignalSpy finished(fixture.core.get(), &PackageManagerCore::finishedCalculateComponentsToUninstall);
        // Asked before and after the calculation, to show that the call creates no calculator in
        // an updater, where the unchecked A is no removal request.
        QVERIFY(!fixture.core->d_func()->selection->hasUninstallerCalculator());
        QVERIFY(fixture.core->calculateComponentsToUninstall());
        // Both signals come even though there is nothing to work out, so listeners need no special
        // case for the updater.
        QCOMPARE(about.count(), 1);
        QCOMPARE(finished.count(), 1);
        QVERIFY(!fixture.core->d_func()->selection->hasUninstallerCalculator());
        QVERIFY(fixture.core->components(PackageManagerCore::Descendants).isEmpty());

        QCOMPARE(ComponentFixture::names(fixture.core->componentsMarkedForInstallation()), QStringList({"B"}));
        QVERIFY(fixture.core->calculateComponentsToInstall());
        QCOMPARE(ComponentFixture::names(fixture.core->orderedComponentsToInstall()), QStringList({"B"}));
    }

    void markedForInstallation()
    {
        ComponentFixture fixture(ComponentFixture::PackageManager);
        QVERIFY(fixture.build({"A checked", "A.x", "A.y checked", "I installed checked", "R installed", "N"}));
        QCOMPARE(ComponentFixture::names(fixture.core->componentsMarkedForInstallation()),
                 QStringList({"A", "I", "A.y"}));
    }

    void modelsAreMadeOnceAndFilledOnReset()
    {
        ComponentFixture fixture;
        QVERIFY(fixture.build({"A checked", "B"}));
        PackageManagerCore *core = fixture.core.get();

        // Asking a second time must return the same object, or views attached to the first model
        // would miss later changes.
        ComponentModel *model = core->defaultComponentModel();
        QCOMPARE(core->defaultComponentModel(), model);
        QCOMPARE(model->objectName(), QStringLiteral("AllComponentsModel"));
        QCOMPARE(model->QObject::parent(), core);
        QCOMPARE(model->columnCount(), 6);
        const QStringList headers = {"Component Name", "Action", "Installed Version", "New Version", "Release Date",
                                     "Size"};
        for (int column = 0; column < headers.size(); ++column) {
            QCOMPARE(model->headerData(column, Qt::Horizontal).toString(), headers.at(column));
        }
        ComponentModel *updates = core->updaterComponentModel();
        QVERIFY(updates != model);
        QCOMPARE(updates->objectName(), QStringLiteral("UpdaterComponentsModel"));

        // Asked twice, still reset once per rebuild.
        QSignalSpy resets(model, &QAbstractItemModel::modelReset);
        QSignalSpy updaterResets(updates, &QAbstractItemModel::modelReset);
        // Emitting the signal by hand stands for a finished rebuild. Had the second request for
        // the model connected it again, the count would be 2.
        emit core->finishAllComponentsReset(core->components(PackageManagerCore::RootComponents));
        QCOMPARE(resets.count(), 1);
        // The updater model listens to its own signal only, so a rebuild of the full tree leaves
        // it alone.
        QCOMPARE(updaterResets.count(), 0);
        QCOMPARE(model->rowCount(), 2);

        // A change in the model recalculates the selection.
        QVERIFY(model->setData(model->indexFromComponentName(QStringLiteral("B")), Qt::Checked,
                               Qt::CheckStateRole));
        // The test asks for no recalculation here; the model's change alone has to bring the
        // action up to date.
        QCOMPARE(fixture["B"]->installAction(), ComponentModelHelper::Install);
        QVERIFY(model->setData(model->indexFromComponentName(QStringLiteral("B")), Qt::Unchecked,
                               Qt::CheckStateRole));
        QCOMPARE(fixture["B"]->installAction(), ComponentModelHelper::KeepUninstalled);
        // Row 1 is B and column 1 is the action column.
        QCOMPARE(model->data(model->index(1, 1), Qt::ToolTipRole).toString(),
                 QStringLiteral("Component is not installed."));

        // An empty list still has to reset the model, which is how old rows disappear when no
        // update is left.
        emit core->finishUpdaterComponentsReset({});
        QCOMPARE(updaterResets.count(), 1);
    }
};

// The class with Q_OBJECT is defined in a source file, so its generated moc code has to be
// included below for the test to link.
QTEST_MAIN(tst_ComponentSelection)

#include "tst_componentselection.moc"
