// Ten thousand random roads (VANTLE_ROAD_SEEDS="first:count" for others):
// prints every failing seed with its smallest road, and how long the roads
// took; VANTLE_ROAD_GENERATION=1 draws the plans of the first generation
// (see RandomRoads::Plan). Exits 1 when any road fails.

#include "randomroad.h"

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
    if (!RandomRoads::roadsToRun(10000, &range, &generation)) {
        return 2;
    }
    QElapsedTimer timer;
    timer.start();
    int failed = 0;
    for (quint32 seed : range.seeds) {
        const RandomRoads::Plan plan = RandomRoads::generate(seed, generation.number);
        if (RandomRoads::runPlan(plan).isEmpty()) {
            continue;
        }
        ++failed;
        QString description;
        const QStringList faults = RandomRoads::runPlan(RandomRoads::shrink(plan), &description);
        std::printf("seed %u fails; its smallest road:\n  %s\n%s\n\n", seed,
                    qPrintable(faults.join(QLatin1String("\n  "))), qPrintable(description));
        std::fflush(stdout);
    }
    std::printf("%d of %d roads failed, %.1f s for all\n", failed, range.seeds.size(),
                double(timer.elapsed()) / 1000.0);
    return failed ? 1 : 0;
}
