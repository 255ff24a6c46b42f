// Archive creation by the facade against "7z a -mx=5" of the same tree: about 200 MB of log-like text and
// random data, made in a temporary folder. Both compress with LZMA2 at level 5 on all CPUs; the result is
// the ratio of their times and of their archive sizes. Each round runs both, in alternating order.
//
// bench_create [rounds]   (default 1: one round takes about two minutes)

#include "archive/lib7z_facade.h"

#include "benchtree.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <cstdio>

using namespace BenchTree;

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const int rounds = app.arguments().size() > 1 ? std::max(1, app.arguments().at(1).toInt()) : 1;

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

    QVector<double> facadeSeconds;
    QVector<double> commandSeconds;
    qint64 facadeSize = 0;
    qint64 commandSize = 0;
    const QString facadeArchive = dir.filePath(QStringLiteral("facade.7z"));
    const QString commandArchive = dir.filePath(QStringLiteral("command.7z"));
    auto runFacade = [&] {
        QFile::remove(facadeArchive);
        QFile file(facadeArchive);
        if (!file.open(QIODevice::WriteOnly)) {
            throw Lib7z::SevenZipException(file.errorString());
        }
        QElapsedTimer timer;
        timer.start();
        Lib7z::createArchive(&file, {source});
        file.close();
        facadeSeconds << timer.nsecsElapsed() / 1e9;
        facadeSize = QFileInfo(facadeArchive).size();
    };
    auto runCommand = [&] {
        QFile::remove(commandArchive);
        QElapsedTimer timer;
        timer.start();
        if (!run7z({"a", "-bd", "-mx=5", commandArchive, QStringLiteral("tree")}, dir.path())) {
            throw Lib7z::SevenZipException(QStringLiteral("7z a failed"));
        }
        commandSeconds << timer.nsecsElapsed() / 1e9;
        commandSize = QFileInfo(commandArchive).size();
    };

    try {
        for (int round = 0; round < rounds; ++round) {
            if (round % 2) {
                runCommand();
                runFacade();
            } else {
                runFacade();
                runCommand();
            }
            std::printf("round %d: facade %.2f s, 7z a %.2f s\n", round + 1, facadeSeconds.last(), commandSeconds.last());
            std::fflush(stdout);
        }
        if (!run7z({"t", "-bd", facadeArchive}, dir.path())) {
            throw Lib7z::SevenZipException(QStringLiteral("7z t rejects the facade's archive"));
        }
    } catch (const Lib7z::SevenZipException &e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }

    const double facade = median(facadeSeconds);
    const double command = median(commandSeconds);
    std::printf("tree %.1f MiB; median facade %.2f s (%.1f MiB/s), 7z a -mx=5 %.2f s (%.1f MiB/s)\n",
                double(bytes) / kMiB, facade, double(bytes) / kMiB / facade, command, double(bytes) / kMiB / command);
    std::printf("archive sizes: facade %lld bytes, 7z a %lld bytes\n", facadeSize, commandSize);
    std::printf("time ratio facade / 7z a: %.3f\n", facade / command);
    std::printf("size ratio facade / 7z a: %.4f\n", double(facadeSize) / double(commandSize));
    return 0;
}
