// Extraction throughput of the archive facade against the 7z command on the same archive: about 200 MB
// of log-like text and random data, LZMA2, made with "7z a" in a temporary folder. Both extract to disk
// in alternating rounds; the result is the ratio of the facade's throughput to the command's.
//
// bench_extract [rounds]   (default 5)

#include "archive/lib7z_facade.h"

#include "benchtree.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>

using namespace BenchTree;

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const int rounds = app.arguments().size() > 1 ? std::max(1, app.arguments().at(1).toInt()) : 5;

    QTemporaryDir dir;
    if (!dir.isValid()) {
        std::fprintf(stderr, "no temporary folder\n");
        return 1;
    }
    QString source;
    qint64 bytes = 0;
    if (!prepareTree(dir.path(), &source, &bytes)) {
        return 1;
    }

    std::printf("Compressing with 7z a -mx=5 (LZMA2)\n");
    std::fflush(stdout);
    const QString archive = dir.filePath(QStringLiteral("bench.7z"));
    if (!run7z({"a", "-bd", "-mx=5", "-m0=LZMA2", archive, QStringLiteral("tree")}, dir.path())) {
        std::fprintf(stderr, "7z a failed\n");
        return 1;
    }
    std::printf("Archive: %.1f MiB packed, %.1f MiB unpacked\n", double(QFileInfo(archive).size()) / kMiB,
                double(bytes) / kMiB);

    QVector<double> facadeSeconds;
    QVector<double> commandSeconds;
    auto runFacade = [&](int round) {
        const QString target = dir.filePath(QStringLiteral("facade%1").arg(round));
        QFile file(archive);
        file.open(QIODevice::ReadOnly);
        QElapsedTimer timer;
        timer.start();
        Lib7z::extractArchive(&file, target);
        facadeSeconds << timer.nsecsElapsed() / 1e9;
        if (treeSize(target) != bytes) {
            throw Lib7z::SevenZipException(QStringLiteral("the facade extracted a different amount of data"));
        }
        QDir(target).removeRecursively();
    };
    auto runCommand = [&](int round) {
        const QString target = dir.filePath(QStringLiteral("command%1").arg(round));
        QElapsedTimer timer;
        timer.start();
        if (!run7z({"x", "-bd", "-y", QStringLiteral("-o") + target, archive}, dir.path())) {
            throw Lib7z::SevenZipException(QStringLiteral("7z x failed"));
        }
        commandSeconds << timer.nsecsElapsed() / 1e9;
        QDir(target).removeRecursively();
    };

    try {
        // One warm-up of each, so that both read the archive from the page cache.
        runFacade(-1);
        runCommand(-1);
        facadeSeconds.clear();
        commandSeconds.clear();
        for (int round = 0; round < rounds; ++round) {
            if (round % 2) {
                runCommand(round);
                runFacade(round);
            } else {
                runFacade(round);
                runCommand(round);
            }
            std::printf("round %d: facade %.3f s, 7z x %.3f s\n", round + 1, facadeSeconds.last(),
                        commandSeconds.last());
            std::fflush(stdout);
        }
    } catch (const Lib7z::SevenZipException &e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }

    const double facade = median(facadeSeconds);
    const double command = median(commandSeconds);
    const double ratio = command / facade;
    std::printf("median: facade %.3f s (%.1f MiB/s), 7z x %.3f s (%.1f MiB/s)\n", facade, double(bytes) / kMiB / facade,
                command, double(bytes) / kMiB / command);
    std::printf("throughput ratio facade / 7z x: %.3f (target >= 0.9: %s)\n", ratio, ratio >= 0.9 ? "met" : "missed");
    return 0;
}
