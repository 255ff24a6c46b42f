// A Qt plug-in that the metadata benchmark loads into the real installer (QT_QPA_GENERIC_PLUGINS): it walks the
// wizard as a user would, Next on every page, until the component selection page is shown, and then ends the
// program. So the installer runs its own start-up, its own metadata fetch behind the introduction page's Next and
// fills its own component tree, with no code in it that knows it is measured.
//
// When VANTLE_BENCH_REPORT names a file, the plug-in appends two lines to it as the page is shown: "page SECONDS"
// on the monotonic clock, so the benchmark can tell the way to the page from the end of the process, and "rows N",
// the top-level rows of the page's component tree, so it can tell that every package arrived. A Next that
// leaves the wizard on its page (a failed fetch) ends the program with exit code 2 instead of waiting for ever.
// At the process's exit it adds "peak KIB", the process's largest resident size.
#include <QAbstractItemView>
#include <QApplication>
#include <QEvent>
#include <QGenericPlugin>
#include <QTimer>
#include <QWizard>
#include <QWizardPage>

#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace {

class ComponentPageReacher : public QObject
{
public:
    // The first page shown starts the walk; every later step follows from the one before.
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (m_started || event->type() != QEvent::Show) {
            return false;
        }
        auto *page = qobject_cast<QWizardPage *>(watched);
        QWizard *wizard = nullptr;
        for (QObject *up = page ? page->parent() : nullptr; up && !wizard; up = up->parent()) {
            wizard = qobject_cast<QWizard *>(up);
        }
        if (!wizard || wizard->currentPage() != page || !wizard->isVisible()) {
            return false;
        }
        m_started = true;
        // After the show has been handled, as a click would come.
        QTimer::singleShot(0, wizard, [wizard] { step(wizard); });
        return false;
    }

private:
    static void step(QWizard *wizard)
    {
        QWizardPage *page = wizard->currentPage();
        if (page->objectName() == QLatin1String("ComponentSelectionPage")) {
            const auto *tree = page->findChild<QAbstractItemView *>(QStringLiteral("ComponentsTreeView"));
            report(tree && tree->model() ? tree->model()->rowCount() : -1, wizard->size());
            // After what the show has queued: the tree is laid out as for a user.
            QTimer::singleShot(0, qApp, [] { QCoreApplication::exit(0); });
            return;
        }
        wizard->next();
        if (wizard->currentPage() == page) {
            std::fprintf(stderr, "the wizard stayed on the page %s\n", qPrintable(page->objectName()));
            QCoreApplication::exit(2);
            return;
        }
        QTimer::singleShot(0, wizard, [wizard] { step(wizard); });
    }

public:
    // The process's own high-water mark, at its very end. The kernel's figure for a child is no measure: a
    // child started with vfork (posix_spawn) counts its parent's memory up to its exec.
    static void reportPeak()
    {
        const QByteArray path = qgetenv("VANTLE_BENCH_REPORT");
        FILE *status = std::fopen("/proc/self/status", "r");
        if (path.isEmpty() || !status) {
            return;
        }
        char line[256];
        long kib = -1;
        while (std::fgets(line, sizeof line, status)) {
            if (std::sscanf(line, "VmHWM: %ld kB", &kib) == 1) {
                break;
            }
        }
        std::fclose(status);
        if (FILE *file = std::fopen(path.constData(), "a")) {
            std::fprintf(file, "peak %ld\n", kib);
            std::fclose(file);
        }
    }

private:
    static void report(int rows, const QSize &size)
    {
        const QByteArray path = qgetenv("VANTLE_BENCH_REPORT");
        if (path.isEmpty()) {
            return;
        }
        timespec time{};
        clock_gettime(CLOCK_MONOTONIC, &time);
        if (FILE *file = std::fopen(path.constData(), "a")) {
            std::fprintf(file, "page %.6f\nrows %d\nwindow %dx%d\n", double(time.tv_sec) + double(time.tv_nsec) / 1e9,
                         rows, size.width(), size.height());
            std::fclose(file);
        }
    }

    bool m_started = false;
};

} // namespace

class ComponentPageReacherPlugin : public QGenericPlugin
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QGenericPluginFactoryInterface_iid FILE "componentpagereacher.json")

public:
    QObject *create(const QString &, const QString &) override
    {
        auto *reacher = new ComponentPageReacher;
        qApp->installEventFilter(reacher);
        std::atexit(&ComponentPageReacher::reportPeak);
        return reacher;
    }
};

#include "componentpagereacher.moc"
