// Archive creation by the facade against "7z a -mx=5" of the same tree: about 200 MB of log-like text,
// random data and small files, made in a temporary folder. Both compress with LZMA2 at level 5 on all CPUs
// and store the same times (modification, creation and access); each side runs as a whole process, in
// alternating rounds (an odd count), and the medians are compared. The goal is 1.0 of 7z a's time.
//
// bench_create [rounds]   (default 3; one round takes about two minutes)
// bench_create --create <archive> <source>   (one creation through the facade; used by the benchmark)
#include "archive/lib7z_facade.h"

#include "benchtree.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>

using namespace BenchTree;

namespace {

int createOnce(const QString &archive, const QString &source)
{
    QFile file(archive);
    if (!file.open(QIODevice::WriteOnly)) {
        std::fprintf(stderr, "%s\n", qPrintable(file.errorString()));
        return 1;
    }
    try {
        Lib7z::createArchive(&file, {source});
    } catch (const Lib7z::SevenZipException &e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    file.close();
    return file.error() == QFileDevice::NoError ? 0 : 1;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() == 4 && args.at(1) == QLatin1String("--create")) {
        return createOnce(args.at(2), args.at(3));
    }
    const int rounds = oddRounds(args.size() > 1 ? std::max(1, args.at(1).toInt()) : 3);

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
    const QString facadeArchive = dir.filePath(QStringLiteral("facade.7z"));
    const QString commandArchive = dir.filePath(QStringLiteral("command.7z"));
    const auto runFacade = [&] {
        QFile::remove(facadeArchive);
        facadeSeconds << timeSelf({QStringLiteral("--create"), facadeArchive, source});
        return facadeSeconds.last() >= 0;
    };
    // The facade stores creation and access times too: the command is asked for the same.
    const auto runCommand = [&] {
        QFile::remove(commandArchive);
        commandSeconds << time7z({"a", "-bd", "-mx=5", "-mtc=on", "-mta=on", commandArchive, QStringLiteral("tree")},
                                 dir.path());
        return commandSeconds.last() >= 0;
    };

    for (int round = 0; round < rounds; ++round) {
        const bool ok = round % 2 ? runCommand() && runFacade() : runFacade() && runCommand();
        if (!ok) {
            std::fprintf(stderr, "a creation failed\n");
            return 1;
        }
        std::printf("round %d: facade %.2f s, 7z a %.2f s\n", round + 1, facadeSeconds.last(), commandSeconds.last());
        std::fflush(stdout);
    }
    if (!run7z({"t", "-bd", facadeArchive}, dir.path())) {
        std::fprintf(stderr, "7z t rejects the facade's archive\n");
        return 1;
    }

    const double facade = median(facadeSeconds);
    const double command = median(commandSeconds);
    const qint64 facadeSize = QFileInfo(facadeArchive).size();
    const qint64 commandSize = QFileInfo(commandArchive).size();
    std::printf("tree %.1f MiB; median facade %.2f s (%.1f MiB/s), 7z a -mx=5 %.2f s (%.1f MiB/s)\n",
                double(bytes) / kMiB, facade, double(bytes) / kMiB / facade, command, double(bytes) / kMiB / command);
    std::printf("archive sizes: facade %lld bytes, 7z a %lld bytes (ratio %.4f)\n", facadeSize, commandSize,
                double(facadeSize) / double(commandSize));
    const double ratio = facade / command;
    std::printf("time ratio facade / 7z a: %.3f (goal 1.0 of 7z a's time: %s)\n", ratio, ratio <= 1.0 ? "met" : "missed");
    return 0;
}
