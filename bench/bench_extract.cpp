// Extraction throughput of the archive facade against the 7z command on the same archive: about 200 MB
// of log-like text and random data, LZMA2, made with "7z a" in a temporary folder. Both extract to disk
// in alternating rounds; the result is the ratio of the facade's throughput to the command's.
//
// bench_extract [rounds]   (default 5)

#include "data/lib7z_facade.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>

namespace {

constexpr qint64 kMiB = 1024 * 1024;

bool writeTextFile(const QString &path, qint64 size)
{
    static const char *const words[] = {"INFO", "WARN", "DEBUG", "component", "installed", "download",
                                        "repository", "checksum", "archive", "extract", "finished",
                                        "operation", "progress", "request", "response", "timeout"};
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        return false;
    }
    QRandomGenerator random{quint32(size)};
    QByteArray block;
    qint64 written = 0;
    qint64 line = 0;
    while (written < size) {
        block.clear();
        while (block.size() < 1024 * 1024) {
            block += "2024-05-" + QByteArray::number(1 + line % 28) + " 12:" + QByteArray::number(line % 60)
                + ":" + QByteArray::number(random.bounded(60)) + " [" + QByteArray::number(random.bounded(9000))
                + "] ";
            const int count = 4 + int(random.bounded(8));
            for (int i = 0; i < count; ++i) {
                block += words[random.bounded(int(sizeof words / sizeof *words))];
                block += ' ';
            }
            block += QByteArray::number(random.generate()) + '\n';
            ++line;
        }
        written += file.write(block.left(int(std::min<qint64>(block.size(), size - written))));
    }
    return true;
}

bool writeRandomFile(const QString &path, qint64 size)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        return false;
    }
    QByteArray block(int(kMiB), '\0');
    for (qint64 written = 0; written < size; written += block.size()) {
        QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(block.data()), block.size() / 4);
        file.write(block);
    }
    return true;
}

bool run7z(const QStringList &arguments, const QString &workingDirectory)
{
    QProcess process;
    process.setWorkingDirectory(workingDirectory);
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.setStandardOutputFile(QProcess::nullDevice());
    process.start(QStringLiteral("7z"), arguments);
    return process.waitForFinished(-1) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

qint64 treeSize(const QString &path)
{
    qint64 size = 0;
    const QFileInfoList entries = QDir(path).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot);
    for (const QFileInfo &entry : entries) {
        size += entry.isDir() ? treeSize(entry.filePath()) : entry.size();
    }
    return size;
}

double median(QVector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.at(values.size() / 2);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const int rounds = app.arguments().size() > 1 ? std::max(1, app.arguments().at(1).toInt()) : 5;

    QTemporaryDir dir;
    if (!dir.isValid()) {
        std::fprintf(stderr, "no temporary folder\n");
        return 1;
    }
    const QString source = dir.filePath(QStringLiteral("tree"));
    QDir().mkpath(source + QStringLiteral("/logs"));
    QDir().mkpath(source + QStringLiteral("/blobs"));
    std::printf("Creating 120 MiB of text and 80 MiB of random data in %s\n", qPrintable(dir.path()));
    for (int i = 0; i < 12; ++i) {
        if (!writeTextFile(source + QStringLiteral("/logs/log%1.txt").arg(i), 10 * kMiB)) {
            return 1;
        }
    }
    for (int i = 0; i < 8; ++i) {
        if (!writeRandomFile(source + QStringLiteral("/blobs/blob%1.bin").arg(i), 10 * kMiB)) {
            return 1;
        }
    }
    const qint64 bytes = treeSize(source);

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
