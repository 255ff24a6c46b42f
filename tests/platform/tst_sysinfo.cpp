/*
 * Compares installedMemoryMegabytes() with the MemTotal line of /proc/meminfo, which the test
 * parses by itself.
 */
#include "platform/sysinfo.h"

#include <QFile>
#include <QtTest>

class tst_SysInfo : public QObject
{
    Q_OBJECT

private slots:
    // The kernel's own account of the memory it manages, read independently.
    void installedMemoryMatchesKernelAccount()
    {
        QFile meminfo(QStringLiteral("/proc/meminfo"));
        QVERIFY(meminfo.open(QIODevice::ReadOnly));
        quint64 kilobytes = 0;
        for (const QByteArray &line : meminfo.readAll().split('\n')) {
            if (line.startsWith("MemTotal:")) {
                // Behind the nine characters of the label stand padding, the number and its unit.
                kilobytes = line.mid(9).trimmed().split(' ').constFirst().toULongLong();
            }
        }
        QVERIFY(kilobytes > 0);
        // Both sides round down: 16384256 kB are 16000 MB.
        QCOMPARE(Vantle::Platform::installedMemoryMegabytes(), kilobytes / 1024);
    }
};

QTEST_GUILESS_MAIN(tst_SysInfo)
#include "tst_sysinfo.moc"
