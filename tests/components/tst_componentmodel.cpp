/*
 * Exercises ComponentModel, the item model over a component tree, on small trees that a fixture
 * builds from text specs. The tests change check states through setData() or setCheckedState(), or
 * change values on the components directly, and then compare the model's data, its signals and the
 * core's install and uninstall lists. A parent's tick is derived from its children, so a change to
 * one item can show up in its ancestors and in the state of the whole model. Most tests fill a
 * model of their own; those about needed components use the core's default model, so that ticks
 * and the core's calculation work together.
 */
#include "components/component.h"
#include "components/componentmodel.h"
#include "core/packagemanagercore.h"

#include "componentfixture.h"

#include <QAbstractItemModelTester>
#include <QJSEngine>
#include <QQmlEngine>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

using Vantle::Component;
using Vantle::ComponentModel;
using Vantle::PackageManagerCore;

namespace {

// A model over the fixture's roots, as the core fills it.
std::unique_ptr<ComponentModel> makeModel(ComponentFixture &fixture, int columns = 6)
{
    // The model keeps a pointer to the core, which core() returns. Callers declare the fixture
    // before the model, so the model is destroyed first.
    auto model = std::make_unique<ComponentModel>(columns, fixture.core.get());
    model->setRootComponents(fixture.core->components(PackageManagerCore::RootComponents));
    return model;
}

// An item without a check box returns an invalid variant, which toInt() turns into 0, the value of
// Qt::Unchecked. Where that difference matters, the tests read checkState() from the component
// instead.
Qt::CheckState state(const ComponentModel &model, const QString &name)
{
    return Qt::CheckState(model.data(model.indexFromComponentName(name), Qt::CheckStateRole).toInt());
}

// Turns the recorded index signals into component names. Sorting makes the comparison independent
// of the order of emission, while duplicates stay in, so a component announced twice would fail
// the test.
QStringList changedNames(const ComponentModel &model, const QSignalSpy &spy)
{
    QStringList names;
    for (const QList<QVariant> &arguments : spy) {
        names.append(model.componentFromIndex(arguments.at(0).toModelIndex())->name());
    }
    names.sort();
    return names;
}

// A spy on the model-state overload of checkStateChanged.
std::unique_ptr<QSignalSpy> stateSpy(ComponentModel *model)
{
    return std::make_unique<QSignalSpy>(
        model, QOverload<ComponentModel::ModelState>::of(&ComponentModel::checkStateChanged));
}

// Records the other overload, which carries the index of a changed item. Together the two spies
// tell how many items changed and how often the state of the whole model was announced.
std::unique_ptr<QSignalSpy> indexSpy(ComponentModel *model)
{
    return std::make_unique<QSignalSpy>(
        model, QOverload<const QModelIndex &>::of(&ComponentModel::checkStateChanged));
}

} // namespace

class tst_ComponentModel : public QObject
{
    Q_OBJECT

private slots:
    // The visibility is static and would otherwise outlive a test that shows virtual components.
    void cleanup() { PackageManagerCore::setVirtualComponentsVisible(false); }

    void itemModelTester_data()
    {
        QTest::addColumn<bool>("virtualVisible");
        QTest::addColumn<int>("rows");
        QTest::addColumn<int>("childrenOfA");

        // Hidden leaves A and C at the top and A.b under A. Shown adds B at the top and A.c under
        // A, which gives 3 and 2.
        QTest::newRow("virtual hidden") << false << 2 << 1;
        QTest::newRow("virtual shown") << true << 3 << 2;
    }

    void itemModelTester()
    {
        QFETCH(bool, virtualVisible);
        // Set before the model is filled, because filling it decides which components get rows.
        PackageManagerCore::setVirtualComponentsVisible(virtualVisible);

        ComponentFixture fixture;
        QVERIFY(fixture.build({"A", "A.b checked DisplayVersion=1.0", "A.c virtual", "B virtual", "B.x", "C",
                               "C.d", "C.d.e checked", "C.d.f"}));
        ComponentModel model(6, fixture.core.get());
        // The tester is attached to the still empty model so that it also watches the reset made
        // by filling it. In QtTest mode it records failures without leaving this function, hence
        // the checks of currentTestFailed().
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        model.setRootComponents(fixture.core->components(PackageManagerCore::RootComponents));
        QVERIFY(!QTest::currentTestFailed());

        QTEST(model.rowCount(), "rows");
        QTEST(model.rowCount(model.indexFromComponentName(QStringLiteral("A"))), "childrenOfA");
        QCOMPARE(model.indexFromComponentName(QStringLiteral("B")).isValid(), virtualVisible);
        // B.x is not virtual itself, but it cannot be reached while its parent B is hidden.
        QCOMPARE(model.indexFromComponentName(QStringLiteral("B.x")).isValid(), virtualVisible);
        // Three levels deep, to follow parent() up from C.d.e over C.d to C, whose own parent is
        // the invalid root index.
        const QModelIndex e = model.indexFromComponentName(QStringLiteral("C.d.e"));
        QCOMPARE(model.parent(e), model.indexFromComponentName(QStringLiteral("C.d")));
        QCOMPARE(model.parent(model.parent(e)), model.indexFromComponentName(QStringLiteral("C")));
        QVERIFY(!model.parent(model.indexFromComponentName(QStringLiteral("C"))).isValid());
        // The reset derived the ancestors' states from the checked leaves.
        QCOMPARE(state(model, QStringLiteral("C.d")), Qt::PartiallyChecked);
        // C has the single child C.d, and a partial child makes its parent partial too.
        QCOMPARE(state(model, QStringLiteral("C")), Qt::PartiallyChecked);

        // Changes go through the tester's checks of every signal.
        QVERIFY(model.setData(model.indexFromComponentName(QStringLiteral("C")), Qt::Checked, Qt::CheckStateRole));
        model.setCheckedState(ComponentModel::AllUnchecked);
        model.setCheckedState(ComponentModel::DefaultChecked);
        // B stops being virtual, so it must show in both rows: the count goes from 2 to 3 where
        // virtual components are hidden and stays 3 where they are shown.
        fixture["B"]->setValue(QStringLiteral("Virtual"), QStringLiteral("false"));
        QCOMPARE(model.rowCount(), 3);
        QVERIFY(!QTest::currentTestFailed());
    }

    // The fixture builds nothing here, so the model is filled with an empty list of roots and must
    // still answer queries.
    void emptyModel()
    {
        ComponentFixture fixture;
        auto model = makeModel(fixture);
        QCOMPARE(int(model->checkedState()), 7);
        QVERIFY(!model->index(0, 0).isValid());
        QCOMPARE(model->rowCount(), 0);
    }

    // A request for Qt::PartiallyChecked works as a toggle: an unchecked item becomes checked and
    // a checked one unchecked. The partial state itself is never stored on request here.
    void partiallyCheckedToggles()
    {
        ComponentFixture fixture;
        QVERIFY(fixture.build({"A", "A.b", "A.c", "B"}));
        auto model = makeModel(fixture);
        const QModelIndex a = model->indexFromComponentName(QStringLiteral("A"));

        QVERIFY(model->setData(a, Qt::PartiallyChecked, Qt::CheckStateRole));
        QCOMPARE(state(*model, QStringLiteral("A")), Qt::Checked);
        QCOMPARE(state(*model, QStringLiteral("A.b")), Qt::Checked);
        QCOMPARE(state(*model, QStringLiteral("A.c")), Qt::Checked);
        // The toggle reaches A and its children, not its sibling B.
        QCOMPARE(state(*model, QStringLiteral("B")), Qt::Unchecked);

        QVERIFY(model->setData(a, Qt::PartiallyChecked, Qt::CheckStateRole));
        QCOMPARE(state(*model, QStringLiteral("A")), Qt::Unchecked);
        QCOMPARE(state(*model, QStringLiteral("A.b")), Qt::Unchecked);
        // No component of this tree is checked by default, so having nothing checked is also the
        // default state and both flags are set.
        QCOMPARE(model->checkedState(), ComponentModel::DefaultChecked | ComponentModel::AllUnchecked);
    }

    // Changing one child must update the parent, announce both items and report the new state of
    // the model once.
    void tristateParentFollowsChildren()
    {
        ComponentFixture fixture;
        QVERIFY(fixture.build({"A", "A.b checked", "A.c checked"}));
        auto model = makeModel(fixture);
        QCOMPARE(state(*model, QStringLiteral("A")), Qt::Checked);
        // Both leaves are checked by default, so the default state and the fully checked state
        // coincide.
        QCOMPARE(model->checkedState(), ComponentModel::DefaultChecked | ComponentModel::AllChecked);

        auto states = stateSpy(model.get());
        auto indexes = indexSpy(model.get());
        QVERIFY(model->setData(model->indexFromComponentName(QStringLiteral("A.c")), Qt::Unchecked,
                               Qt::CheckStateRole));
        QCOMPARE(state(*model, QStringLiteral("A")), Qt::PartiallyChecked);
        // A is announced as well, although setData() was called for A.c alone.
        QCOMPARE(changedNames(*model, *indexes), QStringList({"A", "A.c"}));
        QCOMPARE(states->count(), 1);
        // The new state is PartiallyChecked alone: A.c now differs from its default, so the
        // DefaultChecked flag has gone too.
        QCOMPARE(states->at(0).at(0).value<ComponentModel::ModelState>(),
                 ComponentModel::ModelState(ComponentModel::PartiallyChecked));
        QCOMPARE(model->partially().size(), 1);
        QVERIFY(model->partially().contains(fixture["A"]));
    }

    // Three ways in which A.c can be out of the user's reach. In the last, its installation
    // follows B, which starts unchecked.
    void checkingPartialParentLeavesWhatTheModelCannotChange_data()
    {
        QTest::addColumn<QString>("blocked");
        QTest::newRow("not checkable") << "A.c uncheckable";
        QTest::newRow("disabled") << "A.c disabled";
        QTest::newRow("automatic dependency") << "A.c auto=B";
    }

    void checkingPartialParentLeavesWhatTheModelCannotChange()
    {
        QFETCH(QString, blocked);
        ComponentFixture fixture;
        QVERIFY(fixture.build({"A", "A.b", blocked, "A.d checked", "B"}));
        auto model = makeModel(fixture);
        // A.d is checked and its siblings are not, so A starts partial.
        QCOMPARE(state(*model, QStringLiteral("A")), Qt::PartiallyChecked);

        // The call succeeds although A cannot become fully checked: A.b is ticked, A.c stays as it
        // is, and A's state is derived again from its children, which gives partial once more.
        QVERIFY(model->setData(model->indexFromComponentName(QStringLiteral("A")), Qt::Checked,
                               Qt::CheckStateRole));
        QCOMPARE(state(*model, QStringLiteral("A.b")), Qt::Checked);
        // Read from the component, because in the model an automatic dependant has no check state
        // and would look unchecked whatever its value.
        QCOMPARE(fixture["A.c"]->checkState(), Qt::Unchecked);
        QCOMPARE(state(*model, QStringLiteral("A")), Qt::PartiallyChecked);

        // This ticks B as well, yet in the row with auto=B the tick of A.c must still not follow.
        model->setCheckedState(ComponentModel::AllChecked);
        QCOMPARE(fixture["A.c"]->checkState(), Qt::Unchecked);
    }

    // X is installed because of A, not by a tick, so the model offers no check state for it.
    void automaticDependantShowsNoCheckBox()
    {
        ComponentFixture fixture;
        QVERIFY(fixture.build({"A", "X auto=A"}));
        auto model = makeModel(fixture);
        const QModelIndex x = model->indexFromComponentName(QStringLiteral("X"));
        QVERIFY(!model->data(x, Qt::CheckStateRole).isValid());
        // The call returns true but changes nothing, so the return value alone does not prove a
        // change.
        QVERIFY(model->setData(x, Qt::Checked, Qt::CheckStateRole));
        QCOMPARE(fixture["X"]->checkState(), Qt::Unchecked);
        model->setCheckedState(ComponentModel::AllChecked);
        QCOMPARE(fixture["X"]->checkState(), Qt::Unchecked);
        QCOMPARE(fixture["A"]->checkState(), Qt::Checked);
    }

    // Walks one model through all bulk states and checks after each step which items were
    // announced. The spies are cleared between steps, as their counts would otherwise add up.
    void bulkChangesEmitExactly()
    {
        ComponentFixture fixture;
        QVERIFY(fixture.build({"A", "A.b checked", "A.c", "B checked", "C"}));
        auto model = makeModel(fixture);
        auto states = stateSpy(model.get());
        auto indexes = indexSpy(model.get());
        QSignalSpy dataChanged(model.get(), &QAbstractItemModel::dataChanged);
        // The three components at the top and the two children of A.
        const int items = 5;

        // Nothing changes: nothing is emitted.
        model->setCheckedState(ComponentModel::PartiallyChecked);
        QCOMPARE(states->count() + indexes->count() + dataChanged.count(), 0);

        model->setCheckedState(ComponentModel::AllChecked);
        // A.b and B were checked already and are not announced. A goes from partial to checked
        // because A.c is ticked.
        QCOMPARE(changedNames(*model, *indexes), QStringList({"A", "A.c", "C"}));
        QCOMPARE(states->count(), 1);
        // The mask takes PartiallyChecked out again, so the expected value is AllChecked alone.
        QCOMPARE(states->at(0).at(0).value<ComponentModel::ModelState>(),
                 ComponentModel::ModelState(ComponentModel::AllChecked | ComponentModel::PartiallyChecked)
                     & ~ComponentModel::ModelState(ComponentModel::PartiallyChecked));
        // One per changed item, then one per item of the tree.
        QCOMPARE(dataChanged.count(), 3 + items);

        states->clear();
        indexes->clear();
        dataChanged.clear();
        // Asking for the state that the model already has must stay silent, down to dataChanged.
        model->setCheckedState(ComponentModel::AllChecked);
        QCOMPARE(states->count() + indexes->count() + dataChanged.count(), 0);

        model->setCheckedState(ComponentModel::AllUnchecked);
        // From fully checked, all five items change, the parent A included.
        QCOMPARE(changedNames(*model, *indexes), QStringList({"A", "A.b", "A.c", "B", "C"}));
        QCOMPARE(states->count(), 1);
        QCOMPARE(model->checkedState(), ComponentModel::ModelState(ComponentModel::AllUnchecked));

        states->clear();
        indexes->clear();
        model->setCheckedState(ComponentModel::DefaultChecked);
        // The defaults tick A.b and B again. A becomes partial because A.c stays unchecked, and
        // A.c and C are not announced.
        QCOMPARE(changedNames(*model, *indexes), QStringList({"A", "A.b", "B"}));
        // Unlike in a tree whose leaves are all checked by default, the flag stands alone here,
        // since the defaults are a mix.
        QCOMPARE(model->checkedState(), ComponentModel::ModelState(ComponentModel::DefaultChecked));
        QCOMPARE(state(*model, QStringLiteral("A")), Qt::PartiallyChecked);
        QCOMPARE(state(*model, QStringLiteral("A.c")), Qt::Unchecked);

        // Again at once: unchecked and checked again, so announced again.
        states->clear();
        indexes->clear();
        model->setCheckedState(ComponentModel::DefaultChecked);
        QCOMPARE(changedNames(*model, *indexes), QStringList({"A", "A.b", "B"}));
        QCOMPARE(states->count(), 1);
        QCOMPARE(model->checkedState(), ComponentModel::ModelState(ComponentModel::DefaultChecked));
    }

    void columns()
    {
        ComponentFixture fixture;
        QVERIFY(fixture.build({"A", "A.b"}));
        // Display version and install action are set before the model is filled; they are read
        // back below through columns 2 and 1.
        fixture["A"]->setData(QStringLiteral("1.2"), Vantle::ComponentModelHelper::DisplayVersionRole);
        fixture["A"]->setInstallAction(Vantle::ComponentModelHelper::Uninstall);
        auto model = makeModel(fixture);

        const QModelIndex action = model->index(0, 1);
        QCOMPARE(model->data(action, Qt::ToolTipRole).toString(),
                 QStringLiteral("Component is marked for uninstallation."));
        QVERIFY(model->data(action, Qt::DecorationRole).value<QIcon>().isNull());
        // The action column has no check state, and setting one in column 3 is refused as well.
        QVERIFY(!model->data(action, Qt::CheckStateRole).isValid());
        QCOMPARE(model->data(model->index(0, 2), Qt::DisplayRole).toString(), QStringLiteral("1.2"));
        QVERIFY(!model->setData(model->index(0, 3), Qt::Checked, Qt::CheckStateRole));
        // The header takes text for the edit role and refuses the tool tip role. The stored text
        // is then read back through the default display role.
        QVERIFY(!model->setHeaderData(0, Qt::Horizontal, QStringLiteral("tip"), Qt::ToolTipRole));
        QVERIFY(model->setHeaderData(0, Qt::Horizontal, QStringLiteral("Name"), Qt::EditRole));
        QCOMPARE(model->headerData(0, Qt::Horizontal).toString(), QStringLiteral("Name"));
        QVERIFY(!model->headerData(0, Qt::Vertical).isValid());
        // The model has six columns, so 5 is the last valid one. A has the child A.b, so the
        // column is what makes this index invalid.
        QVERIFY(!model->index(0, 6, model->index(0, 0)).isValid());
        QVERIFY(model->index(0, 0, model->index(0, 0)).isValid());
        QCOMPARE(model->flags(QModelIndex()), Qt::NoItemFlags);

        // Any other role is stored in the component.
        QVERIFY(model->setData(model->index(0, 0), QStringLiteral("Shown"), Qt::DisplayRole));
        QCOMPARE(fixture["A"]->data(Qt::DisplayRole).toString(), QStringLiteral("Shown"));
    }

    void virtualStateChangeResetsOnce()
    {
        ComponentFixture fixture;
        QVERIFY(fixture.build({"A", "B"}));
        auto model = makeModel(fixture);
        // Filled again with the same components: still one connection each.
        model->setRootComponents(fixture.core->components(PackageManagerCore::RootComponents));
        // Created after both fills, so that the resets they cause are not counted.
        QSignalSpy resets(model.get(), &QAbstractItemModel::modelReset);
        fixture["B"]->setValue(QStringLiteral("Virtual"), QStringLiteral("true"));
        // A second reset would mean that filling the model twice had registered it twice with B.
        QCOMPARE(resets.count(), 1);
        QCOMPARE(model->rowCount(), 1);
        QVERIFY(!model->indexFromComponentName(QStringLiteral("B")).isValid());
    }

    // A receiver of Component::virtualStateChanged() sees each model as the
    // connection order leaves it: reset already by a model that listed the
    // component before the receiver connected, not yet by one that listed
    // it after. Scripts connect the same way.
    void virtualStateChangeReachesModelsInConnectionOrder_data()
    {
        QTest::addColumn<bool>("script");
        QTest::addColumn<QString>("order");

        // In the order strings, r connects a receiver and any other character fills one more
        // model. The digits serve as labels and their value is not read.
        for (const bool script : {false, true}) {
            const QByteArray kind = script ? "script " : "";
            QTest::newRow(kind + "receiver before the model") << script << QStringLiteral("r1");
            QTest::newRow(kind + "receiver after the model") << script << QStringLiteral("1r");
            QTest::newRow(kind + "receiver between two models") << script << QStringLiteral("1r2");
            QTest::newRow(kind + "receivers around two models") << script << QStringLiteral("r1r2r");
        }
    }

    void virtualStateChangeReachesModelsInConnectionOrder()
    {
        QFETCH(bool, script);
        QFETCH(QString, order);

        ComponentFixture fixture;
        QVERIFY(fixture.build({"A", "B"}));
        Component *b = fixture["B"];
        QJSEngine engine;
        // The core owns the components and the models, not the engine.
        QQmlEngine::setObjectOwnership(b, QQmlEngine::CppOwnership);
        engine.globalObject().setProperty(QStringLiteral("component"), engine.newQObject(b));
        std::vector<std::unique_ptr<ComponentModel>> models;
        // What each receiver saw: a row count per model filled so far.
        QStringList seen;
        // Holds the vector by reference, so it counts the models that exist when the signal
        // arrives, including those filled after the receiver connected.
        const auto rowCounts = [&models] {
            QStringList counts;
            for (const auto &model : models) {
                counts.append(QString::number(model->rowCount()));
            }
            return counts.join(QLatin1Char(' '));
        };
        int receivers = 0;
        for (const QChar step : order) {
            if (step != QLatin1Char('r')) {
                models.push_back(makeModel(fixture));
                QCOMPARE(models.back()->rowCount(), 2);
                continue;
            }
            // Receivers are numbered in connection order, and the number goes into the text to be
            // compared.
            const int receiver = receivers++;
            if (script) {
                // The script reads the models filled by the time of the signal.
                QJSValue modelList = engine.newArray(uint(models.size()));
                // The array is still empty here, because later steps may add models. A name per
                // receiver keeps the scripts apart.
                engine.globalObject().setProperty(QStringLiteral("models%1").arg(receiver), modelList);
                const QJSValue connected = engine.evaluate(
                    QStringLiteral("(function() { var seen = []; component.virtualStateChanged.connect(function() {"
                                   " var counts = []; for (var i = 0; i < models%1.length; ++i)"
                                   " counts.push(models%1[i].rowCount()); seen.push(counts.join(' ')); });"
                                   " return seen; })()")
                        .arg(receiver));
                QVERIFY2(!connected.isError(), qPrintable(connected.toString()));
                // The script returns its array of results, which the connected function goes on
                // filling when the signal comes.
                engine.globalObject().setProperty(QStringLiteral("seen%1").arg(receiver), connected);
                continue;
            }
            // The receiver number is captured by value, since it belongs to this pass of the loop,
            // while seen is shared by all receivers.
            connect(b, &Component::virtualStateChanged, this, [&seen, rowCounts, receiver] {
                seen.append(QStringLiteral("%1: %2").arg(receiver).arg(rowCounts()));
            });
        }
        if (script) {
            // Every model filled by now, for the scripts to read.
            for (int receiver = 0; receiver < receivers; ++receiver) {
                // This is the same array object that the script reads, so models put in now are
                // visible when the signal is emitted.
                QJSValue modelList = engine.globalObject().property(QStringLiteral("models%1").arg(receiver));
                for (size_t i = 0; i < models.size(); ++i) {
                    // Objects without a parent that are handed to the engine could be deleted by
                    // its garbage collector. The unique pointers own these models, so the engine
                    // must not.
                    QQmlEngine::setObjectOwnership(models[i].get(), QQmlEngine::CppOwnership);
                    modelList.setProperty(quint32(i), engine.newQObject(models[i].get()));
                }
            }
        }

        b->setValue(QStringLiteral("Virtual"), QStringLiteral("true"));

        if (script) {
            for (int receiver = 0; receiver < receivers; ++receiver) {
                const QJSValue saw = engine.globalObject().property(QStringLiteral("seen%1").arg(receiver));
                // Exactly one entry: the signal reached the script once.
                QCOMPARE(saw.property(QStringLiteral("length")).toInt(), 1);
                seen.append(QStringLiteral("%1: %2").arg(receiver).arg(saw.property(0).toString()));
            }
        }
        // A model shows the virtual component until it has been reset.
        QStringList expected;
        // Replays the order string to work out the row counts. For r1r2r the receivers should see
        // "2 2", "1 2" and "1 1": a model filled before the receiver connected has already dropped
        // B and shows 1 row, a later one still shows 2.
        int modelsBefore = 0;
        int receiver = 0;
        const int modelCount = int(models.size());
        for (const QChar step : order) {
            if (step != QLatin1Char('r')) {
                ++modelsBefore;
                continue;
            }
            QStringList counts;
            for (int model = 0; model < modelCount; ++model) {
                counts.append(model < modelsBefore ? QStringLiteral("1") : QStringLiteral("2"));
            }
            expected.append(QStringLiteral("%1: %2").arg(receiver++).arg(counts.join(QLatin1Char(' '))));
        }
        QCOMPARE(seen, expected);
        // By the time setValue() returns, all models have been reset, whatever the receivers saw
        // on the way.
        for (const auto &model : models) {
            QCOMPARE(model->rowCount(), 1);
        }
    }

    // The models keep no connection per component, and a component whose
    // signals are blocked tells no model, as a blocked signal reaches no
    // receiver.
    void virtualStateChangeWithoutConnections()
    {
        ComponentFixture fixture;
        QVERIFY(fixture.build({"A", "B", "C"}));
        auto first = makeModel(fixture);
        auto second = makeModel(fixture);
        for (const char *name : {"A", "B", "C"}) {
            // Two models list these components, and still none of them has a receiver for the
            // signal.
            QVERIFY(!fixture[name]->hasVirtualStateReceivers());
        }
        fixture["B"]->blockSignals(true);
        fixture["B"]->setValue(QStringLiteral("Virtual"), QStringLiteral("true"));
        fixture["B"]->blockSignals(false);
        // B is virtual now, but the models were not told and keep their three rows.
        QCOMPARE(first->rowCount(), 3);
        // A model gone is told nothing; the others still are.
        first.reset();
        fixture["C"]->setValue(QStringLiteral("Virtual"), QStringLiteral("true"));
        // The reset caused by C also drops B, which had turned virtual unnoticed, so A alone is
        // left.
        QCOMPARE(second->rowCount(), 1);
    }

    // B depends on A and is ticked: A shows ticked and cannot be unticked,
    // also after a change to the tree or to a value that the selection
    // reads, made without a model reset (as a component script's setValue
    // makes it), and the run installs or keeps A.
    void neededStaysThroughTreeChanges_data()
    {
        QTest::addColumn<bool>("packageManager");
        QTest::addColumn<QString>("change");

        // "nothing" matches no branch in the test and serves as the plain case to compare the
        // others with.
        const QStringList changes{"nothing", "version", "dependencies", "replaces", "append", "remove"};
        for (const bool packageManager : {false, true}) {
            for (const QString &change : changes) {
                QTest::addRow("%s, %s", packageManager ? "package manager" : "installer", qPrintable(change))
                    << packageManager << change;
            }
        }
    }

    void neededStaysThroughTreeChanges()
    {
        QFETCH(bool, packageManager);
        QFETCH(QString, change);

        ComponentFixture fixture(packageManager ? ComponentFixture::PackageManager : ComponentFixture::Installer);
        QVERIFY(fixture.build({packageManager ? "A installed checked" : "A", "B deps=A", "C", "P", "P.x"}));
        // The core's own model is used, because the run calculated at the end has to work from the
        // same ticks.
        ComponentModel *model = fixture.core->defaultComponentModel();
        model->setRootComponents(fixture.core->components(PackageManagerCore::RootComponents));
        const auto index = [&](const QString &name) { return model->indexFromComponentName(name); };
        QVERIFY(model->setData(index("B"), Qt::Checked, Qt::CheckStateRole));
        QCOMPARE(state(*model, "A"), Qt::Checked);
        // A is ticked through B's dependency, so the user may not change it.
        QVERIFY(!model->flags(index("A")).testFlag(Qt::ItemIsUserCheckable));

        if (change == QLatin1String("version")) {
            // C has nothing to do with A or B. The point is that a change elsewhere must not make
            // the core forget that A is needed.
            fixture["C"]->setValue(QStringLiteral("Version"), QStringLiteral("2.0"));
        } else if (change == QLatin1String("dependencies")) {
            fixture["C"]->setValue(QStringLiteral("Dependencies"), QStringLiteral("P"));
        } else if (change == QLatin1String("replaces")) {
            fixture["C"]->setValue(QStringLiteral("Replaces"), QStringLiteral("Old"));
        } else if (change == QLatin1String("append")) {
            auto *added = new Component(fixture.core.get());
            added->setValue(QStringLiteral("Name"), QStringLiteral("P.y"));
            fixture["P"]->appendComponent(added);
        } else if (change == QLatin1String("remove")) {
            // The pointer is kept because the test deletes the child itself after taking it out of
            // the tree.
            Component *child = fixture["P.x"];
            fixture["P"]->removeComponent(child);
            delete child;
        }

        QCOMPARE(state(*model, "A"), Qt::Checked);
        QVERIFY(!model->flags(index("A")).testFlag(Qt::ItemIsUserCheckable));
        // Here setData() returns false, and the tick must be unchanged afterwards.
        QVERIFY(!model->setData(index("A"), Qt::Unchecked, Qt::CheckStateRole));
        QCOMPARE(state(*model, "A"), Qt::Checked);

        // What the run does: A is installed with B, or stays. The run
        // calculates as the wizard's last page before it does.
        fixture.core->componentsToInstallNeedsRecalculation();
        QVERIFY(fixture.core->calculateComponentsToInstall());
        QVERIFY(fixture.core->calculateComponentsToUninstall());
        if (packageManager) {
            // A was installed already, so it must be kept: neither removed nor installed again.
            QVERIFY(fixture.core->componentsToUninstall().isEmpty());
            QCOMPARE(fixture["A"]->installAction(), Component::KeepInstalled);
        } else {
            // The names are compared unsorted, as A has to be installed before B, which depends on
            // it.
            QCOMPARE(ComponentFixture::names(fixture.core->orderedComponentsToInstall()), QStringList({"A", "B"}));
            QCOMPARE(fixture["A"]->installAction(), Component::Install);
        }
    }

    // A dependency that a script adds to a ticked component is needed from
    // the next check change on.
    void dependencyAddedByValueBecomesNeeded_data()
    {
        QTest::addColumn<bool>("packageManager");
        QTest::newRow("installer") << false;
        QTest::newRow("package manager") << true;
    }

    void dependencyAddedByValueBecomesNeeded()
    {
        QFETCH(bool, packageManager);

        ComponentFixture fixture(packageManager ? ComponentFixture::PackageManager : ComponentFixture::Installer);
        // E starts with no link to B. In package manager mode it is installed and ticked, so there
        // the danger is its removal.
        QVERIFY(fixture.build({"A", packageManager ? "E installed checked" : "E", "B deps=A", "C"}));
        ComponentModel *model = fixture.core->defaultComponentModel();
        model->setRootComponents(fixture.core->components(PackageManagerCore::RootComponents));
        const auto index = [&](const QString &name) { return model->indexFromComponentName(name); };
        QVERIFY(model->setData(index("B"), Qt::Checked, Qt::CheckStateRole));
        // The new dependency is added after B was ticked. Ticking the unrelated C is the check
        // change that brings it into effect.
        fixture["B"]->addDependency(QStringLiteral("E"));
        QVERIFY(model->setData(index("C"), Qt::Checked, Qt::CheckStateRole));

        QCOMPARE(state(*model, "E"), Qt::Checked);
        QVERIFY(!model->flags(index("E")).testFlag(Qt::ItemIsUserCheckable));
        QVERIFY(!model->setData(index("E"), Qt::Unchecked, Qt::CheckStateRole));
        QCOMPARE(state(*model, "A"), Qt::Checked);
        if (packageManager) {
            QVERIFY(fixture.core->componentsToUninstall().isEmpty());
            QCOMPARE(fixture["E"]->installAction(), Component::KeepInstalled);
        } else {
            // C is in the list because it was ticked above. Sorted names are enough here, since
            // the question is which components are installed, not in what order.
            QCOMPARE(ComponentFixture::sortedNames(fixture.core->orderedComponentsToInstall()),
                     QStringList({"A", "B", "C", "E"}));
        }
    }

    void uncheckableAndSets()
    {
        ComponentFixture fixture;
        QVERIFY(fixture.build({"A uncheckable", "B checked", "C"}));
        auto model = makeModel(fixture);
        // The sets overlap: A cannot be checked and is therefore listed under both uncheckable()
        // and unchecked().
        QCOMPARE(ComponentFixture::sortedNames(model->uncheckable()), QStringList({"A"}));
        QCOMPARE(ComponentFixture::sortedNames(model->checked()), QStringList({"B"}));
        QCOMPARE(ComponentFixture::sortedNames(model->unchecked()), QStringList({"A", "C"}));
        QCOMPARE(model->core(), fixture.core.get());
    }
};

QTEST_MAIN(tst_ComponentModel)

#include "tst_componentmodel.moc"
