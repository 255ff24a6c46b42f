/*
 * Tests the mount table from two sides. Fixed texts in the kernel's mountinfo format go through
 * parseMountInfo(), while mountTable() and fileSystemSpace() read the running system and are held
 * against QStorageInfo.
 */
#include "platform/volumes.h"

#include <QStorageInfo>
#include <QtTest>

using Vantle::Platform::MountEntry;

Q_DECLARE_METATYPE(QList<MountEntry>)

class tst_Volumes : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs parseMountInfo() once for each row made here.
    void parseMountInfo_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QStringList>("expected"); // mount path|type|source per mount

        // The fifth field is the mount path; type and source are the first two fields after the
        // lone dash.
        QTest::newRow("plain") << QByteArray("28 1 254:0 / / rw,relatime - ext4 /dev/vda rw\n"
                                             "26 24 0:24 / /dev/shm rw,relatime - tmpfs tmpfs rw,size=10k\n")
                               << QStringList{QStringLiteral("/|ext4|/dev/vda"),
                                              QStringLiteral("/dev/shm|tmpfs|tmpfs")};
        // The number of optional fields varies, here two, so type and source can only be found
        // from the separator. The fourth field, /mnt1, is not the mount path, and the last line
        // needs no line break.
        QTest::newRow("optional fields before the separator")
            << QByteArray(
                   "36 35 98:0 /mnt1 /mnt/parent rw,noatime master:1 shared:7 - ext3 /dev/root rw,errors=continue")
            << QStringList{QStringLiteral("/mnt/parent|ext3|/dev/root")};
        // An escape takes exactly three octal digits: \040 is 32, a blank, so \0401 in the source
        // becomes a blank followed by the digit 1.
        QTest::newRow("escaped blank, tab, line break and backslash")
            << QByteArray("40 28 0:40 / /media/My\\040Disk\\011x\\012y\\134z rw - vfat /dev/sdb\\0401 rw\n")
            << QStringList{QStringLiteral("/media/My Disk\tx\ny\\z|vfat|/dev/sdb 1")};
        // 9 is no octal digit, and \04 ends after two.
        QTest::newRow("backslash without three octal digits stays")
            << QByteArray("40 28 0:40 / /media/a\\9b\\04 rw - vfat src rw\n")
            << QStringList{QStringLiteral("/media/a\\9b\\04|vfat|src")};
        // The later line wins but takes the first one's position, so /dev/shm stays ahead of the
        // root.
        QTest::newRow("mount on top of another hides it, keeping its place")
            << QByteArray("26 24 0:24 / /dev/shm rw - tmpfs first rw\n"
                          "28 1 254:0 / / rw - ext4 /dev/vda rw\n"
                          "31 26 0:28 / /dev/shm rw - tmpfs second rw\n")
            << QStringList{QStringLiteral("/dev/shm|tmpfs|second"), QStringLiteral("/|ext4|/dev/vda")};
        // In turn: an empty line, a single word, a line without the separator, and after the good
        // one a line that has a type but no source.
        QTest::newRow("malformed lines are skipped")
            << QByteArray("\ngarbage\n1 2 3 4 /x rw no-separator here\n28 1 254:0 / / rw - ext4 /dev/vda rw\n"
                          "29 1 254:0 / /y rw - ext4\n")
            << QStringList{QStringLiteral("/|ext4|/dev/vda")};
    }

    void parseMountInfo()
    {
        QFETCH(QByteArray, text);
        QFETCH(QStringList, expected);
        QStringList actual;
        const QList<MountEntry> mounts = Vantle::Platform::parseMountInfo(text);
        for (const MountEntry &mount : mounts) {
            // One string per mount lets a single comparison cover fields, number and order.
            actual << mount.mountPath + QLatin1Char('|') + mount.fileSystemType + QLatin1Char('|') + mount.source;
        }
        QCOMPARE(actual, expected);
    }

    // Qt's own storage information reads the same kernel tables by other
    // code; every volume it knows must be in our table, alike.
    void mountTableAgreesWithQt()
    {
        const QList<MountEntry> mounts = Vantle::Platform::mountTable();
        QVERIFY(!mounts.isEmpty());
        const QList<QStorageInfo> storages = QStorageInfo::mountedVolumes();
        // The check goes one way only: our table may hold mounts that Qt leaves out.
        for (const QStorageInfo &storage : storages) {
            const auto it = std::find_if(mounts.cbegin(), mounts.cend(), [&storage](const MountEntry &mount) {
                return mount.mountPath == storage.rootPath();
            });
            QVERIFY2(it != mounts.cend(), qPrintable(storage.rootPath()));
            QCOMPARE(it->fileSystemType.toUtf8(), storage.fileSystemType());
            QCOMPARE(it->source.toUtf8(), storage.device());
        }
    }

    void fileSystemSpace()
    {
        Vantle::Platform::FileSystemSpace space;
        QVERIFY(Vantle::Platform::fileSystemSpace(QStringLiteral("/"), &space));
        QCOMPARE(qint64(space.total), QStorageInfo::root().bytesTotal());
        // Free space may change between two readings, so unlike the total it is only checked
        // against bounds.
        QVERIFY(space.available > 0);
        QVERIFY(space.available <= space.total);

        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // A path that does not exist must be reported as a failure.
        QVERIFY(!Vantle::Platform::fileSystemSpace(dir.filePath(QStringLiteral("missing")), &space));
    }
};

QTEST_GUILESS_MAIN(tst_Volumes)
#include "tst_volumes.moc"
