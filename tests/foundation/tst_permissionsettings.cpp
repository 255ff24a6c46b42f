/*
 * Checks the mode, owner and content a settings file has once a Vantle::PermissionSettings on it
 * has been destroyed. Each test works in its own temporary folder and keeps the settings object in
 * an inner block, because destruction is what brings the changes about; checks on the result
 * therefore have to stand after the closing brace. Functions ending in _data supply rows, and Qt
 * Test runs the function of the same name once per row. The link tests cover the opposite case,
 * where the mode must not change.
 */
#include "foundation/permissionsettings.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

// Keeps the permission bits together with setuid, setgid and sticky, and drops the file type. A
// failed stat gives mode_t(-1), which has bits above 07777 and so equals none of the expected
// modes. stat follows links, so a link yields the mode of its target.
static mode_t modeOf(const QString &path)
{
    struct stat info;
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? (info.st_mode & 07777) : mode_t(-1);
}

class tst_PermissionSettings : public QObject
{
    Q_OBJECT

private slots:
    void destructionMakesFileReadable_data()
    {
        // The rows follow one rule: a mode without group or other bits stays as it is, and
        // otherwise read is added for both. For example, 0640 | 0044 is 0644.
        QTest::addColumn<uint>("before");
        QTest::addColumn<uint>("after");

        // Owner-only files may hold credentials: they stay private.
        QTest::newRow("0600 stays") << 0600u << 0600u;
        QTest::newRow("0700 stays") << 0700u << 0700u;
        QTest::newRow("0640") << 0640u << 0644u;
        QTest::newRow("0604") << 0604u << 0644u;
        QTest::newRow("0666 keeps everything") << 0666u << 0666u;
        // Group write alone already counts as shared: 0620 | 0044 is 0664, and the write bit
        // survives.
        QTest::newRow("0620") << 0620u << 0664u;
    }

    void destructionMakesFileReadable()
    {
        QFETCH(uint, before);
        QFETCH(uint, after);

        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("settings.ini"));
        {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("[General]\nold=1\n");
        }
        // chmod sets the exact mode, whatever umask the file was created under. The block above
        // has closed the file, so its text is already written.
        QCOMPARE(::chmod(QFile::encodeName(path).constData(), mode_t(before)), 0);

        {
            Vantle::PermissionSettings settings(path, QSettings::IniFormat);
            settings.setValue(QStringLiteral("new"), 2);
            // While the object lives, the pending change must leave the mode alone; widening
            // belongs to destruction.
            QCOMPARE(modeOf(path), mode_t(before));
        }
        QCOMPARE(modeOf(path), mode_t(after));

        // The change was written out, and the old value kept.
        const QSettings written(path, QSettings::IniFormat);
        QCOMPARE(written.value(QStringLiteral("new")).toInt(), 2);
        QCOMPARE(written.value(QStringLiteral("old")).toInt(), 1);
    }

    // QSettings writes a new file in the old one's place: the file stays
    // its owner's, as when the privileged server rewrites a user's file.
    void rewrittenFileKeepsOwnerAndGroup_data()
    {
        QTest::addColumn<uint>("before");
        QTest::addColumn<uint>("after");
        QTest::newRow("0640") << 0640u << 0644u;
        QTest::newRow("0600 stays private") << 0600u << 0600u;
    }

    void rewrittenFileKeepsOwnerAndGroup()
    {
        QFETCH(uint, before);
        QFETCH(uint, after);
        // Only a privileged process may give a file away, so other users get a skip instead of a
        // failure.
        if (::geteuid() != 0) {
            QSKIP("Needs root to give the file to another user.");
        }
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("settings.ini"));
        {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("[General]\nold=1\n");
        }
        const QByteArray native = QFile::encodeName(path);
        // The ids need no matching accounts, and they differ from each other so that swapping user
        // and group would show.
        QCOMPARE(::chown(native.constData(), 4321, 4322), 0);
        QCOMPARE(::chmod(native.constData(), mode_t(before)), 0);
        {
            Vantle::PermissionSettings settings(path, QSettings::IniFormat);
            settings.setValue(QStringLiteral("new"), 2);
        }
        struct stat info;
        QCOMPARE(::stat(native.constData(), &info), 0);
        QCOMPARE(info.st_uid, uid_t(4321));
        QCOMPARE(info.st_gid, gid_t(4322));
        QCOMPARE(info.st_mode & 07777, mode_t(after));
        QCOMPARE(QSettings(path, QSettings::IniFormat).value(QStringLiteral("new")).toInt(), 2);
    }

    // A link in the settings file's place is neither followed nor changed.
    void linkIsNeitherWrittenNorWidened()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString target = dir.filePath(QStringLiteral("secret.ini"));
        {
            QFile file(target);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("[General]\ntoken=1\n");
        }
        // 0640 is a mode that would become 0644 if the link were followed, so the check on the
        // target below can tell the difference.
        QCOMPARE(::chmod(QFile::encodeName(target).constData(), 0640), 0);
        const QString link = dir.filePath(QStringLiteral("settings.ini"));
        QVERIFY(QFile::link(target, link));
        {
            // The warning has to be announced before the settings object exists. Qt Test also
            // fails the test if the announced message never arrives.
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Refusing the settings file ")));
            Vantle::PermissionSettings settings(link, QSettings::IniFormat);
            settings.setValue(QStringLiteral("new"), 2);
        }
        QFile file(target);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("[General]\ntoken=1\n"));
        QCOMPARE(modeOf(target), mode_t(0640));
        QVERIFY(QFileInfo(link).isSymLink());
        // Hidden and System entries are listed too, so a temporary or lock file left beside the
        // link would make the comparison fail. Sorting makes the order independent of the
        // directory listing.
        QStringList entries = QDir(dir.path()).entryList(QDir::Files | QDir::System | QDir::Hidden);
        entries.sort();
        QCOMPARE(entries, (QStringList{QStringLiteral("secret.ini"), QStringLiteral("settings.ini")}));
    }

    void newFileIsReadableByAll()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("new.ini"));
        // Under this mask an ordinary new file gets no group or other bits, so the read bits
        // checked below must be set explicitly. The mask belongs to the whole process and is put
        // back only after the settings object is gone.
        const mode_t mask = ::umask(077);
        {
            Vantle::PermissionSettings settings(path, QSettings::IniFormat);
            settings.setValue(QStringLiteral("key"), QStringLiteral("value"));
        }
        ::umask(mask);
        QCOMPARE(modeOf(path) & 0044, mode_t(0044));
        QCOMPARE(QSettings(path, QSettings::IniFormat).value(QStringLiteral("key")).toString(),
                 QStringLiteral("value"));
    }

    // The file itself as a link is refused above; a link on the way to its
    // folder is written through but never widens the file.
    void linkedFolderNeverWidensItsFile()
    {

        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("real")));
        const QString target = dir.filePath(QStringLiteral("real/target.ini"));
        {
            QFile file(target);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("[General]\nold=1\n");
        }
        QCOMPARE(::chmod(QFile::encodeName(target).constData(), 0640), 0);

        QVERIFY(QFile::link(dir.filePath(QStringLiteral("real")), dir.filePath(QStringLiteral("linked"))));
        const QString path = dir.filePath(QStringLiteral("linked/target.ini"));
        {
            Vantle::PermissionSettings settings(path, QSettings::IniFormat);
            settings.setValue(QStringLiteral("new"), 2);
        }
        // Reached directly, a 0640 file would end as 0644; through the linked folder it keeps
        // 0640, although the new value does arrive.
        QCOMPARE(modeOf(target), mode_t(0640));
        QCOMPARE(QSettings(target, QSettings::IniFormat).value(QStringLiteral("new")).toInt(), 2);
    }
};

QTEST_GUILESS_MAIN(tst_PermissionSettings)
#include "tst_permissionsettings.moc"
