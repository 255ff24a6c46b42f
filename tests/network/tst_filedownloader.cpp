/*
 * Tests the bookkeeping that downloaders share, without a real transfer: byte counts, speed,
 * status texts, checksum, outcome signals, credentials and proxy factories. A probe subclass makes
 * the protected calls public, and the tests feed it samples and outcomes by hand, then read what
 * arrived through signal spies or an event recorder. Samples and byte counts have to go in before
 * the emit calls, which report the state reached so far. Two hook counters show whether completion
 * ended in success or in an error.
 */
#include "network/filedownloader.h"
#include "network/filedownloaderproxyfactory.h"

#include "downloadrecorder.h"
#include "countingproxyfactory.h"

#include <QCryptographicHash>
#include <QSignalSpy>
#include <QtTest>

using XoUpdater::FileDownloader;

namespace {

// Exposes the bookkeeping that the concrete downloaders drive.
class ProbeDownloader : public FileDownloader
{
    Q_OBJECT

public:
    ProbeDownloader()
        : FileDownloader(QStringLiteral("probe"))
    {
    }

    using FileDownloader::addCheckSumData;
    using FileDownloader::addSample;
    using FileDownloader::emitDownloadProgress;
    using FileDownloader::emitDownloadSpeed;
    using FileDownloader::emitDownloadStatus;
    using FileDownloader::emitEstimatedDownloadTime;
    using FileDownloader::setDownloadAborted;
    using FileDownloader::setDownloadCanceled;
    using FileDownloader::setDownloadCompleted;
    using FileDownloader::setProgress;

    bool canDownload() const override { return true; }
    bool isDownloaded() const override { return false; }
    QString downloadedFileName() const override { return QString(); }
    void setDownloadedFileName(const QString &) override {}
    // The copy starts fresh: settings, samples and counters of this downloader are not carried
    // over.
    FileDownloader *clone(QObject *parent) const override
    {
        auto *copy = new ProbeDownloader;
        copy->setParent(parent);
        return copy;
    }

    // setDownloadCompleted() ends in one of these hooks, depending on the checksum; a direct
    // setDownloadAborted() runs neither.
    int errors = 0;
    int successes = 0;

protected:
    void onError() override { ++errors; }
    void onSuccess() override { ++successes; }

private Q_SLOTS:
    void doDownload() override {}
};


} // namespace

class tst_FileDownloader : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void statusText_data()
    {
        QTest::addColumn<qint64>("received");
        QTest::addColumn<qint64>("total");
        QTest::addColumn<qint64>("bin");
        QTest::addColumn<QString>("status");
        QTest::addColumn<int>("secondsLeft");

        const qint64 KiB = 1024;
        const qint64 MiB = 1024 * KiB;
        // A total of zero means the size is unknown. With nothing received either, the size part
        // is empty and the text begins with a space.
        QTest::newRow("nothing yet") << qint64(0) << qint64(0) << qint64(0)
                                     << " (0.00 bytes/sec) - unknown time remaining." << -1;
        // One bin of 10240 bytes gives 102400 bytes per second, ten times the sample, shown as
        // 100.00 KiB/sec. Without a total the time is -1.
        QTest::newRow("no total") << MiB << qint64(0) << qint64(10240)
                                  << "1.00 MiB downloaded. (100.00 KiB/sec) - unknown time remaining." << -1;
        // 1572864 bytes are left at 524280 per second, a little over 3 seconds. Both sizes are in
        // MiB, so the unit is written once.
        QTest::newRow("shared unit dropped") << 3 * MiB / 2 << 3 * MiB << qint64(52428)
                                             << "1.50 of 3.00 MiB (511.99 KiB/sec) - 3 second(s) remaining." << 3;
        // 1148 KiB left at 100 KiB per second is 11.48, reported as 11.
        QTest::newRow("different units kept") << 900 * KiB << 2 * MiB << qint64(10240)
                                              << "900.00 KiB of 2.00 MiB (100.00 KiB/sec) - 11 second(s) remaining."
                                              << 11;
        // 3725 seconds are 1 hour, 2 minutes and 5 seconds. The text drops the 5, but the signal
        // carries the full 3725.
        QTest::newRow("hours and minutes, no seconds")
            << qint64(0) << qint64(3725) * 102400 << qint64(10240)
            << "0.00 bytes of 363.77 MiB (100.00 KiB/sec) - 1 hour(s), 2 minute(s) remaining." << 3725;
        // 86405 is 86400 plus 5: the zero hours and minutes are left out, and the seconds are
        // shown.
        QTest::newRow("a day and seconds")
            << qint64(0) << qint64(86405) * 102400 << qint64(10240)
            << "0.00 bytes of 8.24 GiB (100.00 KiB/sec) - 1 day(s), 5 second(s) remaining." << 86405;
        // With no bytes left the signal reports 0, while the text still says 1 second.
        QTest::newRow("all received, still moving") << qint64(1000) << qint64(1000) << qint64(100)
                                                    << "1000.00 of 1000.00 bytes (1000.00 bytes/sec) - 1 second(s) remaining."
                                                    << 0;
        // A speed of zero gives no estimate, even with a known size.
        QTest::newRow("known size, no speed") << qint64(0) << KiB << qint64(0)
                                              << "0.00 bytes of 1.00 KiB (0.00 bytes/sec) - unknown time remaining."
                                              << -1;
    }

    void statusText()
    {
        QFETCH(qint64, received);
        QFETCH(qint64, total);
        QFETCH(qint64, bin);
        QFETCH(QString, status);
        QFETCH(int, secondsLeft);

        ProbeDownloader downloader;
        QSignalSpy statusSpy(&downloader, &FileDownloader::downloadStatus);
        QSignalSpy timeSpy(&downloader, &FileDownloader::estimatedDownloadTime);
        QSignalSpy bytesSpy(&downloader, qOverload<qlonglong, qlonglong>(&FileDownloader::downloadProgress));

        downloader.addSample(bin);
        downloader.setProgress(received, total);
        downloader.emitDownloadSpeed();
        downloader.emitDownloadStatus();
        downloader.emitDownloadProgress();
        downloader.emitEstimatedDownloadTime();

        QCOMPARE(statusSpy.count(), 1);
        QCOMPARE(statusSpy.at(0).at(0).toString(), status);
        QCOMPARE(timeSpy.at(0).at(0).toInt(), secondsLeft);
        QCOMPARE(bytesSpy.at(0).at(0).toLongLong(), received);
        QCOMPARE(bytesSpy.at(0).at(1).toLongLong(), total);
    }

    void speed_data()
    {
        QTest::addColumn<QList<qint64>>("bins");
        QTest::addColumn<qlonglong>("speed");

        QList<qint64> fiftyQuiet;
        for (int i = 0; i < 50; ++i) {
            fiftyQuiet.append(0);
        }
        QTest::newRow("one tick") << QList<qint64>{20480} << qlonglong(204800);
        // 2501 / 2 is 1250 after integer division, then times ten. Multiplying first would give
        // 12505.
        QTest::newRow("mean of two, integer division") << QList<qint64>{1000, 1501} << qlonglong(12500);
        // The mean covers the last fifty samples; the burst is the fifty-first from the end and no
        // longer counts.
        QTest::newRow("burst falls out after fifty ticks") << (QList<qint64>{50000} + fiftyQuiet) << qlonglong(0);
        // 49 zeros and the 500 are left in the window: 500 / 50 is 10, times ten is 100.
        QTest::newRow("mean over fifty once wrapped") << (fiftyQuiet + QList<qint64>{500}) << qlonglong(100);
    }

    void speed()
    {
        QFETCH(QList<qint64>, bins);
        QFETCH(qlonglong, speed);

        ProbeDownloader downloader;
        QSignalSpy spy(&downloader, &FileDownloader::downloadSpeed);
        for (qint64 bin : bins) {
            downloader.addSample(bin);
            downloader.emitDownloadSpeed();
        }
        QCOMPARE(spy.count(), bins.size());
        QCOMPARE(spy.last().at(0).toLongLong(), speed);
    }

    void outcomesEmitStatusInOrder()
    {
        ProbeDownloader downloader;
        DownloadRecorder recorder(&downloader);
        // The calls do not block one another, so one object can go through all three outcomes. An
        // abort sends its status before its own signal; cancellation and completion send theirs
        // after it.
        downloader.setDownloadAborted(QStringLiteral("broken"));
        downloader.setDownloadCanceled();
        downloader.setDownloadCompleted();
        QCOMPARE(recorder.events,
                 QStringList({"status:broken", "aborted:broken", "canceled", "status:Download canceled.", "completed",
                              "status:Download finished."}));
        // A cancellation keeps the text of the earlier abort.
        QCOMPARE(downloader.errorString(), QStringLiteral("broken"));
        // No expected hash was set, so completion counts as a success.
        QCOMPARE(downloader.successes, 1);
        QCOMPARE(downloader.errors, 0);
    }

    void mismatchingSha1Aborts()
    {
        const QByteArray data("payload");
        ProbeDownloader downloader;
        DownloadRecorder recorder(&downloader);
        downloader.addCheckSumData(data);
        QCOMPARE(downloader.sha1Sum(), QCryptographicHash::hash(data, QCryptographicHash::Sha1));

        // The expected hash may be set after the data, because the comparison is made at
        // completion.
        downloader.setAssumedSha1Sum(QCryptographicHash::hash("other", QCryptographicHash::Sha1));
        downloader.setDownloadCompleted();
        QCOMPARE(downloader.errors, 1);
        QCOMPARE(downloader.successes, 0);
        // A mismatch turns completion into an abort: no "completed" event appears.
        QCOMPARE(recorder.events, QStringList({"status:Cryptographic hashes do not match.",
                                                   "aborted:Cryptographic hashes do not match."}));

        // The running sum survives the failed attempt, so the right hash now lets the same data
        // pass.
        downloader.setAssumedSha1Sum(QCryptographicHash::hash(data, QCryptographicHash::Sha1));
        downloader.setDownloadCompleted();
        QCOMPARE(downloader.successes, 1);
    }

    void authenticatorChangesAreAnnounced()
    {
        ProbeDownloader downloader;
        QSignalSpy spy(&downloader, &FileDownloader::authenticatorChanged);

        // While none is stored, even a null authenticator is taken and announced.
        downloader.setAuthenticator(QAuthenticator());
        QCOMPARE(spy.count(), 1);

        QAuthenticator credentials;
        credentials.setUser(QStringLiteral("ann"));
        credentials.setPassword(QStringLiteral("secret"));
        downloader.setAuthenticator(credentials);
        QCOMPARE(spy.count(), 2);
        QCOMPARE(downloader.authenticator().user(), QStringLiteral("ann"));

        // A separate object with equal contents is no change, so no third signal follows.
        QAuthenticator same;
        same.setUser(QStringLiteral("ann"));
        same.setPassword(QStringLiteral("secret"));
        downloader.setAuthenticator(same);
        QCOMPARE(spy.count(), 2);
    }

    void proxyFactoryIsClonedPerCall()
    {
        // Lives outside the inner block so that it can be read after the downloader is gone.
        int alive = 0;
        {
            ProbeDownloader downloader;
            QCOMPARE(downloader.proxyFactory(), nullptr);

            downloader.setProxyFactory(new CountingProxyFactory(&alive));
            // Each call returns a new clone owned by the caller: the downloader's own plus two
            // makes three.
            std::unique_ptr<XoUpdater::FileDownloaderProxyFactory> first(downloader.proxyFactory());
            std::unique_ptr<XoUpdater::FileDownloaderProxyFactory> second(downloader.proxyFactory());
            QVERIFY(first && second && first != second);
            QCOMPARE(alive, 3);

            downloader.setProxyFactory(new CountingProxyFactory(&alive));
            QCOMPARE(alive, 3); // the replaced one is gone
        }
        QCOMPARE(alive, 0);
    }
};

QTEST_GUILESS_MAIN(tst_FileDownloader)
#include "tst_filedownloader.moc"
