// Parses an Updates.xml of 1,000 to 10,000 packages from a local file and runs
// the update finder over it; prints the time per package, the peak memory and
// the growth of these two steps alone, which must be linear (checked: at most
// 15x for 10x the packages). The whole fetch over http, with its downloads,
// checks and tree, is measured by bench_metadata. Usage: bench_updatefinder [repetitions]
#include "metadata/application.h"
#include "metadata/configurationinterface.h"
#include "metadata/packagesinfo.h"
#include "metadata/updatefinder.h"
#include "metadata/updatesinfo.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTextStream>

#include <algorithm>
#include <cstdio>

#include <sys/resource.h>

namespace {

// Reads give an invalid QVariant and writes are dropped, so no setting carries over from one
// repetition to the next.
class NullStore : public XoUpdater::ConfigurationInterface
{
public:
    QVariant value(const QString &) const override { return QVariant(); }
    void setValue(const QString &, const QVariant &) override {}
};

// Packages as a real repository lists them: several keys, two translations.
QByteArray makeDescription(int packages)
{
    QByteArray xml;
    // With four-digit numbers an entry takes about 630 bytes, so 700 for each package holds the
    // whole text without growing the buffer again.
    xml.reserve(packages * 700);
    xml += "<Updates>\n <ApplicationName>{AnyApplication}</ApplicationName>\n"
           " <ApplicationVersion>1.0.0</ApplicationVersion>\n <Checksum>true</Checksum>\n";
    for (int i = 0; i < packages; ++i) {
        const QByteArray n = QByteArray::number(i);
        // The number in the name keeps packages distinct, and i / 2 always names a package of the
        // same document: package 100 gets version 1.3.0-100 and depends on component50.
        xml += " <PackageUpdate>\n  <Name>org.example.component" + n + "</Name>\n"
               "  <DisplayName>Component " + n + "</DisplayName>\n"
               "  <Description>Component number " + n + " of the benchmark repository.</Description>\n"
               "  <Description xml:lang=\"de\">Komponente Nummer " + n + "</Description>\n"
               "  <Version>1." + QByteArray::number(i % 97) + ".0-" + n + "</Version>\n"
               "  <ReleaseDate>2024-01-01</ReleaseDate>\n"
               "  <Dependencies>org.example.component" + QByteArray::number(i / 2) + "</Dependencies>\n"
               "  <UpdateFile CompressedSize=\"1234\" UncompressedSize=\"5678\"/>\n"
               "  <Licenses><License name=\"MIT\" file=\"mit.txt\"/></Licenses>\n"
               "  <DownloadableArchives>data.7z</DownloadableArchives>\n"
               "  <SHA1>0123456789abcdef0123456789abcdef01234567</SHA1>\n"
               " </PackageUpdate>\n";
    }
    xml += "</Updates>\n";
    return xml;
}

struct Timing
{
    double parseMs = 0;
    double finderMs = 0;
};

// Returns the fastest times of all repetitions. It needs at least one, or the starting values come
// back as the result. A failure ends the process through qFatal, so a returned Timing always comes
// from complete runs.
Timing measure(const QString &folder, int packages, int repetitions)
{
    QFile file(folder + QStringLiteral("/Updates.xml"));
    // Each size reuses the same folder, so the file of the size before is replaced.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(makeDescription(packages)) < 0) {
        qFatal("cannot write %s", qPrintable(file.fileName()));
    }
    // Closing flushes the buffered text before the parser opens the file by its path.
    file.close();

    Timing best{1e18, 1e18};
    for (int r = 0; r < repetitions; ++r) {
        QElapsedTimer timer;
        double parseMs = 0;
        {
            timer.start();
            // The inner scope destroys info before the finder is set up.
            XoUpdater::UpdatesInfo info;
            info.setFileName(file.fileName());
            parseMs = timer.nsecsElapsed() / 1e6;
            // The clock has already been read, so these checks cost no measured time. The count
            // keeps a partial parse from passing as a fast one.
            if (!info.isValid() || info.updateInfoCount() != packages) {
                qFatal("parse failed: %s", qPrintable(info.errorString()));
            }
        }

        // Built anew in each repetition and before the timer restarts, so its setup is not part of
        // the finder's time.
        XoUpdater::Application application(new NullStore);
        application.setUpdateSourcesXMLFileName(QString());
        application.setPackagesXMLFileName(folder + QStringLiteral("/components.xml"));
        application.addUpdateSource(QStringLiteral("App"), QStringLiteral("App"), QString(),
                                    QUrl::fromLocalFile(folder), 1);
        auto *finder = new XoUpdater::UpdateFinder(&application);
        // The finder is still read after run() and is deleted by hand below, so it must not delete
        // itself.
        finder->setAutoDelete(false);
        timer.restart();
        finder->run();
        const double finderMs = timer.nsecsElapsed() / 1e6;
        if (!finder->isFinished() || finder->updates().size() != packages) {
            qFatal("finder failed: %s", qPrintable(finder->errorString()));
        }
        // Goes before application, whose address it was given, leaves scope.
        delete finder;

        // The two minimums are independent: runs of 5 and 9 ms, then 6 and 8 ms, give 5 and 8.
        best.parseMs = std::min(best.parseMs, parseMs);
        best.finderMs = std::min(best.finderMs, finderMs);
    }
    return best;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // atoi turns text that is no number into 0, which is raised to the one repetition measure
    // needs.
    const int repetitions = argc > 1 ? std::max(1, atoi(argv[1])) : 10;
    QTemporaryDir dir;
    if (!dir.isValid()) {
        return 1;
    }

    // Keep the smallest first and the largest, ten times as big, last: the growth below compares
    // these two, and its limit and printed text assume that ratio.
    const QList<int> sizes = {1000, 2000, 5000, 10000};
    QList<Timing> timings;
    std::printf("%9s %12s %14s %12s %14s\n", "packages", "parse ms", "parse us/pkg", "finder ms", "finder us/pkg");
    for (int size : sizes) {
        const Timing t = measure(dir.path(), size, repetitions);
        timings << t;
        std::printf("%9d %12.2f %14.2f %12.2f %14.2f\n", size, t.parseMs, 1000.0 * t.parseMs / size, t.finderMs,
                    1000.0 * t.finderMs / size);
    }
    const Timing &small = timings.first();
    const Timing &large = timings.last();
    // For example, 4 ms growing to 44 ms is 11.0 and meets the goal, while 70 ms is 17.5 and
    // misses it.
    const double parseGrowth = large.parseMs / small.parseMs;
    const double finderGrowth = large.finderMs / small.finderMs;
    // Linear within the noise of small timings: ten times the packages may cost up to fifteen times the time.
    const bool linear = parseGrowth <= 15.0 && finderGrowth <= 15.0;
    struct rusage usage;
    ::getrusage(RUSAGE_SELF, &usage);
    // Linux gives ru_maxrss in KiB, so 51200 prints as 50.0. It covers the whole process,
    // including the generated XML text.
    std::printf("peak memory: %.1f MiB\n", double(usage.ru_maxrss) / 1024.0);
    std::printf("growth 1,000 -> 10,000 of the local parse and finder only, not the fetch (see bench_metadata) "
                "(linear = 10.0): parse %.1fx, finder %.1fx (goal linear, at most 15x: %s)\n",
                parseGrowth, finderGrowth, linear ? "met" : "missed");
    // A missed goal shows only in the printed line, not in the exit code.
    return 0;
}
