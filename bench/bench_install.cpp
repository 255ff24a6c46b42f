// A whole installation against its practical limit, each side a process of its own, in alternating rounds (an
// odd count), medians compared. The product: four components holding the shared tree (about 200 MB of text,
// random data and small files), each one 7z archive with its ".sha1", in a file repository and in the same
// repository served over http on 127.0.0.1. The limit: copying the same archives and running "7z x" on each.
// Reported: each installation's ratio to the limit (goal: within 1.3) and its peak memory.
//
// bench_install [rounds]   (default 3)
// bench_install --install <repository URL> <target> <temporary folder>   (one installation from the fixture
//                                                                           bundle; used by the benchmark)
#include "app/init.h"
#include "components/component.h"
#include "core/packagemanagercore.h"
#include "foundation/errors.h"

#include "benchtree.h"
#include "installerroad.h"
#include "toolfixture.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QUrl>

#include <algorithm>
#include <cstdio>

#include <sys/resource.h>

using namespace BenchTree;

namespace {

// The product's components and the folders of the tree each one holds.
const QList<QPair<QString, QStringList>> &productComponents()
{
    static const QList<QPair<QString, QStringList>> components{
        {QStringLiteral("logs"), {QStringLiteral("logs")}},
        {QStringLiteral("blobs"), {QStringLiteral("blobs")}},
        {QStringLiteral("small"), {QStringLiteral("small")}},
        {QStringLiteral("docs"), {}},
    };
    return components;
}

const QString archiveEntry = QStringLiteral("data.7z");
const QString version = QStringLiteral("1.0");

// One installation through the core, as the installer runs it from its bundle; prints the process's peak
// memory in KiB.
int installOnce(int argc, char *argv[])
{
    SDKApp<QCoreApplication> app(argc, argv);
    const QStringList args = app.arguments();
    const QString repository = args.value(2);
    const QString target = args.value(3);
    const QString temporary = args.value(4);
    Vantle::init();
    try {
        Vantle::ResourceCollectionManager manager;
        std::unique_ptr<Vantle::PackageManagerCore> core = InstallerRoad::installerCore(app, &manager);
        core->setValue(QStringLiteral("TargetDir"), target);
        core->autoRejectMessageBoxes();
        for (const auto &entry : productComponents()) {
            auto *component = new Vantle::Component(core.get());
            component->setValue(QStringLiteral("Name"), entry.first);
            component->setValue(QStringLiteral("DisplayName"), entry.first);
            component->setValue(QStringLiteral("Version"), version);
            component->setRepositoryUrl(QUrl(repository));
            component->setLocalTempPath(temporary);
            component->setChecksumRequired(true);
            component->addDownloadableArchive(archiveEntry);
            component->setCheckState(Qt::Checked);
            core->appendRootComponent(component);
        }
        if (!core->runInstaller()) {
            std::fprintf(stderr, "installation failed: %s\n", qPrintable(core->error()));
            return 1;
        }
    } catch (const Vantle::Error &error) {
        std::fprintf(stderr, "%s\n", qPrintable(error.message()));
        return 1;
    }
    struct rusage usage = {};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("peak %ld\n", usage.ru_maxrss);
    return 0;
}

// The free port of a new listening socket, closed again for the server to take.
quint16 freePort()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort();
}

bool waitForPort(quint16 port)
{
    for (int i = 0; i < 100; ++i) {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, port);
        if (socket.waitForConnected(100)) {
            return true;
        }
        QThread::msleep(50);
    }
    return false;
}

// Runs one installation process; the seconds and its peak memory, or a negative time when it failed.
double timeInstall(const QString &installer, const QString &repository, const QString &target,
                   const QString &temporary, long *peakKiB)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QElapsedTimer timer;
    timer.start();
    process.start(installer, {QStringLiteral("--install"), repository, target, temporary});
    const bool ok = process.waitForFinished(-1) && process.exitStatus() == QProcess::NormalExit
        && process.exitCode() == 0;
    const double seconds = timer.nsecsElapsed() / 1e9;
    const QByteArray output = process.readAllStandardOutput();
    const int at = output.lastIndexOf("peak ");
    *peakKiB = at < 0 ? 0 : output.mid(at + 5).trimmed().toLong();
    return ok ? seconds : -1;
}

// The limit: the archives copied, then "7z x" on each into the target.
double timeLimit(const QString &repository, const QString &copies, const QString &target)
{
    QElapsedTimer timer;
    timer.start();
    QDir().mkpath(copies);
    for (const auto &entry : productComponents()) {
        const QString source = QStringLiteral("%1/%2/%3%4").arg(repository, entry.first, version, archiveEntry);
        const QString copy = QStringLiteral("%1/%2.7z").arg(copies, entry.first);
        if (!QFile::copy(source, copy)
            || !run7z({"x", "-bd", "-y", QStringLiteral("-o") + target, copy}, copies)) {
            return -1;
        }
    }
    return timer.nsecsElapsed() / 1e9;
}

bool makeRepository(const QString &tree, const QString &repository)
{
    for (const auto &entry : productComponents()) {
        const QString folder = repository + QLatin1Char('/') + entry.first;
        QDir().mkpath(folder);
        const QString archive = QStringLiteral("%1/%2%3").arg(folder, version, archiveEntry);
        QStringList arguments{"a", "-bd", "-mx=5", "-m0=LZMA2", archive};
        if (entry.second.isEmpty()) {
            // A small component of its own: a few files written here.
            const QString docs = tree + QStringLiteral("/docs");
            if (!makeSmallFiles(docs, 200)) {
                return false;
            }
            arguments << QStringLiteral("docs");
        } else {
            arguments << entry.second;
        }
        if (!run7z(arguments, tree)) {
            return false;
        }
        QFile file(archive);
        QCryptographicHash hash(QCryptographicHash::Sha1);
        if (!file.open(QIODevice::ReadOnly) || !hash.addData(&file)) {
            return false;
        }
        QFile sum(archive + QStringLiteral(".sha1"));
        if (!sum.open(QIODevice::WriteOnly) || sum.write(hash.result().toHex()) != 40 || !sum.flush()) {
            return false;
        }
    }
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc == 5 && qstrcmp(argv[1], "--install") == 0) {
        return installOnce(argc, argv);
    }
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int rounds = oddRounds(args.size() > 1 ? std::max(1, args.at(1).toInt()) : 3);

    QTemporaryDir dir;
    if (!dir.isValid()) {
        std::fprintf(stderr, "no temporary folder\n");
        return 1;
    }
    QString tree;
    qint64 bytes = 0;
    if (!prepareTree(dir.path(), &tree, &bytes)) {
        return 1;
    }
    const QString repository = dir.filePath(QStringLiteral("repository"));
    if (!makeRepository(tree, repository)) {
        std::fprintf(stderr, "could not make the repository\n");
        return 1;
    }
    QDir(tree).removeRecursively();
    std::printf("Repository: %.1f MiB of archives\n", double(treeSize(repository)) / kMiB);

    const quint16 port = freePort();
    QProcess server;
    // Its request log would drown the report.
    server.setStandardOutputFile(QProcess::nullDevice());
    server.setStandardErrorFile(QProcess::nullDevice());
    server.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral("-m"), QStringLiteral("http.server"), QStringLiteral("--bind"),
                  QStringLiteral("127.0.0.1"), QString::number(port), QStringLiteral("--directory"), repository});
    if (!server.waitForStarted() || !waitForPort(port)) {
        std::fprintf(stderr, "the http server did not start\n");
        return 1;
    }
    QString error;
    const QString installer = ToolFixture::buildInstaller(
        dir.filePath(QStringLiteral("installer")), QCoreApplication::applicationFilePath(),
        "<?xml version=\"1.0\"?>\n<Installer><Name>Bench</Name><Version>1.0</Version>"
        "<MaintenanceToolName>Tool</MaintenanceToolName></Installer>\n",
        &error);
    if (installer.isEmpty()) {
        std::fprintf(stderr, "could not build the installer: %s\n", qPrintable(error));
        return 1;
    }
    const QString fileUrl = QUrl::fromLocalFile(repository).toString();
    const QString httpUrl = QStringLiteral("http://127.0.0.1:%1").arg(port);

    QVector<double> fileSeconds;
    QVector<double> httpSeconds;
    QVector<double> limitSeconds;
    long filePeak = 0;
    long httpPeak = 0;
    bool ok = true;
    const auto round = [&](int index, int side) {
        const QString work = dir.filePath(QStringLiteral("round%1-%2").arg(index).arg(side));
        const QString target = work + QStringLiteral("/target");
        long peak = 0;
        double seconds = -1;
        if (side == 0) {
            seconds = timeInstall(installer, fileUrl, target, work + QStringLiteral("/temp"), &peak);
            fileSeconds << seconds;
            filePeak = std::max(filePeak, peak);
        } else if (side == 1) {
            seconds = timeInstall(installer, httpUrl, target, work + QStringLiteral("/temp"), &peak);
            httpSeconds << seconds;
            httpPeak = std::max(httpPeak, peak);
        } else {
            seconds = timeLimit(repository, work + QStringLiteral("/copies"), target);
            limitSeconds << seconds;
        }
        ok = ok && seconds >= 0;
        QDir(work).removeRecursively();
    };
    std::printf("Installation from a file and an http repository against copying and 7z x, %d rounds\n", rounds);
    for (int index = 0; index < rounds && ok; ++index) {
        for (int step = 0; step < 3; ++step) {
            round(index, (step + index) % 3);
        }
        if (ok) {
            std::printf("  round %d: file %.3f s, http %.3f s, limit %.3f s\n", index + 1, fileSeconds.last(),
                        httpSeconds.last(), limitSeconds.last());
            std::fflush(stdout);
        }
    }
    server.kill();
    server.waitForFinished();
    if (!ok) {
        std::fprintf(stderr, "a round failed\n");
        return 1;
    }
    const double limit = median(limitSeconds);
    const double file = median(fileSeconds) / limit;
    const double http = median(httpSeconds) / limit;
    std::printf("median: file %.3f s, http %.3f s, limit %.3f s\n", median(fileSeconds), median(httpSeconds), limit);
    std::printf("file repository: ratio %.3f to the limit (goal within 1.3: %s), peak memory %.1f MiB\n", file,
                file <= 1.3 ? "met" : "missed", filePeak / 1024.0);
    std::printf("http repository: ratio %.3f to the limit (goal within 1.3: %s), peak memory %.1f MiB\n", http,
                http <= 1.3 ? "met" : "missed", httpPeak / 1024.0);
    return 0;
}
