// The sample installer's start-up against a bare six-page QWizard program, side by side in alternating rounds
// (an odd count), offscreen, medians compared. Each program runs from its start until its first page is shown and
// then closes: the installer under a control script whose introduction page callback presses Cancel (which closes
// the wizard there without a question), the bare wizard by itself. So "first page shown" is seen from outside the
// product, without timing code in it: the time is the process's whole life, from its start to its exit, taken the
// same way for both.
// Reported: the ratio of the medians (goal: within 2) and each program's peak memory (the largest resident set
// of its runs, from the rusage of the ended child).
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

    const QString installer = QStringLiteral(VANTLE_SAMPLE_INSTALLER);
    const QString wizard = QStringLiteral(VANTLE_BARE_WIZARD);
    if (!QFileInfo(installer).isExecutable()) {
        std::fprintf(stderr, "%s is missing: build the target \"sample\"\n", qPrintable(installer));
        return 1;
    }
    QTemporaryDir work;
    const QString script = work.filePath(QStringLiteral("firstpage.qs"));
    QFile file(script);
    const QByteArray program = "function Controller() {}\n"
                               "Controller.prototype.IntroductionPageCallback = function() {\n"
                               "    gui.clickButton(buttons.CancelButton);\n"
                               "}\n";
    if (!work.isValid() || !file.open(QIODevice::WriteOnly) || file.write(program) != program.size()
        || !file.flush()) {
        std::fprintf(stderr, "cannot write the control script\n");
        return 1;
    }
    file.close();
    const QStringList installerCommand{installer, QStringLiteral("--script"), script,
                                       QStringLiteral("TargetDir=") + work.filePath(QStringLiteral("target"))};
    const QStringList wizardCommand{wizard};

    // One unmeasured run each: the first start pays for loading the libraries from disk.
    if (!runOnce(installerCommand).ok || !runOnce(wizardCommand).ok) {
        return 1;
    }

    std::vector<double> installerSeconds;
    std::vector<double> wizardSeconds;
    long installerPeak = 0;
    long wizardPeak = 0;
    std::printf("Start-up to the first page shown, offscreen: the sample installer against a bare six-page "
                "QWizard, %d rounds\n",
                rounds);
    for (int round = 0; round < rounds; ++round) {
        Run first;
        Run second;
        // Alternating order, so that neither side always runs on a warmer machine.
        if (round % 2 == 0) {
            first = runOnce(installerCommand);
            second = runOnce(wizardCommand);
        } else {
            second = runOnce(wizardCommand);
            first = runOnce(installerCommand);
        }
        // The installer closed on its first page: cancelled there, which is its exit code 3; any other code
        // means it did not get there.
        if (!first.ok || !second.ok || first.exitCode != 3 || second.exitCode != 0) {
            std::fprintf(stderr, "round %d failed: installer exit %d, wizard exit %d\n", round + 1, first.exitCode,
                         second.exitCode);
            return 1;
        }
        installerSeconds.push_back(first.seconds);
        wizardSeconds.push_back(second.seconds);
        installerPeak = std::max(installerPeak, first.peakKiB);
        wizardPeak = std::max(wizardPeak, second.peakKiB);
        std::printf("  round %d: installer %.3f s, bare wizard %.3f s\n", round + 1, first.seconds, second.seconds);
        std::fflush(stdout);
    }
    const double installerMedian = median(installerSeconds);
    const double wizardMedian = median(wizardSeconds);
    const double ratio = installerMedian / wizardMedian;
    std::printf("median: installer %.3f s, bare wizard %.3f s\n", installerMedian, wizardMedian);
    std::printf("peak memory: installer %.1f MiB, bare wizard %.1f MiB\n", installerPeak / 1024.0,
                wizardPeak / 1024.0);
    std::printf("start-up: ratio %.3f to a bare QWizard (goal within 2: %s)\n", ratio, ratio <= 2.0 ? "met" : "missed");
    return 0;
}
