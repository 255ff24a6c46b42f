/*
 * Checks how a path is matched to the volume that holds it, first against the real mounts of the
 * machine and then against made-up lists. initTestCase() runs before the other tests and may leave
 * a folder on a tmpfs in m_tmpfsDir and m_tmpfsMount; later tests add rows for it or skip. On real
 * mounts QStorageInfo gives the values to compare with. The made-up lists come from volume() and a
 * small folder tree, so nothing has to be mounted for them.
 */
#include "foundation/volumeinfo.h"
#include "platform/volumes.h"

#include <QDir>
#include <QFile>
#include <QStorageInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using XoUpdater::VolumeInfo;

class tst_VolumeInfo : public QObject
{
    Q_OBJECT

private:
    // Null when no writable tmpfs was found, which the tests use as their flag. It owns the folder
    // and removes it together with the test object.
    std::unique_ptr<QTemporaryDir> m_tmpfsDir;
    QString m_tmpfsMount;

    // Sets only the mount path and the descriptor; size and file system type keep their defaults.
    static VolumeInfo volume(const QString &mountPath, const QString &descriptor)
    {
        VolumeInfo info;
        info.setMountPath(mountPath);
        info.setVolumeDescriptor(descriptor);
        return info;
    }

private slots:
    void initTestCase()
    {
        // A folder of our own on a memory file system, when one is writable.
        const QList<VolumeInfo> volumes = XoUpdater::mountedVolumes();
        for (const VolumeInfo &volume : volumes) {
            if (volume.fileSystemType() != QLatin1String("tmpfs")) {
                continue;
            }
            auto dir = std::make_unique<QTemporaryDir>(volume.mountPath() + QStringLiteral("/tst_volumeinfo-XXXXXX"));
            // Creating the folder is not enough: Qt must also name this mount as its root, or
            // later comparisons with m_tmpfsMount would rest on another volume. A rejected folder
            // is removed at the end of the turn.
            if (dir->isValid() && QStorageInfo(dir->path()).rootPath() == volume.mountPath()) {
                m_tmpfsDir = std::move(dir);
                m_tmpfsMount = volume.mountPath();
                break;
            }
        }
    }

    void fromPathOfMountedVolumes_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("existing"); // the nearest existing folder

        QTest::newRow("root") << QStringLiteral("/") << QStringLiteral("/");
        QTest::newRow("missing below root")
            << QStringLiteral("/no-such-folder-tst-volumeinfo/a/b") << QStringLiteral("/");
        if (m_tmpfsDir) {
            QTest::newRow("tmpfs") << m_tmpfsDir->path() << m_tmpfsDir->path();
            QTest::newRow("missing below tmpfs")
                << m_tmpfsDir->filePath(QStringLiteral("future/target/dir")) << m_tmpfsDir->path();
            // Here "x" does not exist, so "//x/../." has to be cleaned as text, which leaves the
            // folder itself.
            QTest::newRow("uncleaned path on tmpfs")
                << m_tmpfsDir->path() + QStringLiteral("//x/../.") << m_tmpfsDir->path();
        }
    }

    // Qt's storage information finds the volume of an existing folder by its
    // own code; ours must agree.
    void fromPathOfMountedVolumes()
    {
        QFETCH(QString, path);
        QFETCH(QString, existing);
        // Qt is given the existing folder, while fromPath() gets the possibly missing path and has
        // to climb to that folder by itself.
        const QStorageInfo storage(existing);
        QVERIFY(storage.isValid());

        const VolumeInfo volume = VolumeInfo::fromPath(path);
        QCOMPARE(volume.mountPath(), storage.rootPath());
        QCOMPARE(volume.fileSystemType().toUtf8(), storage.fileSystemType());
        QCOMPARE(volume.volumeDescriptor().toUtf8(), storage.device());
        QCOMPARE(qint64(volume.size()), storage.bytesTotal());
        // Free space can change between two queries, so only its upper bound is checked, not
        // equality with Qt's number.
        QVERIFY(volume.availableSize() <= volume.size());
    }

    // The disk-space check of one path asks that path's file system only: a
    // dead network mount elsewhere must not block it.
    void fromPathAsksOnlyItsOwnFileSystem()
    {
        // Static, so that the lambda below can reach it without a capture. It keeps its content
        // between calls and is therefore cleared first.
        static QStringList asked;
        asked.clear();
        const auto previous = Vantle::Platform::exchangeFileSystemSpaceQuery(
            [](const QString &path, Vantle::Platform::FileSystemSpace *space) {
                asked.append(path);
                space->total = 1000;
                space->available = 500;
                return true;
            });
        const QString path = QDir::tempPath();
        const VolumeInfo volume = VolumeInfo::fromPath(path);
        // Restored before the checks, because a failing QCOMPARE leaves the function at once and
        // later tests would go on getting 1000 and 500.
        Vantle::Platform::exchangeFileSystemSpaceQuery(previous);

        // One entry means one query, made for the root of the mount and not for the path passed
        // in.
        QCOMPARE(asked, QStringList{QStorageInfo(path).rootPath()});
        QCOMPARE(volume.size(), quint64(1000));
        QCOMPARE(volume.availableSize(), quint64(500));
    }

    void fromPathOnTmpfs()
    {
        if (!m_tmpfsDir) {
            QSKIP("No writable tmpfs mount on this machine");
        }
        const VolumeInfo volume = VolumeInfo::fromPath(m_tmpfsDir->filePath(QStringLiteral("not/yet")));
        QCOMPARE(volume.mountPath(), m_tmpfsMount);
        QCOMPARE(volume.fileSystemType(), QStringLiteral("tmpfs"));
        QVERIFY(volume != VolumeInfo::fromPath(QStringLiteral("/")));
    }

    void fromPathAmongVolumes_data()
    {
        QTest::addColumn<QString>("path");        // relative to the fixture
        QTest::addColumn<QStringList>("volumes"); // mount folders relative to the fixture, "/" for root
        QTest::addColumn<QString>("expected");    // the chosen mount folder, empty for none

        const QStringList rootAndA{QStringLiteral("/"), QStringLiteral("a")};
        // A bare prefix test would find ".../a" at the start of ".../ab/x"; a match has to end at
        // a folder boundary.
        QTest::newRow("name continuing a mount path is not on it")
            << QStringLiteral("ab/x") << rootAndA << QStringLiteral("/");
        QTest::newRow("folder named like the mount with extra letters")
            << QStringLiteral("ab") << rootAndA << QStringLiteral("/");
        QTest::newRow("no volume holds it") << QStringLiteral("ab") << QStringList{QStringLiteral("a")} << QString();
        QTest::newRow("the mount folder itself") << QStringLiteral("a") << rootAndA << QStringLiteral("a");
        QTest::newRow("below the mount") << QStringLiteral("a/sub") << rootAndA << QStringLiteral("a");
        QTest::newRow("missing below the mount")
            << QStringLiteral("a/sub/new/deeper") << rootAndA << QStringLiteral("a");
        // The mounts are listed from shortest to longest, so taking the first match would give "/"
        // instead of "ab".
        QTest::newRow("longest mount path first")
            << QStringLiteral("ab/x") << QStringList{QStringLiteral("/"), QStringLiteral("a"), QStringLiteral("ab")}
            << QStringLiteral("ab");
        // "link" points to "a" and "new" is missing: the nearest existing folder is the link, and
        // only following it leads to "a" rather than "/".
        QTest::newRow("symbolic link into the mount") << QStringLiteral("link/new") << rootAndA << QStringLiteral("a");
    }

    void fromPathAmongVolumes()
    {
        QFETCH(QString, path);
        QFETCH(QStringList, volumes);
        QFETCH(QString, expected);

        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // The temporary folder may itself be reached through a link. Mount paths built on an
        // unresolved base would then not match a path whose links have been followed.
        const QString base = QFileInfo(dir.path()).canonicalFilePath();
        QVERIFY(QDir(base).mkpath(QStringLiteral("a/sub")));
        QVERIFY(QDir(base).mkpath(QStringLiteral("ab/x")));
        QVERIFY(QFile::link(base + QStringLiteral("/a"), base + QStringLiteral("/link")));

        QList<VolumeInfo> list;
        for (const QString &mount : qAsConst(volumes)) {
            // The row's "a" becomes the mount path base + "/a", while the descriptor stays "a", so
            // the result can be compared with the expected column directly.
            const QString mountPath = mount == QLatin1String("/") ? mount : base + QLatin1Char('/') + mount;
            list.append(volume(mountPath, mount));
        }

        const VolumeInfo found = VolumeInfo::fromPath(base + QLatin1Char('/') + path, list);
        QCOMPARE(found.volumeDescriptor(), expected);
        if (expected.isEmpty()) {
            QCOMPARE(found.mountPath(), QString());
            QCOMPARE(found.size(), quint64(0));
        }
    }

    void equalityIsByDescriptor()
    {
        QVERIFY(volume(QStringLiteral("/mnt/a"), QStringLiteral("/dev/sdb1")) ==
                volume(QStringLiteral("/media/b"), QStringLiteral("/dev/sdb1")));
        QVERIFY(volume(QStringLiteral("/mnt/a"), QStringLiteral("/dev/sdb1")) !=
                volume(QStringLiteral("/mnt/a"), QStringLiteral("/dev/sdb2")));
        QVERIFY(VolumeInfo() == VolumeInfo());
    }

    void debugOutput()
    {
        QString text;
        // The expected text has the mount path only, without the descriptor "x". The space at its
        // end is part of the comparison.
        QDebug(&text) << volume(QStringLiteral("/mnt/a"), QStringLiteral("x"));
        QCOMPARE(text, QStringLiteral("XoUpdater::Volume( \"/mnt/a\" ) "));
    }
};

QTEST_GUILESS_MAIN(tst_VolumeInfo)
#include "tst_volumeinfo.moc"
