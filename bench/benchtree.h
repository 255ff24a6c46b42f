#pragma once

// The ~200 MB test tree of the archive benchmarks, made at bench time: log-like text, which compresses
// well, and random data, which does not.

#include <QByteArray>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QStringList>
#include <QVector>

#include <algorithm>
#include <cstdio>

namespace BenchTree {

constexpr qint64 kMiB = 1024 * 1024;

inline bool writeTextFile(const QString &path, qint64 size)
{
    static const char *const words[] = {"INFO", "WARN", "DEBUG", "component", "installed", "download",
                                        "repository", "checksum", "archive", "extract", "finished",
                                        "operation", "progress", "request", "response", "timeout"};
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        return false;
    }
    // Every file its own content: a seed shared by all would let a solid archive store the text once.
    QRandomGenerator random{qHash(path) ^ quint32(size)};
    QByteArray block;
    qint64 written = 0;
    qint64 line = 0;
    while (written < size) {
        block.clear();
        const qint64 wanted = std::min<qint64>(1024 * 1024, size - written);
        while (block.size() < wanted) {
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
        const QByteArray part = block.left(int(std::min<qint64>(block.size(), size - written)));
        if (file.write(part) != part.size()) {
            return false;
        }
        written += part.size();
    }
    return file.flush();
}

inline bool writeRandomFile(const QString &path, qint64 size)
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

inline bool run7z(const QStringList &arguments, const QString &workingDirectory)
{
    QProcess process;
    process.setWorkingDirectory(workingDirectory);
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.setStandardOutputFile(QProcess::nullDevice());
    process.start(QStringLiteral("7z"), arguments);
    return process.waitForFinished(-1) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

inline qint64 treeSize(const QString &path)
{
    qint64 size = 0;
    const QFileInfoList entries = QDir(path).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot);
    for (const QFileInfo &entry : entries) {
        size += entry.isDir() ? treeSize(entry.filePath()) : entry.size();
    }
    return size;
}

// count small text files of 1 to 8 KiB, each of its own content, in folders of 100 below folder.
inline bool makeSmallFiles(const QString &folder, int count)
{
    for (int i = 0; i < count; ++i) {
        const QString sub = folder + QStringLiteral("/d%1").arg(i / 100);
        if (i % 100 == 0 && !QDir().mkpath(sub)) {
            return false;
        }
        if (!writeTextFile(sub + QStringLiteral("/f%1.txt").arg(i), 1024 * (1 + i % 8))) {
            return false;
        }
    }
    return true;
}

// 120 MiB of text in twelve files below logs/, 80 MiB of random data in eight files below blobs/ and
// 5,000 small text files below small/.
inline bool makeTree(const QString &root)
{
    QDir().mkpath(root + QStringLiteral("/logs"));
    QDir().mkpath(root + QStringLiteral("/blobs"));
    if (!makeSmallFiles(root + QStringLiteral("/small"), 5000)) {
        return false;
    }
    for (int i = 0; i < 12; ++i) {
        if (!writeTextFile(root + QStringLiteral("/logs/log%1.txt").arg(i), 10 * kMiB)) {
            return false;
        }
    }
    for (int i = 0; i < 8; ++i) {
        if (!writeRandomFile(root + QStringLiteral("/blobs/blob%1.bin").arg(i), 10 * kMiB)) {
            return false;
        }
    }
    return true;
}

// Rounds are alternated and their median taken: an odd count has a middle.
inline int oddRounds(int rounds)
{
    return rounds % 2 ? rounds : rounds + 1;
}

// The sizes named on a benchmark's command line after its rounds, each at least minimum; defaults when none
// is named.
inline QVector<int> sizesFrom(const QStringList &args, int minimum, const QVector<int> &defaults)
{
    QVector<int> sizes;
    for (const QString &size : args.mid(2)) {
        sizes.append(std::max(minimum, size.toInt()));
    }
    return sizes.isEmpty() ? defaults : sizes;
}

// Runs this benchmark's own executable with arguments as a process of its own, so that both sides of a
// comparison pay for a whole process. The seconds it took, or a negative value when it failed.
inline double timeSelf(const QStringList &arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.setStandardOutputFile(QProcess::nullDevice());
    QElapsedTimer timer;
    timer.start();
    process.start(QCoreApplication::applicationFilePath(), arguments);
    const bool ok = process.waitForFinished(-1) && process.exitStatus() == QProcess::NormalExit
        && process.exitCode() == 0;
    return ok ? timer.nsecsElapsed() / 1e9 : -1;
}

inline double time7z(const QStringList &arguments, const QString &workingDirectory)
{
    QElapsedTimer timer;
    timer.start();
    return run7z(arguments, workingDirectory) ? timer.nsecsElapsed() / 1e9 : -1;
}

inline double median(QVector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.at(values.size() / 2);
}

// Makes the tree in dir's "tree" folder; its path and size come back through
// source and bytes. Says what it does on standard output.
inline bool prepareTree(const QString &dir, QString *source, qint64 *bytes)
{
    *source = QDir(dir).filePath(QStringLiteral("tree"));
    std::printf("Creating 120 MiB of text, 80 MiB of random data and 5,000 small files in %s\n", qPrintable(dir));
    std::fflush(stdout);
    if (!makeTree(*source)) {
        return false;
    }
    *bytes = treeSize(*source);
    return true;
}

} // namespace BenchTree
