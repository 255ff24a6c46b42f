// Sends 10,000 to 100,000 detail lines through the progress form of the page
// that runs an installation, once with the details hidden (shown at the end)
// and once with them shown all along, the event loop running between lines as
// in a run; prints the cost per line, which must stay flat as the count grows
// (checked: at most 1.5x per line for 10x the lines). Usage:
// bench_performform [repetitions]
#include "ui/lazyplaintextedit.h"
#include "ui/performinstallationform.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QWidget>

#include <algorithm>
#include <cstdio>

#include <sys/resource.h>

namespace {

enum class Details { Hidden, Shown };

double measure(int lines, Details details)
{
    QWidget widget;
    Vantle::PerformInstallationForm form;
    form.setupUi(&widget);
    widget.resize(640, 480);
    widget.show();
    form.enableDetails();
    if (details == Details::Shown) {
        form.toggleDetails();
    }
    auto *browser = widget.findChild<LazyPlainTextEdit *>(QStringLiteral("DetailsBrowser"));
    QCoreApplication::processEvents();

    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < lines; ++i) {
        form.appendProgressDetails(QStringLiteral("Extracting \"/opt/product/lib/libcomponent%1.so.1.2.3\"").arg(i));
        // A run lets events through between its steps.
        if (i % 50 == 0) {
            QCoreApplication::processEvents();
        }
    }
    if (details == Details::Hidden) {
        form.toggleDetails();
    }
    while (browser->document()->blockCount() < lines) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return timer.nsecsElapsed() / 1e6;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    const int repetitions = argc > 1 ? std::max(1, atoi(argv[1])) : 3;

    const QList<int> sizes = {10000, 25000, 50000, 100000};
    QList<double> hidden;
    QList<double> shown;
    std::printf("%9s %12s %14s %12s %14s\n", "lines", "hidden ms", "hidden us/ln", "shown ms", "shown us/ln");
    for (int size : sizes) {
        double bestHidden = 1e18;
        double bestShown = 1e18;
        for (int r = 0; r < repetitions; ++r) {
            bestHidden = std::min(bestHidden, measure(size, Details::Hidden));
            bestShown = std::min(bestShown, measure(size, Details::Shown));
        }
        hidden << bestHidden / size;
        shown << bestShown / size;
        std::printf("%9d %12.1f %14.2f %12.1f %14.2f\n", size, bestHidden, 1000.0 * bestHidden / size, bestShown,
                    1000.0 * bestShown / size);
    }
    const double hiddenGrowth = hidden.last() / hidden.first();
    const double shownGrowth = shown.last() / shown.first();
    const bool flat = hiddenGrowth <= 1.5 && shownGrowth <= 1.5;
    struct rusage usage;
    ::getrusage(RUSAGE_SELF, &usage);
    std::printf("peak memory: %.1f MiB\n", double(usage.ru_maxrss) / 1024.0);
    std::printf("cost per line 10,000 -> 100,000 (flat = 1.0): hidden %.2fx, shown %.2fx (goal at most 1.5x: %s)\n",
                hiddenGrowth, shownGrowth, flat ? "met" : "missed");
    return 0;
}
