// The digest a copy keeps of each file it made (what tells the user's edit that keeps size and time), taken
// as the copy's bytes pass against read back from the copy after it, in alternating rounds (an odd count),
// medians compared. Each round copies 200 files of 1 MiB of random data as "Copy" does (a new file named in
// the run's journal, then its identity). Rows:
//  read back      the copy, then the digest read back from it (a second pass over every byte);
//  while copying  the digest taken in the copy's own loop;
//  no digest      the copy and its identity alone, for scale;
//  CopyDirectory  the same 200 files as one "CopyDirectory" operation, which takes the digest while copying.
// Reported: the ratio while copying / read back (goal below 1) and the digest's share of the copy, in wall
// time and in the process's processor time (which a busy machine disturbs less).
//
// bench_copydigest [rounds] [files]   (default 5 rounds, 200 files)
#include "app/init.h"
#include "foundation/entryidentity.h"
#include "operations/operationpaths.h"
#include "operations/updateoperation.h"
#include "operations/updateoperationfactory.h"

#include "benchtree.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <cstdio>
#include <ctime>
#include <functional>
#include <memory>

using namespace BenchTree;

namespace {

enum class Digest { ReadBack, WhileCopying, None };

// Wall and processor seconds since it was made.
class Clock
{
public:
    Clock() : m_cpu(cpu()) { m_wall.start(); }
    double wall() const { return m_wall.nsecsElapsed() / 1e9; }
    double processor() const { return cpu() - m_cpu; }

private:
    static double cpu()
    {
        struct timespec now;
        ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
        return double(now.tv_sec) + now.tv_nsec / 1e9;
    }
    QElapsedTimer m_wall;
    double m_cpu;
};

struct Seconds
{
    double wall = -1;
    double processor = -1;
};

// Copies every file of source into target, as Copy does, with the digest taken as digest says; the seconds
// it took, negative when a copy failed or a digest is missing.
Seconds copyAll(const QString &source, const QString &target, Digest digest)
{
    QDir().mkpath(target);
    const QStringList names = QDir(source).entryList(QDir::Files, QDir::Name);
    const Clock clock;
    for (const QString &name : names) {
        const QString from = QDir(source).filePath(name);
        const QString to = QDir(target).filePath(name);
        QString reason;
        QByteArray written;
        if (!XoUpdater::copyNewFile(from, to, &reason, digest == Digest::WhileCopying ? &written : nullptr)) {
            std::fprintf(stderr, "%s\n", qPrintable(reason));
            return {};
        }
        const Vantle::EntryIdentity identity = digest == Digest::ReadBack ? Vantle::EntryIdentity::withDigestOf(to)
            : digest == Digest::WhileCopying ? Vantle::EntryIdentity::withWrittenDigest(to, written)
                                             : Vantle::EntryIdentity::of(to);
        if (!identity.isValid() || (digest != Digest::None && identity.digest.size() != 32)) {
            std::fprintf(stderr, "no digest of %s\n", qPrintable(to));
            return {};
        }
    }
    return {clock.wall(), clock.processor()};
}

Seconds copyDirectory(const QString &source, const QString &target)
{
    QDir().mkpath(target);
    std::unique_ptr<XoUpdater::UpdateOperation> operation(
        XoUpdater::UpdateOperationFactory::instance().createInstance(QStringLiteral("CopyDirectory")));
    operation->setArguments({source, target + QLatin1Char('/')});
    const Clock clock;
    if (!operation->performOperation()) {
        std::fprintf(stderr, "%s\n", qPrintable(operation->errorString()));
        return {};
    }
    return {clock.wall(), clock.processor()};
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    Vantle::init();
    const QStringList args = app.arguments();
    const int rounds = oddRounds(args.size() > 1 ? std::max(1, args.at(1).toInt()) : 5);
    const int files = args.size() > 2 ? std::max(1, args.at(2).toInt()) : 200;

    QTemporaryDir dir;
    const QString source = QDir(dir.path()).filePath(QStringLiteral("source"));
    QDir().mkpath(source);
    std::printf("Creating %d files of 1 MiB of random data in %s\n", files, qPrintable(dir.path()));
    std::fflush(stdout);
    for (int i = 0; i < files; ++i) {
        if (!writeRandomFile(QDir(source).filePath(QStringLiteral("file%1").arg(i)), kMiB)) {
            std::fprintf(stderr, "cannot write the source files\n");
            return 1;
        }
    }

    struct Row
    {
        const char *name;
        std::function<Seconds(const QString &)> run;
        QVector<double> wall;
        QVector<double> processor;
    };
    QVector<Row> rows{
        {"read back", [&](const QString &target) { return copyAll(source, target, Digest::ReadBack); }, {}},
        {"while copying", [&](const QString &target) { return copyAll(source, target, Digest::WhileCopying); }, {}},
        {"no digest", [&](const QString &target) { return copyAll(source, target, Digest::None); }, {}},
        {"CopyDirectory", [&](const QString &target) { return copyDirectory(source, target); }, {}},
    };
    for (int round = 0; round < rounds; ++round) {
        for (Row &row : rows) {
            const QString target = QDir(dir.path()).filePath(QStringLiteral("target"));
            const Seconds seconds = row.run(target);
            QDir(target).removeRecursively();
            if (seconds.wall < 0) {
                return 1;
            }
            row.wall.append(seconds.wall);
            row.processor.append(seconds.processor);
            std::printf("  round %d %-14s %.3f s (processor %.3f s)\n", round + 1, row.name, seconds.wall,
                        seconds.processor);
        }
    }
    for (const Row &row : rows) {
        std::printf("%-14s median %.3f s (processor %.3f s) for %d MiB\n", row.name, median(row.wall),
                    median(row.processor), files);
    }
    const auto report = [&](const char *what, const QVector<double> Row::*seconds) {
        const double readBack = median(rows.at(0).*seconds);
        const double whileCopying = median(rows.at(1).*seconds);
        const double none = median(rows.at(2).*seconds);
        std::printf("ratio while copying / read back, %s: %.2f (goal below 1)\n", what, whileCopying / readBack);
        std::printf("digest's share of the copy, %s: read back %.0f %%, while copying %.0f %%\n", what,
                    100 * (readBack - none) / readBack, 100 * (whileCopying - none) / whileCopying);
    };
    report("wall", &Row::wall);
    report("processor", &Row::processor);
    return 0;
}
