// The real installer from its start to its component page, offscreen, against one repository served over http
// on 127.0.0.1 (keep-alive, Nagle off) in which every package has its own meta archive: the installer fetches
// Updates.xml and every meta archive, checks each against its SHA-1, extracts them, builds the component tree and
// shows it. A Qt plug-in (componentpagereacher) presses Next on every page until the component page is shown and
// then ends the program; the time is the process's whole life, from its start to its exit, and its peak memory
// is the high-water mark the plug-in reads at the process's exit. Against what a shell does with the same repository: one curl for Updates.xml and every
// meta archive over one connection, "sha1sum -c", one "7z x" of all archives, a parse of Updates.xml. Each side a
// whole process, alternating rounds (an odd count), medians compared.
// Reported: each size's ratio to the shell (goal at the largest size: within 1.5), the growth from size to size
// against the linear one (goal: at most 1.5 times linear), and the peak memory beyond that of the same installer
// with a repository of one package (goal: under 2 KB per package).
//
// bench_metadata [rounds] [packages...]   (default 3 rounds of 10000 and 50000 packages)
// VANTLE_BENCH_WRAPPER=program runs the installer under program (a profiler), given the installer's command line.
#include "benchrepository.h"
#include "benchtree.h"
#include "toolfixture.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QLocale>
#include <QProcess>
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

using namespace BenchTree;

namespace {

double now()
{
    timespec time{};
    clock_gettime(CLOCK_MONOTONIC, &time);
    return double(time.tv_sec) + double(time.tv_nsec) / 1e9;
}

struct Run
{
    double seconds = -1; // the process's life; negative when it failed
    double page = 0;     // from its start to the component page shown
    long peakKiB = 0;
    QByteArray window; // the wizard's size on the component page
};

// One run of the installer up to its component page; fails unless the page lists every package.
Run runInstaller(const QString &installer, const QString &work, int packages)
{
    const QString report = work + QStringLiteral("/report");
    QFile::remove(report);
    QStringList command{installer, QStringLiteral("TargetDir=") + work + QStringLiteral("/target")};
    const QString wrapper = qEnvironmentVariable("VANTLE_BENCH_WRAPPER");
    if (!wrapper.isEmpty()) {
        command.prepend(wrapper);
    }
    std::vector<std::string> storage;
    for (const QString &part : qAsConst(command)) {
        storage.push_back(QFile::encodeName(part).toStdString());
    }
    std::vector<char *> argv;
    for (std::string &part : storage) {
        argv.push_back(part.data());
    }
    argv.push_back(nullptr);
    setenv("VANTLE_BENCH_REPORT", QFile::encodeName(report).constData(), 1);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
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
    const double seconds = now() - start;
    QHash<QByteArray, QByteArray> values;
    QFile file(report);
    if (file.open(QIODevice::ReadOnly)) {
        for (const QByteArray &line : file.readAll().split('\n')) {
            const int blank = line.indexOf(' ');
            if (blank > 0) {
                values.insert(line.left(blank), line.mid(blank + 1).trimmed());
            }
        }
    }
    const int rows = values.value("rows", "-1").toInt();
    if (waited != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0 || rows != packages) {
        std::fprintf(stderr, "the installer ended with %d (signal %d) and showed %d of %d packages\n",
                     WIFEXITED(status) ? WEXITSTATUS(status) : -1, WIFSIGNALED(status) ? WTERMSIG(status) : 0, rows,
                     packages);
        return run;
    }
    run.seconds = seconds;
    run.page = values.value("page").toDouble() - start;
    // The plug-in's figure: the kernel's counts the benchmark's own memory, shared until the exec.
    run.peakKiB = values.value("peak", QByteArray::number(qlonglong(usage.ru_maxrss))).toLong();
    run.window = values.value("window");
    return run;
}

// The shell's work; the script is written once per size.
double timeShell(const QString &script)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.setStandardOutputFile(QProcess::nullDevice());
    const double start = now();
    process.start(QStringLiteral("/bin/bash"), {script});
    const bool ok = process.waitForFinished(-1) && process.exitStatus() == QProcess::NormalExit
        && process.exitCode() == 0;
    return ok ? now() - start : -1;
}

// A script that fetches Updates.xml and every meta archive into its work folder (given as its argument)
// over one connection, checks them, extracts them with one 7z run and parses Updates.xml.
bool writeShellScript(const QString &folder, const QString &url, int packages)
{
    QByteArray curl = "url = \"" + url.toUtf8() + "/Updates.xml\"\noutput = \"Updates.xml\"\n";
    for (int i = 0; i < packages; ++i) {
        const QByteArray name = "org.bench.p" + QByteArray::number(i);
        curl += "url = \"" + url.toUtf8() + '/' + name + "/1.0meta.7z\"\noutput = \"meta/" + name + "-1.0-meta.7z\"\n";
    }
    if (!ToolFixture::writeFile(folder + QStringLiteral("/curl.conf"), curl)) {
        return false;
    }
    const QByteArray script =
        "set -euo pipefail\n"
        "work=$(mktemp -d)\ntrap 'rm -rf \"$work\"' EXIT\ncd \"$work\"\nmkdir meta out\n"
        "curl -sS --fail -K '" + folder.toUtf8() + "/curl.conf'\n"
        // The sums come out of the description, as the installer takes them.
        "python3 -c 'import sys, xml.etree.ElementTree as E\n"
        "for p in E.parse(\"Updates.xml\").getroot().iter(\"PackageUpdate\"):\n"
        "    print(\"%s  meta/%s-%s-meta.7z\" % (p.findtext(\"SHA1\"), p.findtext(\"Name\"), p.findtext(\"Version\")))'"
        " > sums\n"
        "sha1sum --quiet -c sums\n"
        "7z x -y -bd -oout 'meta/*.7z' > /dev/null\n";
    return ToolFixture::writeFile(folder + QStringLiteral("/fetch.sh"), script);
}

// The repository of that many packages below the server's root, and the installer bundle around the real
// installer whose only repository it is; the installer's executable, or an empty text.
QString prepare(const QString &root, quint16 port, int packages)
{
    const QString name = QStringLiteral("repo%1").arg(packages);
    std::printf("Writing a repository of %s packages\n", qPrintable(QLocale::c().toString(packages)));
    std::fflush(stdout);
    QVector<BenchRepository::Package> list;
    list.reserve(packages);
    for (int i = 0; i < packages; ++i) {
        list.append({QStringLiteral("org.bench.p%1").arg(i), QString(), false});
    }
    const QString url = QStringLiteral("http://127.0.0.1:%1/%2").arg(port).arg(name);
    QString error;
    const QString installer = ToolFixture::buildInstaller(
        root + QStringLiteral("/installer%1").arg(packages), QStringLiteral(VANTLE_INSTALLER),
        "<?xml version=\"1.0\"?>\n<Installer><Name>Bench</Name><Version>1.0</Version>"
        "<MaintenanceToolName>Tool</MaintenanceToolName><RemoteRepositories><Repository><Url>"
            + url.toUtf8() + "</Url><Enabled>1</Enabled></Repository></RemoteRepositories></Installer>\n",
        &error);
    if (!BenchRepository::writeRepository(root + QLatin1Char('/') + name, list) || installer.isEmpty()
        || !writeShellScript(root + QLatin1Char('/') + name + QStringLiteral("-shell"), url, packages)) {
        std::fprintf(stderr, "could not prepare %d packages: %s\n", packages, qPrintable(error));
        return QString();
    }
    return installer;
}

struct Size
{
    int packages;
    double ours;
    double shell;
    double page;
    long peakKiB;
};

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int rounds = oddRounds(args.size() > 1 ? std::max(1, args.at(1).toInt()) : 3);
    const QVector<int> sizes = sizesFrom(args, 2, {10000, 50000});

    QTemporaryDir dir;
    if (!dir.isValid()) {
        std::fprintf(stderr, "no temporary folder\n");
        return 1;
    }
    QProcess server;
    const quint16 port = BenchRepository::startServer(&server, dir.path());
    if (port == 0) {
        std::fprintf(stderr, "the http server did not start\n");
        return 1;
    }
    for (const char *variable : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
        unsetenv(variable);
    }
    setenv("TMPDIR", QFile::encodeName(dir.path()).constData(), 1);
    setenv("HOME", QFile::encodeName(dir.path()).constData(), 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    setenv("QT_QPA_GENERIC_PLUGINS", "componentpagereacher", 1);
    setenv("QT_PLUGIN_PATH", VANTLE_BENCH_PLUGINS, 1);

    // The installer with one package: what it needs before the packages come.
    long emptyKiB = 0;
    {
        const QString installer = prepare(dir.path(), port, 1);
        if (installer.isEmpty()) {
            return 1;
        }
        for (int round = 0; round < rounds; ++round) {
            const Run run = runInstaller(installer, dir.filePath(QStringLiteral("installer1")), 1);
            if (run.seconds < 0) {
                return 1;
            }
            emptyKiB = std::max(emptyKiB, run.peakKiB);
        }
        std::printf("1 package: peak memory %.1f MiB\n", emptyKiB / 1024.0);
        QDir(dir.filePath(QStringLiteral("repo1"))).removeRecursively();
    }

    QVector<Size> results;
    for (const int packages : sizes) {
        const QString installer = prepare(dir.path(), port, packages);
        if (installer.isEmpty()) {
            return 1;
        }
        const QString work = dir.filePath(QStringLiteral("installer%1").arg(packages));
        const QString script = dir.filePath(QStringLiteral("repo%1-shell/fetch.sh").arg(packages));
        QVector<double> ours;
        QVector<double> pages;
        QVector<double> shell;
        long peak = 0;
        for (int round = 0; round < rounds; ++round) {
            Run run;
            const auto runOurs = [&] {
                run = runInstaller(installer, work, packages);
                ours << run.seconds;
                pages << run.page;
                peak = std::max(peak, run.peakKiB);
                return run.seconds >= 0;
            };
            const auto runShell = [&] {
                shell << timeShell(script);
                return shell.last() >= 0;
            };
            const bool ok = round % 2 ? runShell() && runOurs() : runOurs() && runShell();
            if (!ok) {
                std::fprintf(stderr, "a fetch of %d packages failed\n", packages);
                return 1;
            }
            std::printf("  round %d: installer %.3f s (component page after %.3f s, window %s), shell %.3f s, peak "
                        "%.1f MiB\n",
                        round + 1, ours.last(), run.page, run.window.constData(), shell.last(), run.peakKiB / 1024.0);
            std::fflush(stdout);
        }
        const Size size{packages, median(ours), median(shell), median(pages), peak};
        results << size;
        std::printf("%s packages: installer %.3f s (component page after %.3f s), shell %.3f s, ratio %.3f, peak "
                    "memory %.1f MiB\n",
                    qPrintable(QLocale::c().toString(packages)), size.ours, size.page, size.shell,
                    size.ours / size.shell, size.peakKiB / 1024.0);
        std::fflush(stdout);
        QDir(dir.filePath(QStringLiteral("repo%1").arg(packages))).removeRecursively();
    }
    server.kill();
    server.waitForFinished();

    std::printf("Ratios and growth:\n");
    for (int i = 0; i < results.size(); ++i) {
        const Size &size = results.at(i);
        const double ratio = size.ours / size.shell;
        const double perPackage = double(size.peakKiB - emptyKiB) * 1024.0 / (size.packages - 1);
        const bool largest = i == results.size() - 1;
        std::printf("  %s packages: ratio to the shell %.3f%s; memory beyond one package's %.0f bytes per package%s\n",
                    qPrintable(QLocale::c().toString(size.packages)), ratio,
                    largest ? (ratio <= 1.5 ? " (goal within 1.5: met)" : " (goal within 1.5: missed)") : "",
                    perPackage,
                    largest ? (perPackage < 2048 ? " (goal under 2 KB: met)" : " (goal under 2 KB: missed)") : "");
        if (i > 0) {
            const Size &previous = results.at(i - 1);
            const double linear = double(size.packages) / previous.packages;
            const double growth = size.ours / previous.ours;
            std::printf("  growth %d -> %d packages: installer %.2fx, shell %.2fx (linear %.1fx; goal at most "
                        "1.5 times linear: %s)\n",
                        previous.packages, size.packages, growth, size.shell / previous.shell, linear,
                        growth <= 1.5 * linear ? "met" : "missed");
        }
    }
    return 0;
}
