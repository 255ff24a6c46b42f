// The sample installer's start-up against a bare six-page QWizard program, side by side in alternating rounds
// (an odd count), offscreen, medians compared. Each program runs from its start until its first page is shown and
// then closes: both load the same plug-in (firstpagecloser, through QT_QPA_GENERIC_PLUGINS), which rejects the
// wizard when its current page is shown; the installer takes that as Cancel on its first page, which closes it
// without a question. So "first page shown" is seen the same way on both sides, without timing code in either:
// the time is the process's whole life, from its start to its exit.
// A third program in each round is the installer under a control script: it also makes a JavaScript engine and
// runs the script's page callback, work the bare wizard does not do; its ratio is shown, the goal is the one
// without a script.
// Reported: the ratios of the medians (goal: within 1.5) and each program's peak memory (the largest resident
// set of its runs, from the rusage of the ended child).
//
// bench_startup [rounds]   (default 11)
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

struct Run
{
    bool ok = false;
    double seconds = 0;
    long peakKiB = 0;
    int exitCode = -1;
};

double now()
{
    timespec time{};
    clock_gettime(CLOCK_MONOTONIC, &time);
    return double(time.tv_sec) + double(time.tv_nsec) / 1e9;
}

// Runs the program with the arguments under the offscreen platform, its output dropped, and takes its life time
// and peak memory from the kernel.
Run runOnce(const QStringList &command)
{
    std::vector<std::string> storage;
    for (const QString &part : command) {
        storage.push_back(QFile::encodeName(part).toStdString());
    }
    std::vector<char *> argv;
    for (std::string &part : storage) {
        argv.push_back(part.data());
    }
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);

    Run run;
    const double start = now();
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv.front(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        std::fprintf(stderr, "cannot start %s: %s\n", argv.front(), std::strerror(spawned));
        return run;
    }
    int status = 0;
    rusage usage{};
    pid_t waited = 0;
    do {
        waited = wait4(pid, &status, 0, &usage);
    } while (waited < 0 && errno == EINTR);
    run.seconds = now() - start;
    if (waited != pid || !WIFEXITED(status)) {
        std::fprintf(stderr, "%s did not exit normally\n", argv.front());
        return run;
    }
    run.exitCode = WEXITSTATUS(status);
    run.peakKiB = usage.ru_maxrss;
    run.ok = true;
    return run;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values.at(values.size() / 2);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const int rounds = std::max(1, app.arguments().value(1, QStringLiteral("11")).toInt()) | 1;
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    setenv("QT_QPA_GENERIC_PLUGINS", "firstpagecloser", 1);
    setenv("QT_PLUGIN_PATH", VANTLE_BENCH_PLUGINS, 1);

    const QString installer = QStringLiteral(VANTLE_SAMPLE_INSTALLER);
    const QString wizard = QStringLiteral(VANTLE_BARE_WIZARD);
    if (!QFileInfo(installer).isExecutable()) {
        std::fprintf(stderr, "%s is missing: build the target \"sample\"\n", qPrintable(installer));
        return 1;
    }
    QTemporaryDir work;
    const QString script = work.filePath(QStringLiteral("firstpage.qs"));
    QFile file(script);
    // A callback that reaches into the page, as control scripts do; the plug-in closes the wizard.
    const QByteArray program = "function Controller() {}\n"
                               "Controller.prototype.IntroductionPageCallback = function() {\n"
                               "    gui.currentPageWidget().objectName;\n"
                               "}\n";
    if (!work.isValid() || !file.open(QIODevice::WriteOnly) || file.write(program) != program.size()
        || !file.flush()) {
        std::fprintf(stderr, "cannot write the control script\n");
        return 1;
    }
    file.close();
    const QString target = QStringLiteral("TargetDir=") + work.filePath(QStringLiteral("target"));
    struct Program
    {
        const char *name;
        QStringList command;
        int exitCode; // on closing at the first page: the installer's cancel is its exit code 3
        std::vector<double> seconds;
        long peakKiB;
    };
    std::vector<Program> programs{
        {"installer", {installer, target}, 3, {}, 0},
        {"bare wizard", {wizard}, 0, {}, 0},
        {"installer with a control script", {installer, QStringLiteral("--script"), script, target}, 3, {}, 0},
    };

    // One unmeasured run each: the first start pays for loading the libraries from disk.
    for (const Program &each : programs) {
        if (runOnce(each.command).exitCode != each.exitCode) {
            std::fprintf(stderr, "%s did not close on its first page\n", each.name);
            return 1;
        }
    }

    std::printf("Start-up to the first page shown, offscreen: the sample installer against a bare six-page "
                "QWizard, %d rounds\n",
                rounds);
    for (int round = 0; round < rounds; ++round) {
        std::printf("  round %d:", round + 1);
        // Alternating order, so that no program always runs on a warmer machine.
        for (size_t i = 0; i < programs.size(); ++i) {
            Program &each = programs.at(round % 2 == 0 ? i : programs.size() - 1 - i);
            const Run run = runOnce(each.command);
            if (!run.ok || run.exitCode != each.exitCode) {
                std::fprintf(stderr, "\nround %d failed: %s exit %d\n", round + 1, each.name, run.exitCode);
                return 1;
            }
            each.seconds.push_back(run.seconds);
            each.peakKiB = std::max(each.peakKiB, run.peakKiB);
            std::printf(" %s %.3f s;", each.name, run.seconds);
        }
        std::printf("\n");
        std::fflush(stdout);
    }
    const double wizardMedian = median(programs.at(1).seconds);
    for (const Program &each : programs) {
        std::printf("median: %s %.3f s, peak memory %.1f MiB\n", each.name, median(each.seconds),
                    each.peakKiB / 1024.0);
    }
    const double ratio = median(programs.at(0).seconds) / wizardMedian;
    std::printf("start-up: ratio %.3f to a bare QWizard (goal within 1.5: %s)\n", ratio, ratio <= 1.5 ? "met" : "missed");
    std::printf("start-up under a control script: ratio %.3f to a bare QWizard\n",
                median(programs.at(2).seconds) / wizardMedian);
    return 0;
}
