/*
 * Tests a lock file by which one owner at a time keeps others out: what is written to it, who is
 * refused and with which error, and when the file is deleted. Each test works in a temporary
 * folder of its own, so they share no files. Two lock objects on one path compete like two
 * processes, which keeps most tests in a single process and lets one of them run eight threads.
 * The last test forks a real child, as it needs an owner with fewer rights, and is skipped when no
 * such user can be set up.
 */
#include "foundation/xolockfile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "../server/testsupport.h"

// The marker keeps a file that cannot be opened apart from an empty one, which gives an empty
// array.
static QByteArray contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

static QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

static const QByteArray ownPid = QByteArray::number(QCoreApplication::applicationPid());

class tst_XoLockFile : public QObject
{
    Q_OBJECT

private slots:
    void lockWritesOwnPid_data()
    {
        // Null and empty differ here: QByteArray() makes no file, while QByteArray("") makes an
        // empty one.
        QTest::addColumn<QByteArray>("before"); // null: no file yet

        QTest::newRow("new file") << QByteArray();
        QTest::newRow("empty file left behind") << QByteArray("");
        // Longer than the new id on purpose. Writing 1234 over it without emptying the file would
        // leave "12345432109876".
        QTest::newRow("longer id of an owner that crashed") << QByteArray("98765432109876");
    }

    void lockWritesOwnPid()
    {
        QFETCH(QByteArray, before);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("lockmyApp1234865.lock"));
        if (!before.isNull()) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(before);
        }

        XoLockFile lock(path);
        QVERIFY2(lock.lock(), qPrintable(lock.errorString()));
        QCOMPARE(lock.errorString(), QString());
        QCOMPARE(contents(path), ownPid);
        // The mode is checked only for a file that lock() made itself; one that was there before
        // keeps the mode it had. The mask 07777 cuts off the file type bits that stat() also
        // returns.
        if (before.isNull()) {
            struct stat info;
            QCOMPARE(::stat(QFile::encodeName(path).constData(), &info), 0);
            QCOMPARE(info.st_mode & 07777, mode_t(0600));
        }
    }

    void lockAndUnlockAreIdempotent()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("app.lock"));
        XoLockFile lock(path);

        // Releasing a lock that was never taken succeeds and creates no file.
        QVERIFY(lock.unlock());
        QCOMPARE(lock.errorString(), QString());
        QVERIFY(!QFile::exists(path));

        QVERIFY(lock.lock());
        // Held already: nothing is opened or written again.
        QVERIFY(QFile::remove(path));
        // The file was removed just above, so its absence after this call proves that the second
        // lock() did not open the path again.
        QVERIFY(lock.lock());
        QVERIFY(!QFile::exists(path));

        // The file is already gone here, and that does not count as a failure to unlock.
        QVERIFY(lock.unlock());
        QVERIFY(lock.unlock());
    }

    void unlockRemovesFileAndFreesLock()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("app.lock"));
        XoLockFile first(path);
        XoLockFile second(path);

        QVERIFY(first.lock());
        // Each object opens the file on its own, so they exclude each other
        // as two processes would.
        QVERIFY(!second.lock());
        QCOMPARE(second.errorString(),
                 QStringLiteral("Could not obtain the lock for file '%1': %2").arg(path, systemError(EWOULDBLOCK)));
        // The refused attempt must not have emptied or rewritten the file, so the owner's id is
        // only written once the lock is held.
        QCOMPARE(contents(path), ownPid);

        QVERIFY(first.unlock());
        QVERIFY(!QFile::exists(path));
        QVERIFY2(second.lock(), qPrintable(second.errorString()));
        // The text left by the refusal above is cleared by the lock that succeeds.
        QCOMPARE(second.errorString(), QString());
        QVERIFY(second.unlock());
    }

    void failures_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("message");
        // 0 marks a message without a system error text; failures() then fills in the path only.
        QTest::addColumn<int>("error");

        const QString create = QStringLiteral("Could not create lock file '%1': %2");
        QTest::newRow("folder is a regular file") << QStringLiteral("under-file") << create << int(ENOTDIR);
        QTest::newRow("folder missing") << QStringLiteral("missing-folder") << create << int(ENOENT);
        QTest::newRow("path is a folder") << QStringLiteral("folder") << create << int(EISDIR);
        // ELOOP is what open() reports when told not to follow a link, so the link's target is
        // never opened.
        QTest::newRow("path is a symbolic link") << QStringLiteral("symlink") << create << int(ELOOP);
        // Neither is a lock file: what is there is not emptied.
        const QString noLock = QStringLiteral("'%1' is no lock file: it holds something other than a process id.");
        // Opening or reading a pipe can wait for a writer, and none ever comes here; lock() has to
        // return all the same.
        QTest::newRow("path is a pipe") << QStringLiteral("fifo") << noLock << 0;
        QTest::newRow("path is a file of text") << QStringLiteral("text") << noLock << 0;
    }

    void failures()
    {
        QFETCH(QString, kind);
        QFETCH(QString, message);
        QFETCH(int, error);

        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // Serves as the "folder" that is really a file and as the target of the link. Whatever the
        // kind, it must still hold "keep" at the end.
        const QString target = dir.filePath(QStringLiteral("target"));
        {
            QFile file(target);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("keep");
        }
        QString path = dir.filePath(QStringLiteral("app.lock"));
        if (kind == QLatin1String("under-file")) {
            path = target + QStringLiteral("/app.lock");
        } else if (kind == QLatin1String("missing-folder")) {
            path = dir.filePath(QStringLiteral("missing/app.lock"));
        } else if (kind == QLatin1String("folder")) {
            QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("app.lock")));
        } else if (kind == QLatin1String("symlink")) {
            QVERIFY(QFile::link(target, path));
        } else if (kind == QLatin1String("fifo")) {
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        } else if (kind == QLatin1String("text")) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("my notes\n");
        }

        XoLockFile lock(path);
        QVERIFY(!lock.lock());
        QCOMPARE(lock.errorString(), error ? message.arg(path, systemError(error)) : message.arg(path));
        // Tells these failures from a lock that someone else holds: a caller who retried would
        // wait for nothing.
        QVERIFY(!lock.isHeldElsewhere());
        QCOMPARE(contents(target), QByteArray("keep"));
        if (kind == QLatin1String("text")) {
            QCOMPARE(contents(path), QByteArray("my notes\n"));
        }
        // A failed lock holds nothing, so releasing it succeeds and clears
        // the error.
        QVERIFY(lock.unlock());
        QCOMPARE(lock.errorString(), QString());
        if (kind == QLatin1String("fifo")) {
            // The first object still exists here. Had it kept a lock on the pipe after refusing
            // it, this one would report "Could not obtain" instead of the wrong kind of file.
            XoLockFile other(path);
            QVERIFY(!other.lock());
            QVERIFY2(!other.errorString().startsWith(QStringLiteral("Could not obtain")),
                     qPrintable(other.errorString()));
        }
    }

    // Programs started by the owner must not inherit the locked descriptor,
    // or they would keep the lock after the owner ends.
    void descriptorIsCloseOnExec()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("app.lock"));
        XoLockFile lock(path);
        QVERIFY(lock.lock());

        int found = 0;
        const QFileInfoList descriptors =
            QDir(QStringLiteral("/proc/self/fd")).entryInfoList(QDir::Files | QDir::System);
        for (const QFileInfo &descriptor : descriptors) {
            // Each entry in /proc/self/fd is a link to the open file, so the lock's descriptor is
            // found by its path without asking the class for it.
            if (descriptor.symLinkTarget() != path) {
                continue;
            }
            ++found;
            QFile fdinfo(QStringLiteral("/proc/self/fdinfo/") + descriptor.fileName());
            QVERIFY(fdinfo.open(QIODevice::ReadOnly));
            const QList<QByteArray> lines = fdinfo.readAll().split('\n');
            for (const QByteArray &line : lines) {
                if (line.startsWith("flags:")) {
                    bool ok = false;
                    // The kernel prints the flags in octal, hence base 8; mid(6) drops the six
                    // characters of "flags:". On x86, 02000002 would be O_CLOEXEC together with
                    // O_RDWR.
                    const uint flags = line.mid(6).trimmed().toUInt(&ok, 8);
                    QVERIFY(ok);
                    QVERIFY2(flags & O_CLOEXEC, line.constData());
                }
            }
        }
        // Without this count the test would also pass if no descriptor matched and no flags were
        // looked at.
        QCOMPARE(found, 1);
        QVERIFY(lock.unlock());
    }
    // An owner deletes the file as it lets go. Whoever opened the old file
    // just before then gets a lock nobody else can see, while the next comer
    // locks a new file of the same name: two owners at once.
    void onlyOneOwnerWhileOwnersComeAndGo()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("app.lock"));

        // owners counts the threads that are between lock() and unlock(), overlaps the times a
        // second one got in, and rounds the locks obtained.
        std::atomic<int> owners{0};
        std::atomic<int> overlaps{0};
        std::atomic<int> rounds{0};
        QElapsedTimer clock;
        clock.start();
        std::vector<std::unique_ptr<QThread>> threads;
        for (int i = 0; i < 8; ++i) {
            // The lambda refers to the counters, the clock and the path on this stack, so every
            // thread has to be waited for before the function goes on to its checks.
            threads.emplace_back(QThread::create([&] {
                while (clock.elapsed() < 2000 && overlaps.load() == 0) {
                    XoLockFile lock(path);
                    if (!lock.lock()) {
                        continue;
                    }
                    // fetch_add() returns the old value: 0 for a sole owner, 1 when another is
                    // still inside.
                    if (owners.fetch_add(1) != 0) {
                        overlaps.fetch_add(1);
                    }
                    ++rounds;
                    // Gives the other threads a chance to run while the lock is held, which makes
                    // an overlap more likely to show.
                    QThread::yieldCurrentThread();
                    // Counted down before the unlock. The other way round, the next owner could
                    // enter in between and be taken for an overlap.
                    owners.fetch_sub(1);
                    lock.unlock();
                }
            }));
            threads.back()->start();
        }
        for (const auto &thread : threads) {
            thread->wait();
        }
        // Guards against an empty success, in which no thread ever got the lock and so none could
        // overlap.
        QVERIFY(rounds.load() > 0);
        QCOMPARE(overlaps.load(), 0);
    }

    // The holder's file went from under it (its folder was removed with the
    // installation) and the next comer locked a new one under the name.
    // Letting go, the first holder leaves that one alone: a third still finds
    // it held.
    void unlockLeavesTheNextHoldersFile()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("app.lock"));
        XoLockFile first(path);
        QVERIFY(first.lock());
        XoLockFile refused(path);
        QVERIFY(!refused.lock());
        QVERIFY(refused.isHeldElsewhere());

        QVERIFY(QFile::remove(path));
        XoLockFile second(path);
        // Succeeds while the first lock is still held: the name now leads to a new file, and the
        // first holder's lock is on the removed one.
        QVERIFY2(second.lock(), qPrintable(second.errorString()));
        QVERIFY(first.unlock());
        QVERIFY(QFile::exists(path));
        XoLockFile third(path);
        QVERIFY(!third.lock());
        QVERIFY(third.isHeldElsewhere());
        QVERIFY(second.unlock());
        QVERIFY(!QFile::exists(path));
    }

    // A user who may not write in the folder locks, with the option, a lock
    // file that someone with more rights made there readable for all: the
    // file stays as it is, and root is kept out while the user holds it.
    // Made for all, it also stays when root has held it.
    void lockedAsItIsWhereNotWritable()
    {
        uid_t uid = 0;
        gid_t gid = 0;
        if (!TestSupport::ensureTestUser(&uid, &gid)) {
            QSKIP("needs root to make a user who may not write in a folder");
        }
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // QTemporaryDir lets only its owner in. With 0755 the other user can enter and read, but
        // not create or delete files there.
        QVERIFY(QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                                      | QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther
                                                      | QFile::ExeOther));
        const QString path = dir.filePath(QStringLiteral("app.lock"));
        {
            QFile made(path);
            QVERIFY(made.open(QIODevice::WriteOnly));
        }
        QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup
                                                | QFile::ReadOther));

        int locked[2];
        int done[2];
        // "locked" carries a byte from child to parent once the lock is held; "done" carries one
        // back when the parent has tried it.
        QVERIFY(::pipe(locked) == 0 && ::pipe(done) == 0);
        const pid_t child = ::fork();
        QVERIFY(child >= 0);
        // The child leaves through _exit() alone, on every branch. Returning would run the
        // destructor that deletes the shared folder and carry on with the test run a second time.
        if (child == 0) {
            // Answers in its exit code: 0 when all went as it should.
            ::close(locked[0]);
            ::close(done[1]);
            // The user id goes last: once it is given up, the process may no longer change its
            // groups.
            if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0) {
                ::_exit(10);
            }
            XoLockFile plain(path);
            // Without the option the lock fails for lack of rights, and that must not be reported
            // as held by someone else.
            if (plain.lock() || plain.isHeldElsewhere()) {
                ::_exit(11);
            }
            XoLockFile shared(path, XoLockFile::ReadOnlyWhereNotWritable);
            if (!shared.lock()) {
                ::_exit(12);
            }
            char byte = 'L';
            // Holds the lock until the parent has made its attempt; the read blocks until the
            // parent's byte arrives.
            if (::write(locked[1], &byte, 1) != 1 || ::read(done[0], &byte, 1) != 1) {
                ::_exit(13);
            }
            ::_exit(shared.unlock() ? 0 : 14);
        }
        ::close(locked[1]);
        ::close(done[0]);
        char byte = 0;
        // If the child ends early, read() returns 0 instead of blocking, because the parent has
        // closed its own copy of the writing end.
        const bool childLocked = ::read(locked[0], &byte, 1) == 1;
        // The outcome is stored and checked only after the child has been released and collected.
        // A check failing here would leave the function with the child still waiting.
        bool rootKeptOut = false;
        if (childLocked) {
            XoLockFile root(path, XoLockFile::ReadOnlyWhereNotWritable);
            rootKeptOut = !root.lock() && root.isHeldElsewhere();
        }
        byte = 'D';
        QCOMPARE(::write(done[1], &byte, 1), ssize_t(1));
        int status = 0;
        QCOMPARE(::waitpid(child, &status, 0), child);
        ::close(locked[0]);
        ::close(done[1]);
        QVERIFY(WIFEXITED(status));
        // A code other than 0 names the step that failed: 10 for changing user, 11 to 14 for the
        // steps after it.
        QCOMPARE(WEXITSTATUS(status), 0);
        QVERIFY(childLocked);
        QVERIFY(rootKeptOut);
        QVERIFY(QFile::exists(path));
        // Still empty: the user could not write an id into it, and root's refused attempt left it
        // alone.
        QCOMPARE(contents(path), QByteArray());
        // Without the option, root can write to the file and take the lock, but unlocking still
        // must not delete it, unlike a file that lock() created.
        XoLockFile root(path);
        QVERIFY2(root.lock(), qPrintable(root.errorString()));
        QVERIFY(root.unlock());
        QVERIFY(QFile::exists(path));
    }
};

QTEST_GUILESS_MAIN(tst_XoLockFile)
#include "tst_xolockfile.moc"
