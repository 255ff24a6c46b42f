// An update of one component of many small files, as the maintenance tool runs it: the installed version
// kept aside (each file named in the journal before it moves), the new one downloaded over http from
// 127.0.0.1 and extracted, the tool's data written, what was kept aside removed. For each size, the median
// wall time of the update process over the rounds, the time per file, and the fsync(2) and fdatasync(2)
// calls of one more update under "strace -f -c" (when strace is there; its own time is not counted).
// Every round updates an installation of its own, made before it and not timed.
// With --data-load, no update: for each size, the data file an installation leaves is loaded again and again by
// the written maintenance tool, as each of its starts does (read, and every stored step made from its values);
// the median time of a load, in the tool's own process, so that the start of a process is no part of it.
//
// bench_update [rounds] [files...]               (default 3 rounds of 1000 and 10000 files)
// bench_update --data-load [rounds] [files...]   (default 21 loads of the data file of 10000 files)
// bench_update --install <target>                (run as the fixture installer: installs every component)
// bench_update --update                          (run as the written maintenance tool: updates every component)
// bench_update --load <rounds>                   (run as the written maintenance tool: loads its data file)
#include "benchrun.h"
#include "benchtree.h"
#include "toolfixture.h"

#include "data/fileio.h"
#include "operations/updateoperationfactory.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <ctime>

using namespace BenchTree;

namespace {

const QString componentName = QStringLiteral("Bulk");

// One update, as the written maintenance tool runs it from its data file.
int updateOnce(int argc, char *argv[])
{
    SDKApp<QCoreApplication> app(argc, argv);
    Vantle::init();
    try {
        const QString dataPath = app.datFile(app.binaryFile());
        if (dataPath.isEmpty()) {
            std::fprintf(stderr, "no data file beside %s\n", qPrintable(app.binaryFile()));
            return 1;
        }
        QList<Vantle::OperationBlob> blobs;
        Vantle::ResourceCollectionManager manager;
        InstallerRoad::readData(app, dataPath, Vantle::DataFileCookie, &blobs, &manager);
        Vantle::PackageManagerCore core(Vantle::PackageManagerCore::UpdaterMarker, blobs, QString(), QString(),
                                        Vantle::Protocol::Debug);
        return BenchRun::selectAllAndRun(&core, 1, true) ? 0 : 1;
    } catch (const Vantle::Error &error) {
        std::fprintf(stderr, "%s\n", qPrintable(error.message()));
        return 1;
    }
}

// Loads the tool's data file rounds times as a start of the tool does: its steps read and each one made from
// its stored values. Prints the data file's size, the steps and the median milliseconds of a load.
int loadOnce(int argc, char *argv[])
{
    SDKApp<QCoreApplication> app(argc, argv);
    Vantle::init();
    const int rounds = oddRounds(std::max(1, app.arguments().value(2).toInt()));
    const QString dataPath = app.datFile(app.binaryFile());
    if (dataPath.isEmpty()) {
        std::fprintf(stderr, "no data file beside %s\n", qPrintable(app.binaryFile()));
        return 1;
    }
    // Wall time, and the process's processor time, which a busy machine
    // disturbs less.
    QVector<double> milliseconds;
    QVector<double> processorMilliseconds;
    int steps = 0;
    try {
        for (int round = 0; round < rounds; ++round) {
            QElapsedTimer timer;
            timer.start();
            const std::clock_t processorStart = std::clock();
            QFile data(dataPath);
            Vantle::openForRead(&data);
            QList<Vantle::OperationBlob> blobs;
            Vantle::ResourceCollectionManager manager;
            qint64 marker = 0;
            Vantle::BinaryContent::readBinaryContent(&data, &blobs, &manager, &marker, Vantle::DataFileCookie);
            std::vector<std::unique_ptr<XoUpdater::UpdateOperation>> operations;
            for (const Vantle::OperationBlob &blob : qAsConst(blobs)) {
                std::unique_ptr<XoUpdater::UpdateOperation> operation(
                    XoUpdater::UpdateOperationFactory::instance().createInstance(blob.name));
                if (!operation || !operation->fromXml(blob.xml)) {
                    std::fprintf(stderr, "could not load the step %s\n", qPrintable(blob.name));
                    return 1;
                }
                operations.push_back(std::move(operation));
            }
            milliseconds << timer.nsecsElapsed() / 1e6;
            processorMilliseconds << double(std::clock() - processorStart) * 1000 / CLOCKS_PER_SEC;
            steps = int(operations.size());
        }
    } catch (const Vantle::Error &error) {
        std::fprintf(stderr, "%s\n", qPrintable(error.message()));
        return 1;
    }
    std::printf("data file of %lld bytes, %d steps: median load %.2f ms (processor %.2f ms) of %d\n",
                static_cast<long long>(QFileInfo(dataPath).size()), steps, BenchTree::median(milliseconds),
                BenchTree::median(processorMilliseconds), rounds);
    return 0;
}

// The component in version with count small files (100 to 200 bytes, each its own content) in folders
// of 100.
ToolFixture::Package bulk(const QString &version, int count)
{
    ToolFixture::Package package{componentName, version, {}};
    for (int i = 0; i < count; ++i) {
        QByteArray content = "file " + QByteArray::number(i) + " of version " + version.toUtf8() + '\n';
        content += QByteArray(100 + i % 100 - content.size() % 100, 'x') + '\n';
        package.files.append({QStringLiteral("bulk/d%1/f%2.txt").arg(i / 100).arg(i), content});
    }
    return package;
}

// Runs program with arguments, environment as given; the seconds, or a negative value when it failed.
double timeRun(const QString &program, const QStringList &arguments, const QProcessEnvironment &environment)
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.setStandardOutputFile(QProcess::nullDevice());
    QElapsedTimer timer;
    timer.start();
    process.start(program, arguments);
    const bool ok = process.waitForFinished(-1) && process.exitStatus() == QProcess::NormalExit
        && process.exitCode() == 0;
    return ok ? timer.nsecsElapsed() / 1e9 : -1;
}

// The calls strace -c counted of name, from its summary table.
long countedCalls(const QByteArray &summary, const QByteArray &name)
{
    for (const QByteArray &line : summary.split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() >= 5 && fields.last() == name) {
            return fields.at(3).toLong();
        }
    }
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc == 3 && qstrcmp(argv[1], "--install") == 0) {
        return BenchRun::installOnce(argc, argv, 1);
    }
    if (argc == 2 && qstrcmp(argv[1], "--update") == 0) {
        return updateOnce(argc, argv);
    }
    if (argc == 3 && qstrcmp(argv[1], "--load") == 0) {
        return loadOnce(argc, argv);
    }
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments();
    const bool dataLoad = args.size() > 1 && args.at(1) == QLatin1String("--data-load");
    if (dataLoad) {
        args.removeAt(1);
    }
    const int rounds = oddRounds(args.size() > 1 ? std::max(1, args.at(1).toInt()) : dataLoad ? 21 : 3);
    const QVector<int> sizes = sizesFrom(args, 1, dataLoad ? QVector<int>{10000} : QVector<int>{1000, 10000});

    QTemporaryDir dir;
    if (!dir.isValid()) {
        std::fprintf(stderr, "no temporary folder\n");
        return 1;
    }
    // The repository's URL goes to "current", a link to the version served.
    const QString served = dir.filePath(QStringLiteral("served"));
    const QString current = served + QStringLiteral("/current");
    QProcess server;
    QDir().mkpath(served);
    server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    server.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral(VANTLE_BENCH_SOURCE "/benchserver.py"), QStringLiteral("--root"), served});
    if (!server.waitForStarted() || !server.waitForReadyRead(30000)) {
        std::fprintf(stderr, "the http server did not start\n");
        return 1;
    }
    const QByteArray portLine = server.readLine().trimmed();
    const QString url = QStringLiteral("http://127.0.0.1:%1/current").arg(QString::fromLatin1(portLine.mid(5)));
    const auto serve = [&](const QString &version) {
        QFile::remove(current);
        return QFile::link(served + QLatin1Char('/') + version, current);
    };

    QString error;
    const QString installer = ToolFixture::buildInstaller(
        dir.filePath(QStringLiteral("installer")), QCoreApplication::applicationFilePath(),
        "<?xml version=\"1.0\"?>\n<Installer><Name>Product</Name><Version>1.0</Version>"
        "<MaintenanceToolName>Tool</MaintenanceToolName><RemoteRepositories><Repository><Url>"
            + url.toUtf8() + "</Url><Enabled>1</Enabled></Repository></RemoteRepositories></Installer>\n",
        &error);
    if (installer.isEmpty()) {
        std::fprintf(stderr, "could not build the installer: %s\n", qPrintable(error));
        return 1;
    }
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const QString &variable : {QStringLiteral("http_proxy"), QStringLiteral("HTTP_PROXY"),
                                    QStringLiteral("all_proxy"), QStringLiteral("ALL_PROXY")}) {
        environment.remove(variable);
    }
    environment.insert(QStringLiteral("TMPDIR"), dir.path());
    const QString strace = QStandardPaths::findExecutable(QStringLiteral("strace"));

    std::printf(dataLoad ? "Loads of the data file of one component of small files, %d per size\n"
                         : "Update of one component of small files, %d rounds per size\n",
                rounds);
    for (const int files : sizes) {
        const QString one = QStringLiteral("%1/v1-%2").arg(served).arg(files);
        const QString two = QStringLiteral("%1/v2-%2").arg(served).arg(files);
        if (!ToolFixture::writeRepository(one, {bulk(QStringLiteral("1.0"), files)})
            || !ToolFixture::writeRepository(two, {bulk(QStringLiteral("2.0"), files)})) {
            std::fprintf(stderr, "could not make the repositories\n");
            return 1;
        }
        // Installs version 1.0 into a new target and serves 2.0; the target, or empty when it failed.
        int made = 0;
        const auto installFresh = [&]() {
            const QString target = dir.filePath(QStringLiteral("target-%1-%2").arg(files).arg(++made));
            if (!serve(QFileInfo(one).fileName())
                || timeRun(installer, {QStringLiteral("--install"), target}, environment) < 0
                || !serve(QFileInfo(two).fileName())) {
                return QString();
            }
            return target;
        };
        const auto toolIn = [](const QString &target) {
            return target + QStringLiteral("/Tool.app/Contents/MacOS/Tool");
        };
        const auto checkAndRemove = [&](const QString &target) {
            const bool updated = ToolFixture::readFile(target + QStringLiteral("/bulk/d0/f0.txt"))
                                     .contains("of version 2.0");
            QDir(target).removeRecursively();
            return updated;
        };

        if (dataLoad) {
            const QString target = installFresh();
            QProcess tool;
            tool.setProcessEnvironment(environment);
            tool.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            if (target.isEmpty()) {
                std::fprintf(stderr, "the installation of %d files failed\n", files);
                return 1;
            }
            tool.start(toolIn(target), {QStringLiteral("--load"), QString::number(rounds)});
            if (!tool.waitForFinished(-1) || tool.exitStatus() != QProcess::NormalExit || tool.exitCode() != 0) {
                std::fprintf(stderr, "the loads of the data file of %d files failed\n", files);
                return 1;
            }
            std::printf("%d files: %s", files, tool.readAllStandardOutput().constData());
            std::fflush(stdout);
            QDir(target).removeRecursively();
            QDir(one).removeRecursively();
            QDir(two).removeRecursively();
            continue;
        }
        QVector<double> seconds;
        for (int round = 0; round < rounds; ++round) {
            const QString target = installFresh();
            const double taken =
                target.isEmpty() ? -1 : timeRun(toolIn(target), {QStringLiteral("--update")}, environment);
            if (taken < 0 || !checkAndRemove(target)) {
                std::fprintf(stderr, "round %d of %d files failed\n", round + 1, files);
                return 1;
            }
            seconds << taken;
            std::printf("  %d files, round %d: %.3f s\n", files, round + 1, taken);
            std::fflush(stdout);
        }
        const double median = BenchTree::median(seconds);
        std::printf("%d files: median %.3f s, %.3f ms per file\n", files, median, median * 1000 / files);

        if (!strace.isEmpty()) {
            const QString target = installFresh();
            const QString summary = dir.filePath(QStringLiteral("strace-%1.txt").arg(files));
            const double traced = target.isEmpty()
                ? -1
                : timeRun(strace,
                          {QStringLiteral("-f"), QStringLiteral("-c"), QStringLiteral("-e"),
                           QStringLiteral("trace=fsync,fdatasync"), QStringLiteral("-o"), summary, toolIn(target),
                           QStringLiteral("--update")},
                          environment);
            if (traced < 0 || !checkAndRemove(target)) {
                std::fprintf(stderr, "the traced update of %d files failed\n", files);
                return 1;
            }
            const QByteArray table = ToolFixture::readFile(summary);
            std::printf("%d files: %ld fsync, %ld fdatasync calls\n", files, countedCalls(table, "fsync"),
                        countedCalls(table, "fdatasync"));
        }
        std::fflush(stdout);
        QDir(one).removeRecursively();
        QDir(two).removeRecursively();
    }
    server.kill();
    server.waitForFinished();
    return 0;
}
