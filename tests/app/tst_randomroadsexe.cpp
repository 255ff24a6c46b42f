// Random small products through roads of runs of the real executable (see
// randomroadexe.h): the installer, the maintenance tool's package manager,
// updater and uninstaller, with the user's edits between runs, checked as
// the operations' own roads are. A failing seed prints itself with its
// smallest road; VANTLE_ROAD_SEEDS ("first:count") runs other seeds than the
// fixed ones CI runs. bench_randomroadsexe runs many more.

#include "randomroadexe.h"

#include <QtTest>

class tst_RandomRoadsExe : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        InitOperations::initKeepingTestHandler();
        QString error;
        QVERIFY2(m_world.start(&m_fixture, &error), qPrintable(error));
    }

    void roads()
    {
        const RandomRoads::Seeds range = RandomRoads::seedsToRun(14);
        QVERIFY2(range.error.isEmpty(), qPrintable(range.error));
        // Beyond the range, the seeds that once failed, with the generation
        // of plans that drew them.
        QList<QPair<quint32, int>> seeds;
        for (quint32 seed : range.seeds) {
            seeds.append({seed, 2});
        }
        if (!range.named) {
            seeds += QList<QPair<quint32, int>>{{1034, 1}, {1047, 1}, {1387, 2}, {1485, 2}};
        }
        QStringList failed;
        for (const auto &drawn : qAsConst(seeds)) {
            const quint32 seed = drawn.first;
            const RandomRoads::Plan plan = RandomRoads::generate(seed, drawn.second);
            const QStringList faults = RandomRoads::runExePlan(plan, &m_world);
            if (faults.isEmpty()) {
                continue;
            }
            // The first is made as small as it goes, for the reader: each
            // try is a road of runs, so the others stay as they are.
            QString description;
            const RandomRoads::Plan smallest = failed.isEmpty()
                ? RandomRoads::shrink(plan,
                                      [this](const RandomRoads::Plan &candidate) {
                                          return !RandomRoads::runExePlan(candidate, &m_world).isEmpty();
                                      })
                : plan;
            const QStringList smallestFaults = RandomRoads::runExePlan(smallest, &m_world, &description);
            failed.append(QStringLiteral("seed %1:\n  %2\n%3")
                              .arg(seed)
                              .arg((smallestFaults.isEmpty() ? faults : smallestFaults).join(QLatin1String("\n  ")),
                                   description));
        }
        QStringList runs;
        const QMap<QString, int> &tally = RandomRoads::ExeRoad::tally();
        for (auto it = tally.cbegin(); it != tally.cend(); ++it) {
            runs.append(QStringLiteral("%1 %2").arg(it.value()).arg(it.key()));
        }
        qInfo().noquote() << "runs:" << runs.join(QLatin1String(", "));
        // Whole, where the failure message would be cut short.
        for (const QString &road : qAsConst(failed)) {
            qWarning().noquote() << road;
        }
        QVERIFY2(failed.isEmpty(), qPrintable(QStringLiteral("%1 of %2 roads failed\n").arg(failed.size()).arg(seeds.size()) +
                                              failed.mid(0, 3).join(QLatin1Char('\n'))));
    }

private:
    EndToEndFixture m_fixture;
    RandomRoads::ExeWorld m_world;
};

QTEST_GUILESS_MAIN(tst_RandomRoadsExe)

#include "tst_randomroadsexe.moc"
