// Extraction against the 7z command, each side a whole process, in alternating rounds (an odd count), the
// median of each side compared. Rows:
//  tree    the shared tree (about 200 MB of text, random data and 5,000 small files, LZMA2) through the
//          archive facade; the goal is the throughput of 7z x (1.0);
//  extract the same tree through the "Extract" operation; goal within 1.1 of 7z x;
//  20k     20,000 small files through "Extract"; goal within 1.1 of 7z x;
//  40k     40,000 small files through "Extract"; goal within 1.1 of 7z x;
//  1gib    one file of 1 GiB of text through "Extract"; goal at par with 7z x (within 1.05, the noise).
// Each row prints its ratio on a line of its own; the last lines sum them up.
//
// bench_extract [rounds] [row ...]   (default 5 rounds, every row)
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
#include <QFileInfo>
#include <QLocale>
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

struct Row
{
    QString name;
    QString label;
    double ratio;
    double goal;
};

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() == 4 && args.at(1).startsWith(QLatin1String("--"))) {
        return extractOnce(args.at(1), args.at(2), args.at(3));
    }
    const int rounds = oddRounds(args.size() > 1 ? std::max(1, args.at(1).toInt()) : 5);
    QStringList wanted = args.mid(2);
    const QStringList known{"tree", "extract", "20k", "40k", "1gib"};
    for (const QString &row : qAsConst(wanted)) {
        if (!known.contains(row)) {
            std::fprintf(stderr, "unknown row %s (known: %s)\n", qPrintable(row), qPrintable(known.join(' ')));
            return 2;
        }
    }
    if (wanted.isEmpty()) {
        wanted = known;
    }

    QTemporaryDir dir;
    if (!dir.isValid()) {
        std::fprintf(stderr, "no temporary folder\n");
        return 1;
    }
    QVector<Row> results;
    const auto compareRow = [&](const QString &name, const QString &label, const QString &archive,
                                const QString &mode, qint64 bytes, double goal) {
        double ours = 0;
        double command = 0;
        std::printf("%s against 7z x, %d rounds\n", qPrintable(label), rounds);
        std::fflush(stdout);
        if (!compare(rounds, dir.path(), archive, mode, bytes, &ours, &command)) {
            std::fprintf(stderr, "an extraction of %s failed\n", qPrintable(label));
            return false;
        }
        const double ratio = ours / command;
        std::printf("median: ours %.3f s (%.1f MiB/s), 7z x %.3f s (%.1f MiB/s)\n", ours,
                    double(bytes) / kMiB / ours, command, double(bytes) / kMiB / command);
        std::printf("time ratio %s / 7z x: %.3f (goal within %.2f: %s)\n", qPrintable(label), ratio, goal,
                    ratio <= goal ? "met" : "missed");
        std::fflush(stdout);
        results.append({name, label, ratio, goal});
        return true;
    };

    if (wanted.contains(QLatin1String("tree")) || wanted.contains(QLatin1String("extract"))) {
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
        QDir(source).removeRecursively();
        std::printf("Tree: %.1f MiB packed, %.1f MiB unpacked\n", double(QFileInfo(archive).size()) / kMiB,
                    double(bytes) / kMiB);
        if (wanted.contains(QLatin1String("tree"))
            && !compareRow(QStringLiteral("tree"), QStringLiteral("the tree through the facade"), archive,
                           QStringLiteral("--facade"), bytes, 1.0)) {
            return 1;
        }
        if (wanted.contains(QLatin1String("extract"))
            && !compareRow(QStringLiteral("extract"), QStringLiteral("the tree through \"Extract\""), archive,
                           QStringLiteral("--operation"), bytes, 1.1)) {
            return 1;
        }
        QFile::remove(archive);
    }

    for (const int count : {20000, 40000}) {
        const QString name = QStringLiteral("%1k").arg(count / 1000);
        if (!wanted.contains(name)) {
            continue;
        }
        const QString source = dir.filePath(QStringLiteral("small%1").arg(count));
        if (!makeSmallFiles(source + QStringLiteral("/files"), count)) {
            std::fprintf(stderr, "could not write the small files\n");
            return 1;
        }
        const qint64 bytes = treeSize(source);
        const QString archive = dir.filePath(QStringLiteral("small%1.7z").arg(count));
        if (!run7z({"a", "-bd", "-mx=5", archive, QStringLiteral("files")}, source)) {
            std::fprintf(stderr, "7z a failed\n");
            return 1;
        }
        QDir(source).removeRecursively();
        const QString label = QStringLiteral("%1,000 small files through \"Extract\"").arg(count / 1000);
        if (!compareRow(name, label, archive, QStringLiteral("--operation"), bytes, 1.1)) {
            return 1;
        }
        QFile::remove(archive);
    }

    if (wanted.contains(QLatin1String("1gib"))) {
        const QString source = dir.filePath(QStringLiteral("large"));
        QDir().mkpath(source);
        std::printf("Writing one file of 1 GiB of text\n");
        std::fflush(stdout);
        if (!writeTextFile(source + QStringLiteral("/large.txt"), 1024 * kMiB)) {
            std::fprintf(stderr, "could not write the large file\n");
            return 1;
        }
        const qint64 bytes = treeSize(source);
        const QString archive = dir.filePath(QStringLiteral("large.7z"));
        if (!run7z({"a", "-bd", "-mx=1", archive, QStringLiteral("large.txt")}, source)) {
            std::fprintf(stderr, "7z a failed\n");
            return 1;
        }
        QDir(source).removeRecursively();
        if (!compareRow(QStringLiteral("1gib"), QStringLiteral("one 1 GiB file through \"Extract\""), archive,
                        QStringLiteral("--operation"), bytes, 1.05)) {
            return 1;
        }
        QFile::remove(archive);
    }

    std::printf("Ratios to 7z x:\n");
    for (const Row &row : qAsConst(results)) {
        std::printf("  %-8s %.3f (goal within %.2f: %s)\n", qPrintable(row.name), row.ratio, row.goal,
                    row.ratio <= row.goal ? "met" : "missed");
    }
    return 0;
}
