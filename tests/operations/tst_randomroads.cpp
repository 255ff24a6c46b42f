// Random small products through roads of runs, checked against what must hold
// whatever the steps were (see randomroad.h). A failing seed prints itself
// with its smallest road; VANTLE_ROAD_SEEDS ("first:count") runs other seeds
// than the fixed ones CI runs, VANTLE_ROAD_GENERATION draws them from an
// older generation of plans, and VANTLE_ROAD_REPORT names a file that gets
// every failing road. bench_randomroads runs ten thousand.

#include "randomroad.h"

#include <QtTest>

class tst_RandomRoads : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { InitOperations::initKeepingTestHandler(); }

    void roads()
    {
        const RandomRoads::Seeds range = RandomRoads::seedsToRun(200);
        QVERIFY2(range.error.isEmpty(), qPrintable(range.error));
        const RandomRoads::Generation generation = RandomRoads::generationToRun();
        QVERIFY2(generation.error.isEmpty(), qPrintable(generation.error));
        // Beyond the range, the seeds of ten thousand that once failed, with
        // the generation of plans that drew them.
        QList<QPair<quint32, int>> seeds;
        for (quint32 seed : range.seeds) {
            seeds.append({seed, generation.number});
        }
        if (!range.named) {
            seeds += QList<QPair<quint32, int>>{{305, 1}, {930, 1}, {4962, 1}, {252, 2}, {7580, 2}, {10586, 2}};
        }
        QStringList failed;
        for (const auto &drawn : qAsConst(seeds)) {
            const quint32 seed = drawn.first;
            const RandomRoads::Plan plan = RandomRoads::generate(seed, drawn.second);
            const QStringList faults = RandomRoads::runPlan(plan);
            if (faults.isEmpty()) {
                continue;
            }
            // The first few are made as small as they go, for the reader.
            QString description;
            const QStringList smallest =
                RandomRoads::runPlan(failed.size() < 3 ? RandomRoads::shrink(plan) : plan, &description);
            failed.append(QStringLiteral("seed %1:\n  %2\n%3")
                              .arg(seed)
                              .arg((smallest.isEmpty() ? faults : smallest).join(QLatin1String("\n  ")), description));
        }
        const QString report = qEnvironmentVariable("VANTLE_ROAD_REPORT");
        if (!report.isEmpty()) {
            QVERIFY(OperationCase::writeFile(report, failed.join(QLatin1Char('\n')).toUtf8()));
        }
        QVERIFY2(failed.isEmpty(),
                 qPrintable(QStringLiteral("%1 of %2 roads failed\n").arg(failed.size()).arg(seeds.size()) +
                            failed.mid(0, 3).join(QLatin1Char('\n'))));
    }

    void generationIsReadOrRefused_data()
    {
        QTest::addColumn<QByteArray>("value");
        // 0: refused.
        QTest::addColumn<int>("generation");
        QTest::newRow("unset: the newest") << QByteArray() << 3;
        QTest::newRow("the first") << QByteArray("1") << 1;
        QTest::newRow("the second, with blanks") << QByteArray(" 2 ") << 2;
        QTest::newRow("the third") << QByteArray("3") << 3;
        QTest::newRow("none before the first") << QByteArray("0") << 0;
        QTest::newRow("none after the newest") << QByteArray("4") << 0;
        QTest::newRow("not a number") << QByteArray("second") << 0;
        QTest::newRow("more than a number") << QByteArray("1:2") << 0;
    }

    // The generation of plans that VANTLE_ROAD_GENERATION names is drawn; a
    // value that names none is refused with its reason, never read as
    // another generation or as none.
    void generationIsReadOrRefused()
    {
        QFETCH(QByteArray, value);
        QFETCH(int, generation);
        const QByteArray before = qgetenv("VANTLE_ROAD_GENERATION");
        const bool wasSet = qEnvironmentVariableIsSet("VANTLE_ROAD_GENERATION");
        if (value.isNull()) {
            qunsetenv("VANTLE_ROAD_GENERATION");
        } else {
            qputenv("VANTLE_ROAD_GENERATION", value);
        }
        const RandomRoads::Generation read = RandomRoads::generationToRun();
        if (wasSet) {
            qputenv("VANTLE_ROAD_GENERATION", before);
        } else {
            qunsetenv("VANTLE_ROAD_GENERATION");
        }
        QCOMPARE(read.number, generation);
        if (generation == 0) {
            QVERIFY2(read.error.startsWith(
                         QStringLiteral("VANTLE_ROAD_GENERATION is \"%1\": ").arg(QString::fromUtf8(value))),
                     qPrintable(read.error));
        } else {
            QVERIFY2(read.error.isEmpty(), qPrintable(read.error));
        }
    }

    // A line that the product could not remove an entry tells of a
    // failure: the entry is still the product's, a kept-aside copy above
    // all; only what else such a line names as the user's is kept.
    void failedRemovalIsNoKeeping_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("line");
        QTest::addColumn<bool>("flagged");
        QTest::newRow("kept-aside folder") << "target/k0.tmpUpdate" << "target/k0.tmpUpdate/c0"
                                           << "Could not remove %D/target/k0.tmpUpdate: Is a directory" << true;
        QTest::newRow("undo's copy") << "target/k0" << "target/k0/c0.tmpUndo.1a2b"
                                     << "Could not remove %D/target/k0/c0.tmpUndo.1a2b: Permission denied" << true;
        QTest::newRow("product's file") << "target/made" << "target/made/c0"
                                        << "Could not remove %D/target/made/c0: Permission denied" << true;
        QTest::newRow("folder holding a kept entry")
            << "target/made" << "target/made/mine"
            << "Could not remove folder %D/target/made: it holds %D/target/made/mine, not the product's" << false;
    }

    void failedRemovalIsNoKeeping()
    {
        QFETCH(QString, folder);
        QFETCH(QString, file);
        QFETCH(QString, line);
        QFETCH(bool, flagged);
        struct Leaving : RandomRoads::Road
        {
            using Road::Road;
            void uninstall() override
            {
                Road::uninstall();
                if (!QDir().mkpath(path(folder)) || !OperationCase::writeFile(path(file), "the product's\n")) {
                    m_failures.append(QStringLiteral("cannot leave %1").arg(file));
                }
                qWarning().noquote() << QString(line).replace(QLatin1String("%D"), m_dir);
            }
            QString folder, file, line;
        };
        RandomRoads::Plan plan;
        plan.seed = 1;
        Leaving road(plan);
        road.folder = folder;
        road.file = file;
        road.line = line;
        const QStringList faults = road.run();
        QVERIFY2(faults.filter(QStringLiteral("cannot")).isEmpty(), qPrintable(faults.join('\n')));
        QVERIFY2(!faults.filter(QStringLiteral(" is left of the product")).isEmpty() == flagged,
                 qPrintable(faults.join('\n')));
    }

    // The shrinking keeps what makes a plan fail and takes out the rest:
    // judged by a rule that fails every plan with one step that adds a
    // component, it comes down to that step and that action.
    void shrinkingKeepsOnlyWhatFails()
    {
        RandomRoads::Plan plan;
        for (quint32 seed = 1; plan.actions.size() < 3 || plan.components.size() < 2; ++seed) {
            plan = RandomRoads::generate(seed);
        }
        const RandomRoads::Step culprit{"Settings", {"path=%D/home/s.ini", "method=set", "key=culprit", "value=1"}};
        plan.components[1][0].insert(1, culprit);
        plan.actions.insert(1, {RandomRoads::Act::Add, {1}, 5});
        const auto fails = [&culprit](const RandomRoads::Plan &candidate) {
            bool added = false;
            for (const RandomRoads::Action &action : candidate.actions) {
                added = added || (action.act != RandomRoads::Act::Edits && action.components.contains(1));
            }
            for (const RandomRoads::Step &step : candidate.components.value(1).value(0)) {
                if (added && step.name == culprit.name && step.arguments == culprit.arguments) {
                    return true;
                }
            }
            return false;
        };
        const RandomRoads::Plan smallest = RandomRoads::shrink(plan, fails);
        QVERIFY(fails(smallest));
        QCOMPARE(smallest.actions.size(), 1);
        int steps = 0;
        for (const auto &versions : smallest.components) {
            for (const auto &version : versions) {
                steps += version.size();
            }
        }
        QCOMPARE(steps, 1);
    }
};

QTEST_GUILESS_MAIN(tst_RandomRoads)

#include "tst_randomroads.moc"
