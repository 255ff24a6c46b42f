// Dependency resolution, selection recalculation and component model filling
// for 1,000 and 10,000 components with random acyclic dependencies. Prints
// each time and the growth factor between the two sizes: ten times the
// components should cost about ten times as much (n log n: about 13), never
// the hundredfold of a quadratic step.

#include "components/component.h"
#include "components/componentmodel.h"
#include "components/installercalculator.h"
#include "core/packagemanagercore.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>

using Vantle::Component;
using Vantle::ComponentModel;
using Vantle::InstallerCalculator;
using Vantle::PackageManagerCore;

namespace {

struct Timings
{
    double resolve = 0;
    double recalculate = 0;
    double fill = 0;
    double maintenanceRecalculate = 0;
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

double milliseconds(const std::function<void()> &step)
{
    // The best of three runs: the machine is shared.
    double best = 0;
    for (int run = 0; run < 3; ++run) {
        QElapsedTimer timer;
        timer.start();
        step();
        const double elapsed = double(timer.nsecsElapsed()) / 1e6;
        best = run == 0 ? elapsed : qMin(best, elapsed);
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
            InstallerCalculator calculator(core->components(PackageManagerCore::AllNoReplacements));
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

    // Other sizes may be given: bench_selection [small large].
    const QStringList arguments = app.arguments();
    const int small = arguments.size() > 2 ? arguments.at(1).toInt() : 1000;
    const int large = arguments.size() > 2 ? arguments.at(2).toInt() : 10000;
    if (small <= 0 || large <= 0) {
        std::fprintf(stderr, "usage: bench_selection [small large]\n");
        return 1;
    }
    const Timings a = measure(small);
    const Timings b = measure(large);

    std::printf("%-34s %12s %12s %8s\n", "step (ms)", qPrintable(QString::number(small)),
                qPrintable(QString::number(large)), "growth");
    const auto line = [](const char *name, double x, double y) {
        std::printf("%-34s %12.2f %12.2f %8.1f\n", name, x, y, x > 0 ? y / x : 0.0);
    };
    line("resolution", a.resolve, b.resolve);
    line("recalculation (installer)", a.recalculate, b.recalculate);
    line("model filling", a.fill, b.fill);
    line("recalculation (package manager)", a.maintenanceRecalculate, b.maintenanceRecalculate);
    const double ratio = double(large) / small;
    std::printf("growth when linear %.1f, n log n %.1f, quadratic %.1f\n", ratio,
                ratio * std::log(double(large)) / std::log(double(small)), ratio * ratio);
    return 0;
}
