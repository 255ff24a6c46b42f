// What the server's side of the target's file-system calls does with names
// that another process swaps under it: it works on what it opened, and never
// gives owner, mode or content to a file that a swapped name leads to.
#include "server/targetfilesystem.h"

#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Vantle::TargetFileSystem;
using Vantle::EntryIdentity;

namespace {

bool writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size();
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

struct stat statusOf(const QString &path)
{
    struct stat status = {};
    ::lstat(QFile::encodeName(path).constData(), &status);
    return status;
}

QByteArray native(const QString &path)
{
    return QFile::encodeName(path);
}

// A file of the user's, mode 0640, holding content.
bool usersFile(const QString &path, const QByteArray &content, uid_t uid, gid_t gid)
{
    return writeFile(path, content) && ::chown(native(path).constData(), uid, gid) == 0
        && ::chmod(native(path).constData(), 0640) == 0;
}

// A symbolic link of the user's at path, to target.
bool usersLink(const QString &target, const QString &path, uid_t uid, gid_t gid)
{
    return QFile::link(target, path) && ::lchown(native(path).constData(), uid, gid) == 0;
}

// Puts at name what swap says: "hard link" or "symbolic link" to other.
bool swapFor(const QString &name, const QString &other, const QString &swap)
{
    const QByteArray aside = native(name + QStringLiteral(".swap"));
    const int made = swap == QLatin1String("hard link") ? ::link(native(other).constData(), aside.constData())
                                                       : ::symlink(native(other).constData(), aside.constData());
    return made == 0 && ::rename(aside.constData(), native(name).constData()) == 0;
}

} // namespace

class tst_TargetFileSystem : public QObject
{
    Q_OBJECT

private slots:
    void copyIntoASwappedReservationIsRefused_data()
    {
        QTest::addColumn<bool>("backup");
        QTest::addColumn<QString>("swap");
        for (const bool backup : {false, true}) {
            for (const char *swap : {"hard link", "symbolic link"}) {
                QTest::addRow("%s, %s", backup ? "backup" : "copy", swap) << backup << QString::fromLatin1(swap);
            }
        }
    }

    // The name a copy was to go to leads to another file now: that file
    // keeps its content and mode, and nothing is copied.
    void copyIntoASwappedReservationIsRefused()
    {
        QFETCH(bool, backup);
        QFETCH(QString, swap);
        QTemporaryDir dir;
        const QString source = dir.filePath(QStringLiteral("source"));
        const QString other = dir.filePath(QStringLiteral("other"));
        QVERIFY(writeFile(source, "the source"));
        QVERIFY(::chmod(native(source).constData(), 0640) == 0);
        QVERIFY(writeFile(other, "another's"));
        QVERIFY(::chmod(native(other).constData(), 0666) == 0);
        QString reason;
        const QString reserved = reserveBeside(source, &reason);
        QVERIFY2(!reserved.isEmpty(), qPrintable(reason));
        QVERIFY(swapFor(reserved, other, swap));

        const bool copied = backup ? Local::copyAsBackup(source, reserved, LinkCopy::Content, &reason)
                                   : Local::copyKeepingTimes(source, reserved, LinkCopy::Content, &reason);
        QVERIFY(!copied);
        QCOMPARE(readFile(other), QByteArray("another's"));
        QCOMPARE(statusOf(other).st_mode & 07777, mode_t(0666));
    }

    // A backup is the original's as much as the original: its owner, group,
    // mode, times and content.
    void backupKeepsTheOriginalsOwner()
    {
        uid_t uid = 0;
        gid_t gid = 0;
        if (!TestSupport::ensureTestUser(&uid, &gid)) {
            QSKIP("Needs root to make an unprivileged user.");
        }
        QTemporaryDir dir;
        const QString original = dir.filePath(QStringLiteral("original"));
        QVERIFY(usersFile(original, "the user's", uid, gid));
        const QString link = dir.filePath(QStringLiteral("link"));
        QVERIFY(usersLink(original, link, uid, gid));

        QString reason;
        for (const QString &from : {original, link}) {
            const QString backup = reserveBeside(from, &reason);
            QVERIFY2(!backup.isEmpty(), qPrintable(reason));
            QVERIFY2(Local::copyAsBackup(from, backup, LinkCopy::AsLink, &reason), qPrintable(reason));
            const struct stat copy = statusOf(backup);
            const struct stat source = statusOf(from);
            QCOMPARE(copy.st_uid, uid);
            QCOMPARE(copy.st_gid, gid);
            QCOMPARE(copy.st_mode, source.st_mode);
            QCOMPARE(copy.st_mtim.tv_sec, source.st_mtim.tv_sec);
            QCOMPARE(readFile(backup), QByteArray("the user's"));
        }
        // A plain copy stays the copier's.
        const QString copy = reserveBeside(original, &reason);
        QVERIFY2(Local::copyKeepingTimes(original, copy, LinkCopy::AsLink, &reason), qPrintable(reason));
        QCOMPARE(statusOf(copy).st_uid, ::geteuid());
    }

    void backupBesideIsWholeWhenItHasAName_data()
    {
        QTest::addColumn<int>("links");
        QTest::newRow("a file") << int(LinkCopy::AsLink);
        QTest::newRow("a link, as a link") << int(LinkCopy::AsLink);
        QTest::newRow("a link, what it leads to") << int(LinkCopy::Content);
    }

    // One call makes the backup beside the entry, with the original's
    // owner, group, mode, times and content, under a name of its own; a
    // process that watches the folder sees the name only when the copy is
    // whole.
    void backupBesideIsWholeWhenItHasAName()
    {
        QFETCH(int, links);
        uid_t uid = 0;
        gid_t gid = 0;
        if (!TestSupport::ensureTestUser(&uid, &gid)) {
            QSKIP("Needs root to make an unprivileged user.");
        }
        QTemporaryDir dir;
        const QString original = dir.filePath(QStringLiteral("original"));
        const QByteArray content = QByteArray("the user's\n").repeated(100000);
        QVERIFY(usersFile(original, content, uid, gid));
        QString path = original;
        if (QByteArray(QTest::currentDataTag()).startsWith("a link")) {
            path = dir.filePath(QStringLiteral("link"));
            QVERIFY(usersLink(original, path, uid, gid));
        }
        const int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        QVERIFY(watch >= 0 && ::inotify_add_watch(watch, native(dir.path()).constData(), IN_CREATE | IN_MODIFY) >= 0);

        QString reason;
        const QString backup = makeBackupBeside(path, LinkCopy(links), &reason);
        QVERIFY2(!backup.isEmpty(), qPrintable(reason));
        QVERIFY(backup.startsWith(path + QLatin1Char('.')) && backup.size() == path.size() + 7);
        const bool asLink = path != original && LinkCopy(links) == LinkCopy::AsLink;
        const struct stat copy = statusOf(backup);
        const struct stat source = statusOf(asLink ? path : original);
        QCOMPARE(copy.st_uid, uid);
        QCOMPARE(copy.st_gid, gid);
        QCOMPARE(copy.st_mode, source.st_mode);
        QCOMPARE(copy.st_mtim.tv_sec, source.st_mtim.tv_sec);
        QCOMPARE(copy.st_nlink, nlink_t(1));
        if (asLink) {
            QCOMPARE(QFileInfo(backup).symLinkTarget(), original);
        } else {
            QCOMPARE(readFile(backup), content);
            // Its name came once it was written: no write by name followed.
            alignas(struct inotify_event) char events[64 * 1024];
            const ssize_t count = ::read(watch, events, sizeof events);
            QVERIFY(count > 0);
            const QByteArray name = native(QFileInfo(backup).fileName());
            int created = 0;
            for (ssize_t offset = 0; offset < count;) {
                const auto *event = reinterpret_cast<const struct inotify_event *>(events + offset);
                offset += ssize_t(sizeof(struct inotify_event) + event->len);
                if (event->len > 0 && name == event->name) {
                    QVERIFY(!(event->mask & IN_MODIFY));
                    created += (event->mask & IN_CREATE) ? 1 : 0;
                }
            }
            QCOMPARE(created, 1);
        }
        ::close(watch);
    }

    // Content goes back only into the very file that was edited, known by
    // its identity; a link put in the file's place, to another file, is
    // refused with its name.
    void writeBackOnlyIntoTheEditedFile()
    {
        QTemporaryDir dir;
        const QString edited = dir.filePath(QStringLiteral("edited"));
        const QString other = dir.filePath(QStringLiteral("other"));
        const QString link = dir.filePath(QStringLiteral("link"));
        const QString backup = dir.filePath(QStringLiteral("link.backup"));
        QVERIFY(writeFile(edited, "edited\n"));
        QVERIFY(writeFile(other, "other's\n"));
        QVERIFY(writeFile(backup, "as it was\n"));
        QVERIFY(QFile::link(edited, link));
        const EntryIdentity identity = identify(link);
        QCOMPARE(identity.type, EntryIdentity::Type::File);
        QVERIFY(EntryIdentity::fromTextOrNumbers(identity.toText()) == identity);
        // The "device:inode" an earlier build stored names the same file.
        const EntryIdentity numbers =
            EntryIdentity::fromTextOrNumbers(QStringLiteral("%1:%2").arg(identity.device).arg(identity.inode));
        QVERIFY(numbers.isSameEntry(identity));

        QVERIFY(QFile::remove(link));
        QVERIFY(QFile::link(other, link));
        QString reason;
        QVERIFY(!writeBackInto(backup, link, identity, &reason));
        QVERIFY2(reason.contains(link), qPrintable(reason));
        QVERIFY(!writeBackInto(backup, link, EntryIdentity(), &reason));
        QVERIFY(!writeBackInto(backup, link, numbers, &reason));
        QCOMPARE(readFile(other), QByteArray("other's\n"));

        QVERIFY(QFile::remove(link));
        QVERIFY(QFile::link(edited, link));
        QVERIFY2(writeBackInto(backup, link, identity, &reason), qPrintable(reason));
        QCOMPARE(readFile(edited), QByteArray("as it was\n"));
        // Written into since (the step's own text taken out again): the
        // same file all the same, also by the numbers of an earlier build.
        QVERIFY2(writeBackInto(backup, link, numbers, &reason), qPrintable(reason));
        QCOMPARE(statusOf(edited).st_ino, ino_t(identity.inode));
    }

    void replaceWithOpenFile_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<bool>("keep");
        QTest::newRow("plain") << QString() << false;
        QTest::newRow("keeping owner and mode") << QString() << true;
        QTest::newRow("written name swapped for a hard link") << QStringLiteral("hard link") << true;
        QTest::newRow("written name swapped for a symbolic link") << QStringLiteral("symbolic link") << true;
        QTest::newRow("written file given a second name") << QStringLiteral("second name") << true;
        QTest::newRow("target with a second name") << QStringLiteral("target's second name") << true;
        QTest::newRow("target a symbolic link") << QStringLiteral("target link") << true;
    }

    // The file written under a name beside the target takes the target's
    // place, with the target's owner, group and mode when asked; whatever
    // was swapped in meanwhile is refused and left as it was.
    void replaceWithOpenFile()
    {
        QFETCH(QString, fault);
        QFETCH(bool, keep);
        uid_t uid = ::geteuid();
        gid_t gid = ::getegid();
        TestSupport::ensureTestUser(&uid, &gid);
        QTemporaryDir dir;
        const QString target = dir.filePath(QStringLiteral("target"));
        const QString other = dir.filePath(QStringLiteral("other"));
        QVERIFY(writeFile(target, "old"));
        QVERIFY(::chmod(native(target).constData(), 02750) == 0);
        QVERIFY(::chown(native(target).constData(), uid, gid) == 0 || ::geteuid() != 0);
        QVERIFY(writeFile(other, "another's"));
        QVERIFY(::chmod(native(other).constData(), 0666) == 0);
        const struct stat targetBefore = statusOf(target);

        const QString written = target + QStringLiteral(".XXXXXX");
        const int fd = ::open(native(written).constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        QVERIFY(fd >= 0);
        QCOMPARE(::write(fd, "new", 3), ssize_t(3));
        if (fault == QLatin1String("hard link") || fault == QLatin1String("symbolic link")) {
            QVERIFY(swapFor(written, other, fault));
        } else if (fault == QLatin1String("second name")) {
            QVERIFY(::link(native(written).constData(), native(dir.filePath(QStringLiteral("second"))).constData()) == 0);
        } else if (fault == QLatin1String("target's second name")) {
            QVERIFY(::link(native(target).constData(), native(dir.filePath(QStringLiteral("second"))).constData()) == 0);
        } else if (fault == QLatin1String("target link")) {
            QVERIFY(QFile::remove(target));
            QVERIFY(QFile::link(other, target));
        }

        QString reason;
        const bool replaced = Local::replaceWithOpenFile(fd, written, target,
            keep ? Local::Replacement::KeepingOwnerAndMode : Local::Replacement::Plain, &reason);
        ::close(fd);
        QCOMPARE(readFile(other), QByteArray("another's"));
        QCOMPARE(statusOf(other).st_mode & 07777, mode_t(0666));
        QCOMPARE(statusOf(other).st_uid, ::geteuid());
        if (!fault.isEmpty()) {
            QVERIFY(!replaced);
            QVERIFY(!reason.isEmpty());
            if (fault != QLatin1String("target link")) {
                QCOMPARE(readFile(target), QByteArray("old"));
            }
            // A name that still held the written file went; a swapped one stays.
            QCOMPARE(QFileInfo::exists(written) || QFileInfo(written).isSymLink(),
                fault == QLatin1String("hard link") || fault == QLatin1String("symbolic link"));
            return;
        }
        QVERIFY2(replaced, qPrintable(reason));
        QCOMPARE(readFile(target), QByteArray("new"));
        QVERIFY(!QFileInfo::exists(written));
        const struct stat after = statusOf(target);
        QCOMPARE(after.st_nlink, nlink_t(1));
        if (keep) {
            QCOMPARE(after.st_uid, targetBefore.st_uid);
            QCOMPARE(after.st_gid, targetBefore.st_gid);
            QCOMPARE(after.st_mode & 07777, targetBefore.st_mode & 07777);
        } else {
            QCOMPARE(after.st_uid, ::geteuid());
            QCOMPARE(after.st_mode & 07777, mode_t(0600));
        }
    }

    // A new file for the user, made by root: the user's from its first byte
    // on, never through a name that is taken.
    void createFileGivesOwnerAndMode()
    {
        uid_t uid = ::geteuid();
        gid_t gid = ::getegid();
        TestSupport::ensureTestUser(&uid, &gid);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("entry.desktop"));
        QString reason;
        QVERIFY2(Local::createFile(path, "[Desktop Entry]\n", 0755, uid, gid, &reason), qPrintable(reason));
        QCOMPARE(readFile(path), QByteArray("[Desktop Entry]\n"));
        QCOMPARE(statusOf(path).st_uid, uid);
        QCOMPARE(statusOf(path).st_gid, gid);
        QCOMPARE(statusOf(path).st_mode & 07777, mode_t(0755));

        const QString other = dir.filePath(QStringLiteral("other"));
        QVERIFY(writeFile(other, "another's"));
        const QString taken = dir.filePath(QStringLiteral("taken"));
        QVERIFY(QFile::link(other, taken));
        QVERIFY(!Local::createFile(taken, "new", 0755, uid, gid, &reason));
        QCOMPARE(readFile(other), QByteArray("another's"));
        QCOMPARE(statusOf(other).st_uid, ::geteuid());
    }
};

QTEST_GUILESS_MAIN(tst_TargetFileSystem)

#include "tst_targetfilesystem.moc"
