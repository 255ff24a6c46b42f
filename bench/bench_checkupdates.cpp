// The headless update check (the real maintenance tool with "--checkupdates") of an installation that has
// one package, against a repository served over http on 127.0.0.1 that offers a newer version of it beside
// many packages the installation does not have. For each size of the repository, the median wall time of the
// check over the rounds (the check must list the one update); reported: each size's ratio to the repository of
// one package (goal: within 2 at 1,000 packages).
//
// bench_checkupdates [rounds] [packages...]   (default 5 rounds of 1 and 1000 packages)
// bench_checkupdates --install <target>       (run as the fixture installer: installs every component)
#include "benchrepository.h"
#include "benchrun.h"
#include "benchtree.h"
#include "toolfixture.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>

using namespace BenchTree;

namespace {

const QString installedName = QStringLiteral("org.bench.installed");

// The repository of that many packages: the installed one in version 2.0, the others in 1.0.
QVector<BenchRepository::Package> repository(int packages)
{
    QVector<BenchRepository::Package> list;
    list.append({installedName, QString(), false, QStringLiteral("2.0")});
    for (int i = 1; i < packages; ++i) {
        list.append({QStringLiteral("org.bench.p%1").arg(i), QString(), false, QString()});
    }
    return list;
}

struct Check
{
    double seconds = -1; // negative when it failed
    QByteArray output;
};

Check runCheck(const QString &tool, const QProcessEnvironment &environment)
{
    QProcess process;
    process.setProcessEnvironment(environment);
    // Its warnings are shown when it fails.
    process.setProcessChannelMode(QProcess::SeparateChannels);
    QElapsedTimer timer;
    timer.start();
    process.start(tool, {QStringLiteral("--checkupdates")});
    Check check;
    const bool ok = process.waitForFinished(-1) && process.exitStatus() == QProcess::NormalExit
        && process.exitCode() == 0;
    if (ok) {
        check.seconds = timer.nsecsElapsed() / 1e9;
    }
    check.output = process.readAllStandardOutput();
    if (!ok) {
        check.output += process.readAllStandardError();
    }
    return check;
}

// Runs the fixture installer into target; false when it failed.
bool install(const QString &installer, const QString &target, const QProcessEnvironment &environment)
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.setStandardOutputFile(QProcess::nullDevice());
    process.start(installer, {QStringLiteral("--install"), target});
    return process.waitForFinished(-1) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc == 3 && qstrcmp(argv[1], "--install") == 0) {
        return BenchRun::installOnce(argc, argv, 1);
    }
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int rounds = oddRounds(args.size() > 1 ? std::max(1, args.at(1).toInt()) : 5);
    const QVector<int> sizes = sizesFrom(args, 1, {1, 1000});

    QTemporaryDir dir;
    if (!dir.isValid()) {
        std::fprintf(stderr, "no temporary folder\n");
        return 1;
    }
    // The repository's URL goes to "current", a link to the repository served.
    const QString served = dir.filePath(QStringLiteral("served"));
    const QString current = served + QStringLiteral("/current");
    QDir().mkpath(served);
    QProcess server;
    const quint16 port = BenchRepository::startServer(&server, served);
    if (port == 0) {
        std::fprintf(stderr, "the http server did not start\n");
        return 1;
    }
    const QString url = QStringLiteral("http://127.0.0.1:%1/current").arg(port);
    const auto serve = [&](const QString &name) {
        QFile::remove(current);
        return QFile::link(served + QLatin1Char('/') + name, current);
    };
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const QString &variable : {QStringLiteral("http_proxy"), QStringLiteral("HTTP_PROXY"),
                                    QStringLiteral("all_proxy"), QStringLiteral("ALL_PROXY")}) {
        environment.remove(variable);
    }
    environment.insert(QStringLiteral("TMPDIR"), dir.path());
    environment.insert(QStringLiteral("HOME"), dir.path());

    // The installation: the one package in 1.0, installed by this benchmark as a fixture installer; its
    // maintenance tool then becomes the real executable, which reads the tool's data file beside it.
    QString error;
    const QString installer =
        BenchRepository::buildInstaller(dir.filePath(QStringLiteral("installer")), url, &error);
    const QString target = dir.filePath(QStringLiteral("target"));
    const QString tool = target + QStringLiteral("/Tool.app/Contents/MacOS/Tool");
    if (installer.isEmpty()
        || !BenchRepository::writeRepository(served + QStringLiteral("/installed"),
                                             {{installedName, QString(), false, QStringLiteral("1.0")}})
        || !serve(QStringLiteral("installed"))
        || !install(installer, target, environment) || !QFile::remove(tool)
        || !QFile::copy(QStringLiteral(VANTLE_INSTALLER), tool)) {
        std::fprintf(stderr, "could not make the installation: %s\n", qPrintable(error));
        return 1;
    }

    std::printf("Update check of an installation of one package, %d rounds per repository size\n", rounds);
    QVector<double> medians;
    for (const int packages : sizes) {
        const QString name = QStringLiteral("repo%1").arg(packages);
        if (!BenchRepository::writeRepository(served + QLatin1Char('/') + name, repository(packages))
            || !serve(name)) {
            std::fprintf(stderr, "could not make the repository of %d packages\n", packages);
            return 1;
        }
        QVector<double> seconds;
        for (int round = 0; round < rounds; ++round) {
            const Check check = runCheck(tool, environment);
            if (check.seconds < 0 || !check.output.contains("version=\"2.0\"")) {
                std::fprintf(stderr, "round %d of %d packages failed: %s\n", round + 1, packages,
                             check.output.constData());
                return 1;
            }
            seconds << check.seconds;
            std::printf("  %d packages, round %d: %.3f s\n", packages, round + 1, check.seconds);
            std::fflush(stdout);
        }
        medians << BenchTree::median(seconds);
        std::printf("%d packages: median %.3f s\n", packages, medians.last());
        std::fflush(stdout);
    }
    for (int i = 1; i < sizes.size(); ++i) {
        std::printf("%d packages against %d: ratio %.2f (goal: within 2)\n", sizes.at(i), sizes.first(),
                    medians.at(i) / medians.first());
    }
    server.kill();
    server.waitForFinished();
    return 0;
}
