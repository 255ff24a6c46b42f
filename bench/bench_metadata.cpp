// The whole metadata fetch of an installer: Updates.xml and every package's meta archive over http from
// 127.0.0.1 (keep-alive, Nagle off), each checked against its SHA-1, extracted, and the component tree built,
// at 1,000 and 10,000 packages (and 50,000 when asked: today that size takes very long). Against what a
// shell does with the same repository: one curl for Updates.xml and every meta archive over one
// connection, "sha1sum -c", one "7z x" of all archives, a parse of Updates.xml. Each side a whole process,
// alternating rounds (an odd count), medians compared. Reports each size's ratio to the shell (goal: within
// 1.5 at 10,000), the growth from size to size against the linear one, and the peak memory (goal for
// 50,000: within 2 minutes and 500 MiB).
//
// bench_metadata [rounds] [largest]   (default 3 rounds, largest 10000; a larger one, as 50000, adds that size)
// bench_metadata --fetch              (run as the fixture installer: one fetch; used by the benchmark)
#include "app/init.h"
#include "core/packagemanagercore.h"
#include "foundation/errors.h"

#include "benchrepository.h"
#include "benchtree.h"
#include "installerroad.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHash>
#include <QLocale>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>

#include <sys/resource.h>

using namespace BenchTree;

namespace {

int fetchOnce(int argc, char *argv[])
{
    SDKApp<QCoreApplication> app(argc, argv);
    Vantle::init();
    int count = 0;
    QElapsedTimer timer;
    timer.start();
    double fetched = 0;
    try {
        Vantle::ResourceCollectionManager manager;
        std::unique_ptr<Vantle::PackageManagerCore> core = InstallerRoad::installerCore(app, &manager);
        core->autoRejectMessageBoxes();
        if (!core->fetchRemotePackagesTree()) {
            std::fprintf(stderr, "the fetch failed: %s\n", qPrintable(core->error()));
            return 1;
        }
        count = core->components(Vantle::PackageManagerCore::All).size();
        fetched = timer.nsecsElapsed() / 1e9;
    } catch (const Vantle::Error &error) {
        std::fprintf(stderr, "%s\n", qPrintable(error.message()));
        return 1;
    }
    struct rusage usage = {};
    getrusage(RUSAGE_SELF, &usage);
    // The core's end is part of the process's life the benchmark times; shown apart, as a tree that takes long
    // to tear down is a fault of its own.
    std::printf("components %d\nfetched %.3f\nclosed %.3f\npeak %ld\n", count, fetched,
                timer.nsecsElapsed() / 1e9 - fetched, usage.ru_maxrss);
    return 0;
}

struct Run
{
    double seconds = -1;
    long peakKiB = 0;
    double fetched = 0; // from the start to the tree built, inside the process
    double closed = 0;  // from the tree built to the core destroyed
};

// One fetch by the installer; fails unless it found every package.
Run timeFetch(const QString &installer, int packages, const QProcessEnvironment &environment)
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QElapsedTimer timer;
    timer.start();
    const QString wrapper = qEnvironmentVariable("VANTLE_BENCH_WRAPPER");
    if (wrapper.isEmpty()) {
        process.start(installer, {QStringLiteral("--fetch")});
    } else {
        process.start(wrapper, {installer, QStringLiteral("--fetch")});
    }
    const bool ok = process.waitForFinished(-1) && process.exitStatus() == QProcess::NormalExit
        && process.exitCode() == 0;
    Run run;
    const double seconds = timer.nsecsElapsed() / 1e9;
    QHash<QByteArray, QByteArray> values;
    for (const QByteArray &line : process.readAllStandardOutput().split('\n')) {
        const int blank = line.indexOf(' ');
        if (blank > 0) {
            values.insert(line.left(blank), line.mid(blank + 1).trimmed());
        }
    }
    const int found = values.value("components", "-1").toInt();
    run.peakKiB = values.value("peak").toLong();
    run.fetched = values.value("fetched").toDouble();
    run.closed = values.value("closed").toDouble();
    if (!ok || found != packages) {
        std::fprintf(stderr, "the installer found %d of %d packages\n", found, packages);
        return run;
    }
    run.seconds = seconds;
    return run;
}

// The shell's work; the script is written once per size.
double timeShell(const QString &script)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.setStandardOutputFile(QProcess::nullDevice());
    QElapsedTimer timer;
    timer.start();
    process.start(QStringLiteral("/bin/bash"), {script});
    const bool ok = process.waitForFinished(-1) && process.exitStatus() == QProcess::NormalExit
        && process.exitCode() == 0;
    return ok ? timer.nsecsElapsed() / 1e9 : -1;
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

struct Size
{
    int packages;
    double ours;
    double shell;
    long peakKiB;
};

} // namespace

int main(int argc, char *argv[])
{
    if (argc == 2 && qstrcmp(argv[1], "--fetch") == 0) {
        return fetchOnce(argc, argv);
    }
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int rounds = oddRounds(args.size() > 1 ? std::max(1, args.at(1).toInt()) : 3);
    const int largest = args.size() > 2 ? args.at(2).toInt() : 10000;
    QList<int> sizes{1000, 10000};
    if (largest > 10000) {
        sizes << largest;
    } else {
        std::printf("50,000 packages left out (give 50000 as the second argument to add them)\n");
    }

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
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const QString &variable : {QStringLiteral("http_proxy"), QStringLiteral("HTTP_PROXY"),
                                    QStringLiteral("all_proxy"), QStringLiteral("ALL_PROXY")}) {
        environment.remove(variable);
    }
    environment.insert(QStringLiteral("TMPDIR"), dir.path());

    QVector<Size> results;
    for (const int packages : qAsConst(sizes)) {
        const QString name = QStringLiteral("repo%1").arg(packages);
        const QString root = dir.filePath(name);
        std::printf("Writing a repository of %s packages\n", qPrintable(QLocale::c().toString(packages)));
        std::fflush(stdout);
        QVector<BenchRepository::Package> list;
        list.reserve(packages);
        for (int i = 0; i < packages; ++i) {
            list.append({QStringLiteral("org.bench.p%1").arg(i), QString(), false});
        }
        const QString url = QStringLiteral("http://127.0.0.1:%1/%2").arg(port).arg(name);
        QString error;
        const QString installer =
            BenchRepository::buildInstaller(dir.filePath(QStringLiteral("installer%1").arg(packages)), url, &error);
        if (!BenchRepository::writeRepository(root, list) || installer.isEmpty()
            || !writeShellScript(dir.filePath(name + QStringLiteral("-shell")), url, packages)) {
            std::fprintf(stderr, "could not prepare %d packages: %s\n", packages, qPrintable(error));
            return 1;
        }
        const QString script = dir.filePath(name + QStringLiteral("-shell/fetch.sh"));
        QVector<double> ours;
        QVector<double> shell;
        long peak = 0;
        for (int round = 0; round < rounds; ++round) {
            Run run;
            const auto runOurs = [&] {
                run = timeFetch(installer, packages, environment);
                ours << run.seconds;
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
            std::printf("  round %d: installer %.3f s (tree built after %.3f s, closed in %.3f s), shell %.3f s\n",
                        round + 1, ours.last(), run.fetched, run.closed, shell.last());
            std::fflush(stdout);
        }
        const Size size{packages, median(ours), median(shell), peak};
        results << size;
        std::printf("%s packages: installer %.3f s, shell %.3f s, ratio %.3f, peak memory %.1f MiB\n",
                    qPrintable(QLocale::c().toString(packages)), size.ours, size.shell, size.ours / size.shell,
                    double(size.peakKiB) / 1024.0);
        std::fflush(stdout);
        QDir(root).removeRecursively();
    }
    server.kill();
    server.waitForFinished();

    std::printf("Ratios and growth:\n");
    for (int i = 0; i < results.size(); ++i) {
        const Size &size = results.at(i);
        const double ratio = size.ours / size.shell;
        if (size.packages == 10000) {
            std::printf("  10,000 packages: ratio to the shell %.3f (goal within 1.5: %s)\n", ratio,
                        ratio <= 1.5 ? "met" : "missed");
        } else if (size.packages == 50000) {
            const bool met = size.ours <= 120 && size.peakKiB <= 500 * 1024;
            std::printf("  50,000 packages: %.1f s, %.1f MiB, ratio to the shell %.3f (goal within 120 s and "
                        "500 MiB: %s)\n",
                        size.ours, double(size.peakKiB) / 1024.0, ratio, met ? "met" : "missed");
        } else {
            std::printf("  %s packages: ratio to the shell %.3f\n", qPrintable(QLocale::c().toString(size.packages)),
                        ratio);
        }
        if (i > 0) {
            const Size &previous = results.at(i - 1);
            const double linear = double(size.packages) / previous.packages;
            const double growth = size.ours / previous.ours;
            std::printf("  growth %d -> %d packages: installer %.1fx, shell %.1fx (linear %.1fx; goal at most "
                        "1.5 times linear: %s)\n",
                        previous.packages, size.packages, growth, size.shell / previous.shell, linear,
                        growth <= 1.5 * linear ? "met" : "missed");
        }
    }
    return 0;
}
