// Extraction against the 7z command, each side a whole process, in alternating rounds (an odd count), the
// median of each side compared:
//  1. throughput of the archive facade against "7z x" on the shared tree (about 200 MB of text, random data
//     and small files, LZMA2); the goal is 1.0 of 7z x;
//  2. 20,000 small files through the "Extract" operation against "7z x"; the goal is a time within 1.3 of it.
// The last line is the ratio of the second row.
//
// bench_extract [rounds]   (default 5)
// bench_extract --facade <archive> <target>     (one extraction through the facade; used by the benchmark)
// bench_extract --operation <archive> <target>  (one "Extract" operation; used by the benchmark)

#include "app/init.h"
#include "archive/lib7z_facade.h"
#include "operations/updateoperation.h"
#include "operations/updateoperationfactory.h"

#include "benchtree.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>

using namespace BenchTree;

namespace {

int extractOnce(const QString &mode, const QString &archive, const QString &target)
{
    if (mode == QLatin1String("--facade")) {
        QFile file(archive);
        if (!file.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "%s\n", qPrintable(file.errorString()));
            return 1;
        }
        try {
            Lib7z::extractArchive(&file, target);
        } catch (const Lib7z::SevenZipException &e) {
            std::fprintf(stderr, "%s\n", e.what());
            return 1;
        }
        return 0;
    }
    Vantle::init();
    std::unique_ptr<XoUpdater::UpdateOperation> operation(
        XoUpdater::UpdateOperationFactory::instance().createInstance(QStringLiteral("Extract")));
    operation->setArguments({archive, target});
    operation->backup();
    if (!operation->performOperation()) {
        std::fprintf(stderr, "%s\n", qPrintable(operation->errorString()));
        return 1;
    }
    return 0;
}

// Alternating rounds of both sides into fresh targets; the medians, or false when a side failed or wrote
// another amount of data than expected.
bool compare(int rounds, const QString &dir, const QString &archive, const QString &mode, qint64 bytes,
             double *ours, double *command)
{
    QVector<double> oursSeconds;
    QVector<double> commandSeconds;
    const auto runOurs = [&](int round) {
        const QString target = QDir(dir).filePath(QStringLiteral("ours%1").arg(round));
        const double seconds = timeSelf({mode, archive, target});
        const bool ok = seconds >= 0 && treeSize(target) == bytes;
        QDir(target).removeRecursively();
        oursSeconds << seconds;
        return ok;
    };
    const auto runCommand = [&](int round) {
        const QString target = QDir(dir).filePath(QStringLiteral("command%1").arg(round));
        const double seconds = time7z({"x", "-bd", "-y", QStringLiteral("-o") + target, archive}, dir);
        const bool ok = seconds >= 0 && treeSize(target) == bytes;
        QDir(target).removeRecursively();
        commandSeconds << seconds;
        return ok;
    };
    // One warm-up of each, so that both read the archive from the page cache.
    if (!runOurs(-1) || !runCommand(-1)) {
        return false;
    }
    oursSeconds.clear();
    commandSeconds.clear();
    for (int round = 0; round < rounds; ++round) {
        const bool ok = round % 2 ? runCommand(round) && runOurs(round) : runOurs(round) && runCommand(round);
        if (!ok) {
            return false;
        }
        std::printf("  round %d: ours %.3f s, 7z x %.3f s\n", round + 1, oursSeconds.last(), commandSeconds.last());
        std::fflush(stdout);
    }
    *ours = median(oursSeconds);
    *command = median(commandSeconds);
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() == 4 && args.at(1).startsWith(QLatin1String("--"))) {
        return extractOnce(args.at(1), args.at(2), args.at(3));
    }
    const int rounds = oddRounds(args.size() > 1 ? std::max(1, args.at(1).toInt()) : 5);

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
    const QString archive = dir.filePath(QStringLiteral("bench.7z"));
    if (!run7z({"a", "-bd", "-mx=5", "-m0=LZMA2", archive, QStringLiteral("tree")}, dir.path())) {
        std::fprintf(stderr, "7z a failed\n");
        return 1;
    }
    std::printf("Tree: %.1f MiB packed, %.1f MiB unpacked\n", double(QFileInfo(archive).size()) / kMiB,
                double(bytes) / kMiB);

    const QString smallSource = dir.filePath(QStringLiteral("small"));
    if (!makeSmallFiles(smallSource + QStringLiteral("/files"), 20000)) {
        std::fprintf(stderr, "could not write the small files\n");
        return 1;
    }
    const qint64 smallBytes = treeSize(smallSource);
    const QString smallArchive = dir.filePath(QStringLiteral("small.7z"));
    if (!run7z({"a", "-bd", "-mx=5", smallArchive, QStringLiteral("files")}, smallSource)) {
        std::fprintf(stderr, "7z a failed\n");
        return 1;
    }

    double facade = 0;
    double command = 0;
    std::printf("Tree through the facade against 7z x, %d rounds\n", rounds);
    if (!compare(rounds, dir.path(), archive, QStringLiteral("--facade"), bytes, &facade, &command)) {
        std::fprintf(stderr, "an extraction of the tree failed\n");
        return 1;
    }
    const double throughput = command / facade;
    std::printf("median: facade %.3f s (%.1f MiB/s), 7z x %.3f s (%.1f MiB/s)\n", facade,
                double(bytes) / kMiB / facade, command, double(bytes) / kMiB / command);
    std::printf("throughput ratio facade / 7z x: %.3f (goal 1.0 of 7z x: %s)\n", throughput,
                throughput >= 1.0 ? "met" : "missed");

    double operation = 0;
    std::printf("20,000 small files through \"Extract\" against 7z x, %d rounds\n", rounds);
    if (!compare(rounds, dir.path(), smallArchive, QStringLiteral("--operation"), smallBytes, &operation, &command)) {
        std::fprintf(stderr, "an extraction of the small files failed\n");
        return 1;
    }
    const double ratio = operation / command;
    std::printf("median: Extract %.3f s, 7z x %.3f s\n", operation, command);
    std::printf("time ratio Extract / 7z x for 20,000 small files: %.3f (goal within 1.3: %s)\n", ratio,
                ratio <= 1.3 ? "met" : "missed");
    return 0;
}
