#pragma once

// The ~200 MB test tree of the archive benchmarks, made at bench time: log-like text, which compresses
// well, and random data, which does not.

#include <QByteArray>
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

// 120 MiB of text in twelve files below logs/ and 80 MiB of random data in eight files below blobs/.
inline bool makeTree(const QString &root)
{
    QDir().mkpath(root + QStringLiteral("/logs"));
    QDir().mkpath(root + QStringLiteral("/blobs"));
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
    std::printf("Creating 120 MiB of text and 80 MiB of random data in %s\n", qPrintable(dir));
    std::fflush(stdout);
    if (!makeTree(*source)) {
        return false;
    }
    *bytes = treeSize(*source);
    return true;
}

} // namespace BenchTree
