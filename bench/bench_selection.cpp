// Dependency resolution, selection recalculation and component model filling
// for 1,000, 10,000 and 50,000 components with random acyclic dependencies.
// Prints each time and the growth factors between the sizes: ten times the
// components should cost about ten times as much (n log n: about 13), never
// the hundredfold of a quadratic step.
//
// The thread's CPU time is measured twice: with the caches as the run before
// left them, and with the caches emptied before each run. A thousand
// components fit in the processor's caches and ten thousand do not, so with
// warm caches the larger tree also pays for every trip to memory that the
// smaller one never makes; emptied caches make both sizes start alike. On a
// shared machine the wall-clock time of a long step also holds the time
// other processes ran, which a short step escapes; it follows for reference.

#include "components/component.h"
#include "components/componentmodel.h"
#include "components/installercalculator.h"
#include "core/packagemanagercore.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QVector>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <functional>
#include <memory>
#include <vector>

using Vantle::Component;
using Vantle::ComponentModel;
using Vantle::InstallerCalculator;
using Vantle::PackageManagerCore;

namespace {

struct Time
{
    double cpu = 0;
    double coldCpu = 0;
    double wall = 0;
};

struct Timings
{
    Time resolve;
    Time recalculate;
    Time fill;
    Time maintenanceRecalculate;
};

// Groups of 100 components under a root each ("g0003.c000301"); every
// component depends on up to three components made before it, every tenth
// one also automatically on one, and a third of them are selected.
class Tree
{
public:
    Tree(int count, bool maintenance)
    {
        core = std::make_unique<PackageManagerCore>();
        core->setValue(QStringLiteral("TargetDir"), dir.path());
        QRandomGenerator random(quint32(count) * 7919u);
        QStringList leaves;
        QByteArray record = "<Packages><ApplicationName>Bench</ApplicationName>"
                            "<ApplicationVersion>1.0</ApplicationVersion>";
        Component *group = nullptr;
        for (int i = 0; i < count; ++i) {
            if (i % 100 == 0) {
                group = new Component(core.get());
                group->setValue(QStringLiteral("Name"), QStringLiteral("g%1").arg(i / 100, 4, 10, QLatin1Char('0')));
                core->appendRootComponent(group);
            }
            auto *component = new Component(core.get());
            const QString name = QStringLiteral("%1.c%2").arg(group->name()).arg(i, 6, 10, QLatin1Char('0'));
            component->setValue(QStringLiteral("Name"), name);
            component->setValue(QStringLiteral("UncompressedSize"), QString::number(random.bounded(1, 100000)));
            if (!leaves.isEmpty()) {
                QStringList dependencies;
                const int dependencyCount = int(random.bounded(4));
                for (int d = 0; d < dependencyCount; ++d) {
                    dependencies.append(leaves.at(int(random.bounded(leaves.size()))));
                }
                component->setValue(QStringLiteral("Dependencies"), dependencies.join(QStringLiteral(", ")));
                if (i % 10 == 0) {
                    component->setValue(QStringLiteral("AutoDependOn"),
                                        leaves.at(int(random.bounded(leaves.size()))));
                }
            }
            if (random.bounded(3) == 0) {
                component->setCheckState(Qt::Checked);
            }
            if (maintenance && i % 2 == 0) {
                component->setInstalled();
                record += "<Package><Name>" + name.toUtf8() + "</Name><Version>1.0</Version></Package>";
                // Kept or removed by its check state.
                component->setCheckState(random.bounded(4) == 0 ? Qt::Unchecked : Qt::Checked);
            }
            group->appendComponent(component);
            leaves.append(name);
        }
        record += "</Packages>";
        if (maintenance) {
            QFile file(dir.filePath(QStringLiteral("components.xml")));
            if (!file.open(QIODevice::WriteOnly) || file.write(record) != record.size() || !file.flush()) {
                std::fprintf(stderr, "cannot write %s\n", qPrintable(file.fileName()));
                std::exit(1);
            }
            core->setPackageManager();
        }
    }

    QTemporaryDir dir;
    std::unique_ptr<PackageManagerCore> core;
};

double threadCpuMilliseconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// Writes a buffer larger than the processor's caches, which so hold none of
// the components.
void emptyCaches()
{
    static std::vector<char> buffer(size_t(128) << 20);
    for (size_t i = 0; i < buffer.size(); i += 64) {
        buffer[i] = char(buffer[i] + 1);
    }
}

Time milliseconds(const std::function<void()> &step)
{
    // The best of three runs each: the machine is shared.
    Time best;
    for (int run = 0; run < 6; ++run) {
        const bool cold = run >= 3;
        if (cold) {
            emptyCaches();
        }
        QElapsedTimer timer;
        const double cpuStart = threadCpuMilliseconds();
        timer.start();
        step();
        const double wall = double(timer.nsecsElapsed()) / 1e6;
        const double cpu = threadCpuMilliseconds() - cpuStart;
        if (cold) {
            best.coldCpu = run == 3 ? cpu : qMin(best.coldCpu, cpu);
        } else {
            best.wall = run == 0 ? wall : qMin(best.wall, wall);
            best.cpu = run == 0 ? cpu : qMin(best.cpu, cpu);
        }
    }
    return best;
}

Timings measure(int count)
{
    Timings timings;
    {
        Tree tree(count, false);
        PackageManagerCore *core = tree.core.get();
        const QList<Component *> marked = core->componentsMarkedForInstallation();
        bool resolved = false;
        timings.resolve = milliseconds([&] {
            InstallerCalculator calculator(core->components(PackageManagerCore::AllNoReplacements),
                                           core->localInstalledPackageNames());
            resolved = calculator.appendComponentsToInstall(marked);
        });
        if (!resolved) {
            std::fprintf(stderr, "resolution failed\n");
            std::exit(1);
        }
        timings.recalculate = milliseconds([&] { core->componentsToInstallNeedsRecalculation(); });
        ComponentModel *model = core->defaultComponentModel();
        const QList<Component *> roots = core->components(PackageManagerCore::RootComponents);
        timings.fill = milliseconds([&] { model->setRootComponents(roots); });
    }
    {
        Tree tree(count, true);
        timings.maintenanceRecalculate =
            milliseconds([&] { tree.core->componentsToInstallNeedsRecalculation(); });
    }
    return timings;
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // The calculator's and the model's work, not the message handler's.
    qSetMessagePattern(QString());

    // Other sizes may be given: bench_selection [small large [largest]]. A
    // single argument is the round count that scripts/bench.sh hands to every
    // benchmark; this one has no rounds to count.
    const QStringList arguments = app.arguments();
    QVector<int> sizes = {1000, 10000, 50000};
    if (arguments.size() > 2) {
        sizes.clear();
        for (int i = 1; i < arguments.size(); ++i) {
            sizes.append(arguments.at(i).toInt());
        }
    }
    if (sizes.size() > 3 || std::any_of(sizes.cbegin(), sizes.cend(), [](int size) { return size <= 0; })) {
        std::fprintf(stderr, "usage: bench_selection [small large [largest]]\n");
        return 1;
    }
    QVector<Timings> timings;
    for (int size : qAsConst(sizes)) {
        timings.append(measure(size));
    }

    const auto table = [&](const char *title, double Time::*field) {
        std::printf("%-34s", title);
        for (int size : qAsConst(sizes)) {
            std::printf(" %10d", size);
        }
        for (int i = 1; i < sizes.size(); ++i) {
            std::printf(" %7s", qPrintable(QStringLiteral("x%1").arg(double(sizes.at(i)) / sizes.at(i - 1))));
        }
        std::printf("\n");
        const auto line = [&](const char *name, Time Timings::*step) {
            std::printf("%-34s", name);
            for (const Timings &timing : qAsConst(timings)) {
                std::printf(" %10.2f", timing.*step.*field);
            }
            for (int i = 1; i < timings.size(); ++i) {
                const double before = timings.at(i - 1).*step.*field;
                std::printf(" %7.1f", before > 0 ? timings.at(i).*step.*field / before : 0.0);
            }
            std::printf("\n");
        };
        line("resolution", &Timings::resolve);
        line("recalculation (installer)", &Timings::recalculate);
        line("model filling", &Timings::fill);
        line("recalculation (package manager)", &Timings::maintenanceRecalculate);
    };
    table("step (CPU ms, warm caches)", &Time::cpu);
    std::printf("\n");
    table("step (CPU ms, emptied caches)", &Time::coldCpu);
    std::printf("\n");
    table("step (wall-clock ms, warm caches)", &Time::wall);
    std::printf("\n");
    for (int i = 1; i < sizes.size(); ++i) {
        const double ratio = double(sizes.at(i)) / sizes.at(i - 1);
        std::printf("growth from %d to %d when linear %.1f, n log n %.1f, quadratic %.1f\n", sizes.at(i - 1),
                    sizes.at(i), ratio, ratio * std::log(double(sizes.at(i))) / std::log(double(sizes.at(i - 1))),
                    ratio * ratio);
    }
    return 0;
}
