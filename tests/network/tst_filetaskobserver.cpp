/*
 * Checks the progress text, percentage, speed and checksum of FileTaskObserver with no network and
 * no running timer. The tests feed bytes and timer events by hand through tick(), so each expected
 * speed follows from the numbers given. Texts are compared whole in texts(), and only at one end
 * where the speed alone matters.
 */
#include "network/filetaskobserver.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QTimerEvent>
#include <QtTest>

using Vantle::FileTaskObserver;

namespace {

// One 100 ms speed tick with the given bytes in the bin.
void tick(FileTaskObserver *observer, qint64 bytes)
{
    // The sample has to be in before the event, because the event closes the 100 ms bin. One tick
    // of 10240 bytes therefore reads as 102400 bytes/sec, or 100.00 KiB/sec.
    observer->addSample(bytes);
    QTimerEvent event(0);
    QCoreApplication::sendEvent(observer, &event);
}

} // namespace

class tst_FileTaskObserver : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void texts_data()
    {
        QTest::addColumn<qint64>("transferred");
        QTest::addColumn<qint64>("total");
        QTest::addColumn<qint64>("bin");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("value");

        QTest::newRow("nothing") << qint64(0) << qint64(0) << qint64(0) << "(0.00 bytes/sec) - unknown time remaining."
                                 << 0;
        QTest::newRow("unknown size") << qint64(1048576) << qint64(-1) << qint64(10240)
                                      << "1.00 MiB received. (100.00 KiB/sec) - unknown time remaining." << 0;
        // 153 bytes per tick make 1530 bytes/sec. The missing 8704 bytes need 5.69 seconds, shown
        // as 5, and 1536 of 10240 is 15 percent.
        QTest::newRow("shared unit") << qint64(1536) << qint64(10240) << qint64(153)
                                     << "1.50 of 10.00 KiB (1.49 KiB/sec) - 5 second(s) remaining." << 15;
        QTest::newRow("no speed") << qint64(921600) << qint64(2097152) << qint64(0)
                                  << "900.00 KiB of 2.00 MiB (0.00 bytes/sec) - unknown time remaining." << 43;
        // 372500 bytes at 100 bytes/sec take 3725 seconds: 1 hour, 2 minutes and 5 seconds. The
        // text stops after two parts, so the 5 seconds are dropped.
        QTest::newRow("hours and minutes")
            << qint64(0) << qint64(3725 * 100) << qint64(10)
            << "0.00 bytes of 363.77 KiB (100.00 bytes/sec) - 1 hour(s), 2 minute(s) remaining." << 0;
        // 86405 seconds are one day and 5 seconds. The empty hours and minutes are skipped and do
        // not use up the second part.
        QTest::newRow("a day and seconds")
            << qint64(0) << qint64(86405 * 10) << qint64(1)
            << "0.00 bytes of 843.80 KiB (10.00 bytes/sec) - 1 day(s), 5 second(s) remaining." << 0;
        QTest::newRow("exactly an hour")
            << qint64(0) << qint64(3600 * 10) << qint64(1)
            << "0.00 bytes of 35.16 KiB (10.00 bytes/sec) - 1 hour(s), 1 second(s) remaining." << 0;
        QTest::newRow("all there") << qint64(2048) << qint64(2048) << qint64(100)
                                   << "2.00 of 2.00 KiB (1000.00 bytes/sec) - 1 second(s) remaining." << 100;
        QTest::newRow("more than announced")
            << qint64(4096) << qint64(2048) << qint64(100) << "4.00 of 2.00 KiB (1000.00 bytes/sec) -  remaining." << 0;
    }

    void texts()
    {
        QFETCH(qint64, transferred);
        QFETCH(qint64, total);
        QFETCH(qint64, bin);
        FileTaskObserver observer(QCryptographicHash::Sha1);
        tick(&observer, bin);
        observer.setBytesTransfered(transferred);
        observer.setBytesToTransfer(total);
        QTEST(observer.progressText(), "text");
        QTEST(observer.progressValue(), "value");
    }

    void speedIsTheMeanOfTheTicks()
    {
        FileTaskObserver observer(QCryptographicHash::Sha1);
        tick(&observer, 20480);
        observer.setBytesToTransfer(-1);
        QVERIFY(observer.progressText().startsWith(QLatin1String("(200.00 KiB/sec)")));
        FileTaskObserver two(QCryptographicHash::Sha1);
        tick(&two, 1000);
        // The mean of 1000 and 1501 is 1250.5 per tick, or 12505 bytes/sec. It is taken over the
        // two ticks seen, not over a full window.
        tick(&two, 1501);
        QVERIFY2(two.progressText().startsWith(QLatin1String("(12.21 KiB/sec)")), qPrintable(two.progressText()));

        // Fifty quiet ticks push the last bytes out of the window.
        for (int i = 0; i < 50; ++i) {
            tick(&two, 0);
        }
        two.setBytesToTransfer(1000);
        QVERIFY2(two.progressText().endsWith(QLatin1String("(0.00 bytes/sec) - unknown time remaining.")),
                 qPrintable(two.progressText()));
    }

    void hashCoversEveryChunk()
    {
        FileTaskObserver observer(QCryptographicHash::Sha1);
        QCOMPARE(observer.checkSum(), QCryptographicHash::hash(QByteArray(), QCryptographicHash::Sha1));
        observer.addCheckSumData("abc", 3);
        observer.addCheckSumData("def", 3);
        QCOMPARE(observer.checkSum(), QCryptographicHash::hash("abcdef", QCryptographicHash::Sha1));
        // Asking twice shows that reading the sum neither resets nor closes the hash.
        QCOMPARE(observer.checkSum(), QCryptographicHash::hash("abcdef", QCryptographicHash::Sha1));
    }
};

QTEST_GUILESS_MAIN(tst_FileTaskObserver)
#include "tst_filetaskobserver.moc"
