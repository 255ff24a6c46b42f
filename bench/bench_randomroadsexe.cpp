// Random roads through the real executable (see tests/app/randomroadexe.h),
// 200 by default, VANTLE_ROAD_SEEDS="first:count" for others (seeds of a
// range run one after the other: ranges of their own run beside each other in
// processes of their own). Prints every failing seed with its smallest road,
// and how long the roads took; VANTLE_ROAD_GENERATION=1 draws the plans of
// the first generation (see RandomRoads::Plan). Exits 1 when any road fails.

#include "randomroadexe.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    InitOperations::initKeepingTestHandler();
    // VANTLE_ROAD_GENERATION=1: the plans seeds drew before the second
    // generation of steps, entries and roads.
    RandomRoads::Seeds range;
    RandomRoads::Generation generation;
    if (!RandomRoads::roadsToRun(200, &range, &generation)) {
        return 2;
    }
    EndToEndFixture fixture;
    RandomRoads::ExeWorld world;
    QString error;
    if (!world.start(&fixture, &error)) {
        std::fprintf(stderr, "cannot start: %s\n", qPrintable(error));
        return 2;
    }
    QElapsedTimer timer;
    timer.start();
    int failed = 0;
    const auto fails = [&world](const RandomRoads::Plan &candidate) {
        return !RandomRoads::runExePlan(candidate, &world).isEmpty();
    };
    for (quint32 seed : range.seeds) {
        const RandomRoads::Plan plan = RandomRoads::generate(seed, generation.number);
        const QStringList found = RandomRoads::runExePlan(plan, &world);
        if (found.isEmpty()) {
            continue;
        }
        ++failed;
        QString description;
        const QStringList faults = RandomRoads::runExePlan(RandomRoads::shrink(plan, fails), &world, &description);
        std::printf("seed %u fails: %s\nits smallest road:\n  %s\n%s\n\n", seed,
                    qPrintable(found.join(QLatin1String("; "))), qPrintable(faults.join(QLatin1String("\n  "))),
                    qPrintable(description));
        std::fflush(stdout);
    }
    QStringList runs;
    const QMap<QString, int> &tally = RandomRoads::ExeRoad::tally();
    for (auto it = tally.cbegin(); it != tally.cend(); ++it) {
        runs.append(QStringLiteral("%1 %2").arg(it.value()).arg(it.key()));
    }
    std::printf("%d of %d roads through the executable failed, %.1f s for all; runs: %s\n", failed, range.seeds.size(),
                double(timer.elapsed()) / 1000.0, qPrintable(runs.join(QLatin1String(", "))));
    return failed ? 1 : 0;
}
