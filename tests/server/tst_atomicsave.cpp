/*
 * Runs Vantle::saveFileAtomically in temporary folders and inspects the outcome with plain system
 * calls. A successful save must put the complete new content under a new inode and keep the old
 * permission bits. A failed one must leave the old bytes in place. Folder listings, hidden entries
 * included, show whether a temporary file was left behind in either case.
 */
#include "server/atomicsave.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace {

// A short write counts as failure. Bytes may still be buffered at the comparison; they reach the
// file when it is destroyed on return, so callers can stat or read the path right away.
bool writeFile(const QString &path, const QByteArray &content = QByteArray("data"))
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

// An unreadable file and an empty one both give an empty array, so the tests compare against
// non-empty content.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class tst_AtomicSave : public QObject
{
    Q_OBJECT

private slots:
    void saveFileAtomicallyReplacesTheWhole_data()
    {
        QTest::addColumn<bool>("existing");
        QTest::addColumn<int>("mode");
        // The mode is not used in this row; the expected permissions are worked out from the
        // umask.
        QTest::newRow("new file") << false << 0;
        QTest::newRow("private file keeps its mode") << true << 0600;
        QTest::newRow("executable keeps its mode") << true << 0750;
    }

    void saveFileAtomicallyReplacesTheWhole()
    {
        QFETCH(bool, existing);
        QFETCH(int, mode);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("components.xml"));
        ino_t before = 0;
        if (existing) {
            // The old content is longer than the new, so overwriting without truncation would
            // leave a tail of 'o' bytes.
            QVERIFY(writeFile(path, QByteArray(4096, 'o')));
            QCOMPARE(::chmod(QFile::encodeName(path).constData(), mode_t(mode)), 0);
            struct stat info;
            QCOMPARE(::stat(QFile::encodeName(path).constData(), &info), 0);
            before = info.st_ino;
        }
        QString reason;
        QVERIFY2(Vantle::saveFileAtomically(path, "<Packages/>", &reason), qPrintable(reason));
        QCOMPARE(readFile(path), QByteArray("<Packages/>"));
        struct stat info;
        QCOMPARE(::stat(QFile::encodeName(path).constData(), &info), 0);
        if (existing) {
            QCOMPARE(int(info.st_mode & 07777), mode);
            // Renamed over the old file, not written into it.
            QVERIFY(info.st_ino != before);
        } else {
            // The umask can be read only by setting it, so it is zeroed and put back at once. With
            // a mask of 022 the expected mode is 0666 & ~022 = 0644.
            const mode_t mask = ::umask(0);
            ::umask(mask);
            QCOMPARE(int(info.st_mode & 07777), int(0666 & ~mask));
        }
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
                 QStringList{QStringLiteral("components.xml")});
    }

    void saveFileAtomicallyReplacesALinkItself()
    {
        QTemporaryDir dir;
        const QString outside = dir.filePath(QStringLiteral("outside.txt"));
        const QString path = dir.filePath(QStringLiteral("link"));
        QVERIFY(writeFile(outside, "outside"));
        QVERIFY(QFile::link(outside, path));
        QString reason;
        QVERIFY2(Vantle::saveFileAtomically(path, "saved", &reason), qPrintable(reason));
        // Reading through a surviving link would give the saved text too, so the path itself is
        // examined.
        QVERIFY(!QFileInfo(path).isSymLink());
        QCOMPARE(readFile(path), QByteArray("saved"));
        QCOMPARE(readFile(outside), QByteArray("outside"));
    }

    void saveFileAtomicallyFailuresKeepTheOldFile_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("reasonStart");
        QTest::newRow("folder") << "folder" << "Cannot save";
        QTest::newRow("missing parent folder") << "missing parent" << "Cannot create a temporary file";
        QTest::newRow("short write") << "size limit" << "Cannot write";
    }

    void saveFileAtomicallyFailuresKeepTheOldFile()
    {
        QFETCH(QString, fault);
        QFETCH(QString, reasonStart);
        QTemporaryDir dir;
        QString path = dir.filePath(QStringLiteral("file"));
        QVERIFY(writeFile(path, "old"));
        const QStringList entries =
            QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);

        bool saved = true;
        QString reason;
        if (fault == QLatin1String("folder")) {
            saved = Vantle::saveFileAtomically(dir.path(), "new", &reason);
        } else if (fault == QLatin1String("missing parent")) {
            saved = Vantle::saveFileAtomically(dir.filePath(QStringLiteral("missing/file")), "new", &reason);
        } else {
            // A size limit fails the write as a full disk does, also for root.
            struct rlimit saved_limit;
            QCOMPARE(::getrlimit(RLIMIT_FSIZE, &saved_limit), 0);
            // Exceeding the limit raises SIGXFSZ, which by default ends the process. Ignored, it
            // lets the write return an error instead.
            const auto previousHandler = ::signal(SIGXFSZ, SIG_IGN);
            struct rlimit limited = saved_limit;
            // Only the soft limit drops, so it can be raised again without privileges. The 5000
            // bytes below cannot fit in 1000.
            limited.rlim_cur = 1000;
            QCOMPARE(::setrlimit(RLIMIT_FSIZE, &limited), 0);
            saved = Vantle::saveFileAtomically(path, QByteArray(5000, 'n'), &reason);
            ::setrlimit(RLIMIT_FSIZE, &saved_limit);
            ::signal(SIGXFSZ, previousHandler);
        }
        // A failing check returns from the function at once, so the limit and handler are restored
        // before this point.
        QVERIFY(!saved);
        QVERIFY2(reason.startsWith(reasonStart), qPrintable(reason));
        QCOMPARE(readFile(path), QByteArray("old"));
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
                 entries);
    }
};

QTEST_GUILESS_MAIN(tst_AtomicSave)

#include "tst_atomicsave.moc"
