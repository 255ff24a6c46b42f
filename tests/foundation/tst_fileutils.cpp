/*
 * Checks the file helpers against real trees in temporary folders: removing, copying and moving
 * folders, making folders and temporary names, and turning sizes, URLs and bundle paths into text
 * or answers. The removal cases build a tree with the helpers at the top, call the operation on
 * the calling thread or through the threaded variant, and then look at what is left on disk.
 * Failures are read in two ways: as the message of a thrown Vantle::Error, or, when errors are
 * ignored, as warnings collected by captureWarnings(). A folder outside the tree, reached only
 * through links, shows whether an operation followed a link it should have handled as a link.
 */
#include "foundation/errors.h"
#include "foundation/fileutils.h"

#include "unremovablefile.h"
#include "../server/testsupport.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <QUrl>
#include <QtTest>

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Replaces existing content and reports a short write as failure. The parent folder must exist
// already, as QFile does not make it.
bool writeFile(const QString &path, const QByteArray &content = QByteArray("data"))
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

// A missing or unreadable file gives the same empty array as an empty file, so a comparison with
// this proves that a file exists only when the expected content is not empty.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A FIFO is used as the entry that the removal, copy and move functions leave alone, which makes
// its folder impossible to remove without needing special rights.
bool makeFifo(const QString &path)
{
    return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0;
}

// QFileInfo::exists() follows links and says false for a dangling one, so the link itself is asked
// about too. Without that, a link left behind after its target was removed would pass as gone.
bool exists(const QString &path)
{
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

// A tree with everything a removal or copy meets: visible and hidden files and
// folders, nested empty folders, a link to a folder outside the tree (with a
// file in it), a link to a file and a dangling link.
struct Tree
{
    // root and outside are neighbours below the same base. Removing root can therefore touch
    // outside only by way of sub/linkToFolder, which is what the checks of keep.txt rely on.
    QString root;
    QString outside;

    bool create(const QString &base)
    {
        root = base + QStringLiteral("/tree");
        outside = base + QStringLiteral("/outside");
        QDir dir;
        // The folders come first because writeFile() and QFile::link() need them in place. The
        // chain stops at the first step that fails, so false means the tree may be incomplete and
        // the case must not go on.
        return dir.mkpath(root + QStringLiteral("/sub/.hiddenFolder")) &&
               dir.mkpath(root + QStringLiteral("/empty/nested/deeper")) && dir.mkpath(outside) &&
               writeFile(outside + QStringLiteral("/keep.txt"), "outside") &&
               writeFile(root + QStringLiteral("/a.txt"), "a") &&
               writeFile(root + QStringLiteral("/.hidden"), "hidden") &&
               writeFile(root + QStringLiteral("/sub/b.txt"), "b") &&
               writeFile(root + QStringLiteral("/sub/.hiddenFolder/c.txt"), "c") &&
               QFile::link(outside, root + QStringLiteral("/sub/linkToFolder")) &&
               QFile::link(root + QStringLiteral("/a.txt"), root + QStringLiteral("/linkToFile")) &&
               QFile::link(base + QStringLiteral("/missing"), root + QStringLiteral("/dangling"));
    }
};

// Guards capturedWarnings, since warnings can come from a removal thread as well as from the
// test's own.
QMutex capturedMutex;
// Holds one "thread name|message" entry for each warning, in order of arrival. Cases clear it
// before they install captureWarnings() and read it after the earlier handler is back.
QStringList capturedWarnings;

void captureWarnings(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    if (type == QtWarningMsg) {
        QMutexLocker lock(&capturedMutex);
        // The name in front tells which thread reported, as in "RemoveDirectory|Could not remove
        // file ..."; a thread without a name gives an entry that starts with the bar.
        capturedWarnings.append(QThread::currentThread()->objectName() + QLatin1Char('|') + message);
    }
}

// A chain of folders below root whose deepest path exceeds PATH_MAX, made
// through descriptors as no path can name its end. At its bottom: a read-only
// file, a link to outside, a link up the chain and a hidden folder with a file.
bool makeDeepTree(const QString &root, const QString &outside)
{
    const QByteArray component(100, 'd');
    int fd = ::open(QFile::encodeName(root).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    bool ok = fd >= 0;
    // Each level adds 101 characters, the name and its slash. With a PATH_MAX of 4096 and a root
    // of 50 characters, the loop makes 43 levels and ends at a path of 4393 characters. Only the
    // newest folder stays open, so the depth does not use up descriptors.
    for (int length = root.size(); ok && length < PATH_MAX + 200; length += component.size() + 1) {
        const int next = ::mkdirat(fd, component.constData(), 0755) == 0
            ? ::openat(fd, component.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)
            : -1;
        ::close(fd);
        // Taken over even when it is -1: the old descriptor is closed already, and a negative fd
        // ends the loop and skips the close at the end.
        fd = next;
        ok = fd >= 0;
    }
    // Captures fd by reference, so the same lambda writes at the bottom of the chain first and
    // into .hidden once fd has been switched. A mode of 0444 does not hinder the write, because
    // the mode applies to later opens and not to the one that creates the file.
    const auto writeAt = [&fd](const char *name, mode_t mode) {
        const int file = ::openat(fd, name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        return file >= 0 && ::write(file, "data", 4) == 4 && ::close(file) == 0;
    };
    // linkUp leads four folders up, back into the chain, so a walk that followed it would come
    // down to the same link again.
    ok = ok && writeAt("readonly.txt", 0444)
        && ::symlinkat(QFile::encodeName(outside).constData(), fd, "linkToOutside") == 0
        && ::symlinkat("../../../..", fd, "linkUp") == 0 && ::mkdirat(fd, ".hidden", 0755) == 0;
    if (ok) {
        const int hidden = ::openat(fd, ".hidden", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(fd);
        fd = hidden;
        ok = fd >= 0 && writeAt("file", 0644);
    }
    if (fd >= 0) {
        ::close(fd);
    }
    return ok;
}

// Runs removeDirectory(path) in a child process as the user, without
// supplementary groups; the error it reported, or "" when it reported none.
QString removeAsUser(const QString &path, uid_t uid, gid_t gid)
{
    int fds[2];
    if (::pipe(fds) != 0) {
        return QStringLiteral("no pipe");
    }
    // The change of user happens in the child only, because a process that has given up root this
    // way can't take it back and the later cases still need their rights.
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        QByteArray message;
        // The order matters: after setuid() the process no longer has the right to change its
        // groups, so the supplementary groups and the group id go first.
        if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0) {
            message = "could not become the test user";
        } else {
            try {
                Vantle::removeDirectory(path, false);
            } catch (const Vantle::Error &error) {
                message = error.message().toUtf8();
            }
        }
        // An empty message writes 0 bytes, which equals its size and so counts as success. The
        // child then leaves by _exit(), which runs no destructors or exit handlers; otherwise the
        // copy of the test in the child could remove the parent's temporary folder.
        const bool written = ::write(fds[1], message.constData(), size_t(message.size())) == message.size();
        ::_exit(written ? 0 : 1);
    }
    ::close(fds[1]);
    QByteArray message;
    char buffer[4096];
    ssize_t length = 0;
    // Ends when the last write end of the pipe is closed, which is why the parent closes its own
    // beforehand. Reading comes before waitpid(), so a long message can't leave the child stuck on
    // a full pipe while the parent waits for it.
    while ((length = ::read(fds[0], buffer, sizeof buffer)) > 0) {
        message.append(buffer, int(length));
    }
    ::close(fds[0]);
    int status = 0;
    // A child that was killed or could not write must not look like one that reported no error, so
    // it gives a text of its own instead of "". After a failed fork the loop above has met the end
    // of the pipe at once.
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return QStringLiteral("the child failed");
    }
    return QString::fromUtf8(message);
}

// Gives everything below and at path to the user, links as links.
bool giveTo(const QString &path, uid_t uid, gid_t gid)
{
    // The iterator below lists only what is inside path, so path itself is done here. lchown()
    // changes a link and not its target, so files outside that are reached by a link keep their
    // owner.
    if (::lchown(QFile::encodeName(path).constData(), uid, gid) != 0) {
        return false;
    }
    // System brings in dangling links and FIFOs, which the listing leaves out otherwise. Without
    // FollowSymlinks the iterator does not enter linked folders, so a link to a parent folder
    // can't lead it out of the tree.
    QDirIterator it(path, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        if (::lchown(QFile::encodeName(it.next()).constData(), uid, gid) != 0) {
            return false;
        }
    }
    return true;
}

// Removes root on the calling thread or on a thread of its own.
void removeTree(bool threaded, const QString &root, bool ignoreErrors)
{
    if (threaded) {
        Vantle::removeDirectoryThreaded(root, ignoreErrors);
    } else {
        Vantle::removeDirectory(root, ignoreErrors);
    }
}

// For cases whose only column is "threaded"; they fetch it and pass it to removeTree(). A case
// with further columns has to write its own rows.
void addThreadRows()
{
    QTest::addColumn<bool>("threaded");
    QTest::newRow("same thread") << false;
    QTest::newRow("own thread") << true;
}

} // namespace

// A failed check returns from the slot at once, so cases that change the current folder or the
// message handler put the old one back before they check results. Otherwise one failure would
// spill over into the cases after it.
class tst_FileUtils : public QObject
{
    Q_OBJECT

private slots:
    void removeDirectoryRemovesTreeButNotLinkTargets_data()
    {
        addThreadRows();
    }

    void removeDirectoryRemovesTreeButNotLinkTargets()
    {
        QFETCH(bool, threaded);
        QTemporaryDir dir;
        Tree tree;
        QVERIFY(tree.create(dir.path()));

        removeTree(threaded, tree.root, false);

        QVERIFY(!exists(tree.root));
        // Had the walk gone through sub/linkToFolder, keep.txt would be gone and readFile() would
        // give an empty array.
        QCOMPARE(readFile(tree.outside + QStringLiteral("/keep.txt")), QByteArray("outside"));
    }

    // Every entry is named relative to its open folder, so a tree is removed
    // however deep it goes; links at the bottom go as links, and read-only
    // files go too.
    void removeDirectoryRemovesTreesDeeperThanPathMax_data()
    {
        addThreadRows();
    }

    void removeDirectoryRemovesTreesDeeperThanPathMax()
    {
        QFETCH(bool, threaded);
        QTemporaryDir dir;
        Tree tree;
        QVERIFY(tree.create(dir.path()));
        // makeDeepTree() opens the folder it is given and does not create it, so the tree must be
        // made first; sub is one of its folders.
        QVERIFY(makeDeepTree(tree.root + QStringLiteral("/sub"), tree.outside));

        removeTree(threaded, tree.root, false);

        QVERIFY(!exists(tree.root));
        QCOMPARE(readFile(tree.outside + QStringLiteral("/keep.txt")), QByteArray("outside"));
        // A walk that climbed one folder too far on its way back up would have taken the parent of
        // root as well.
        QVERIFY(QFileInfo(dir.path()).isDir());
    }

    // As a user without rights over a folder: in a folder of the user's own a
    // read-only file goes, and so does all else; that folder itself, in a
    // read-only parent, stays and is named.
    void removeDirectoryAsAnUnprivilegedUser()
    {
        uid_t uid = 0;
        gid_t gid = 0;
        // Becoming another user needs root, so without it the case is skipped and not failed.
        if (!TestSupport::ensureTestUser(&uid, &gid)) {
            QSKIP("needs root to make the unprivileged test user");
        }
        QTemporaryDir dir;
        // QTemporaryDir makes a folder that only its owner may enter. The test user must be able
        // to pass through it to reach root, but gets no right to write there.
        QVERIFY(::chmod(QFile::encodeName(dir.path()).constData(), 0755) == 0);
        const QString root = dir.filePath(QStringLiteral("root"));
        const QString sub = root + QStringLiteral("/locked/sub");
        QVERIFY(QDir().mkpath(sub + QStringLiteral("/inner")));
        QVERIFY(writeFile(dir.filePath(QStringLiteral("outside.txt")), "outside"));
        QVERIFY(writeFile(sub + QStringLiteral("/readonly.txt")));
        QVERIFY(writeFile(sub + QStringLiteral("/inner/file.txt")));
        QVERIFY(QFile::link(dir.filePath(QStringLiteral("outside.txt")), sub + QStringLiteral("/linkToOutside")));
        QVERIFY(QFile::link(dir.path(), sub + QStringLiteral("/linkToParent")));
        QVERIFY(giveTo(root, uid, gid));
        // Removing a file takes write permission on its folder, not on the file, so mode 0444 must
        // not keep it from going.
        QVERIFY(::chmod(QFile::encodeName(sub + QStringLiteral("/readonly.txt")).constData(), 0444) == 0);
        // Without write permission on locked, its entry sub can't be removed, although sub itself
        // can still be emptied. Root would pass over this mode, which is why the removal runs as
        // the test user. The mode is set back afterwards.
        QVERIFY(::chmod(QFile::encodeName(root + QStringLiteral("/locked")).constData(), 0555) == 0);

        const QString message = removeAsUser(root, uid, gid);
        ::chmod(QFile::encodeName(root + QStringLiteral("/locked")).constData(), 0755);

        // The innermost folder that could not go is named, not locked or root, which stay only
        // because of it.
        QCOMPARE(message, QStringLiteral("Could not remove folder %1: Permission denied").arg(sub));
        QCOMPARE(QDir(sub).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
                 QStringList());
        QCOMPARE(readFile(dir.filePath(QStringLiteral("outside.txt"))), QByteArray("outside"));
    }

    // A folder of many sub-folders is removed by several threads; what stays
    // and the failures come out as from one walk, from the calling thread.
    void removeDirectoryOfManyFolders_data()
    {
        QTest::addColumn<bool>("ignoreErrors");
        QTest::newRow("errors thrown") << false;
        QTest::newRow("errors ignored") << true;
    }

    void removeDirectoryOfManyFolders()
    {
        QFETCH(bool, ignoreErrors);
        QTemporaryDir dir;
        Tree tree;
        QVERIFY(tree.create(dir.path()));
        // Gives 1000 sub-folders, each with a file and a nested folder that holds a link to the
        // same outside folder. A single followed link among them would cost outside its keep.txt.
        for (int i = 0; i < 1000; ++i) {
            const QString folder = tree.root + QStringLiteral("/p%1").arg(i);
            QVERIFY(QDir().mkpath(folder + QStringLiteral("/inner")));
            QVERIFY(writeFile(folder + QStringLiteral("/package.xml")));
            QVERIFY(QFile::link(tree.outside, folder + QStringLiteral("/inner/linkToOutside")));
        }
        // One FIFO in one of the folders keeps exactly three folders in place: p700/inner, p700
        // and the root. Those are the only failures to expect.
        const QString stays = tree.root + QStringLiteral("/p700/inner");
        QVERIFY(makeFifo(stays + QStringLiteral("/fifo")));

        capturedWarnings.clear();
        const QtMessageHandler previous = qInstallMessageHandler(captureWarnings);
        QString message;
        // The exception is caught here so that the earlier handler is back before a check can
        // leave the case.
        try {
            Vantle::removeDirectory(tree.root, ignoreErrors);
        } catch (const Vantle::Error &error) {
            message = error.message();
        }
        qInstallMessageHandler(previous);

        const QString thread = QThread::currentThread()->objectName() + QLatin1Char('|');
        const QString first = QStringLiteral("Could not remove folder %1: Directory not empty").arg(stays);
        QCOMPARE(readFile(tree.outside + QStringLiteral("/keep.txt")), QByteArray("outside"));
        QVERIFY(QFileInfo::exists(stays + QStringLiteral("/fifo")));
        // With errors thrown, only the first failure is reported and nothing is warned about. What
        // else was removed by then is left open, so this row ends here.
        if (!ignoreErrors) {
            QCOMPARE(message, first);
            QCOMPARE(capturedWarnings, QStringList());
            return;
        }
        QCOMPARE(message, QString());
        // The list is compared in order: a folder is reported after the one inside it, and each
        // entry carries the calling thread's name even where worker threads did the removing.
        QCOMPARE(capturedWarnings,
                 QStringList({thread + first,
                              thread + QStringLiteral("Could not remove folder %1/p700: Directory not empty").arg(tree.root),
                              thread + QStringLiteral("Could not remove folder %1: Directory not empty").arg(tree.root)}));
        // The other 999 folders and the rest of the tree must be gone, although p700 failed on the
        // way.
        QCOMPARE(QDir(tree.root).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
                 QStringList(QStringLiteral("p700")));
        QCOMPARE(QDir(tree.root + QStringLiteral("/p700"))
                     .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
                 QStringList(QStringLiteral("inner")));
    }

    void removeDirectoryOfALinkRemovesOnlyTheLink_data()
    {
        QTest::addColumn<QString>("suffix");
        QTest::newRow("plain") << QString();
        // The system follows a link named with a trailing slash.
        QTest::newRow("trailing slash") << QStringLiteral("/");
        QTest::newRow("trailing slashes") << QStringLiteral("//");
        // To the system "link/." is the folder behind the link, so the path has to be cut back to
        // the link's own name before anything is removed.
        QTest::newRow("trailing dot") << QStringLiteral("/.");
    }

    void removeDirectoryOfALinkRemovesOnlyTheLink()
    {
        QFETCH(QString, suffix);
        QTemporaryDir dir;
        Tree tree;
        QVERIFY(tree.create(dir.path()));
        const QString link = dir.filePath(QStringLiteral("link"));
        QVERIFY(QFile::link(tree.root, link));

        Vantle::removeDirectory(link + suffix, false);

        QVERIFY(!exists(link));
        // One file at the top and one in a hidden nested folder show that the target was neither
        // removed nor partly emptied.
        QCOMPARE(readFile(tree.root + QStringLiteral("/a.txt")), QByteArray("a"));
        QCOMPARE(readFile(tree.root + QStringLiteral("/sub/.hiddenFolder/c.txt")), QByteArray("c"));
    }

    void removeDirectoryOfNothingDoesNothing()
    {
        QTemporaryDir dir;
        QVERIFY(writeFile(dir.filePath(QStringLiteral("stays"))));
        const QString current = QDir::currentPath();
        // Qt and the system resolve relative names against the current folder. With the temporary
        // folder as the current one, an empty path taken for "here" would remove the file "stays",
        // and nothing outside the test would be at risk.
        QVERIFY(QDir::setCurrent(dir.path()));
        Vantle::removeDirectory(QString(), false);
        // Errors are not ignored here, so this also shows that a missing folder is no error: an
        // exception would fail the case.
        Vantle::removeDirectory(dir.filePath(QStringLiteral("missing")), false);
        Vantle::removeDirectoryThreaded(dir.filePath(QStringLiteral("missing")), false);
        QDir::setCurrent(current);
        QVERIFY(QFile::exists(dir.filePath(QStringLiteral("stays"))));
    }

    // removeFiles() works on one level. At the top a.txt, .hidden, linkToFile and dangling go,
    // links as links, while sub keeps its b.txt and the two folders and the FIFO stay.
    void removeFilesLeavesFoldersFifosAndLinkTargets()
    {
        QTemporaryDir dir;
        Tree tree;
        QVERIFY(tree.create(dir.path()));
        QVERIFY(makeFifo(tree.root + QStringLiteral("/fifo")));

        Vantle::removeFiles(tree.root, false);

        // Hidden and System are needed for the check to mean anything; without them a left-over
        // .hidden or dangling link would not be listed.
        QCOMPARE(QDir(tree.root).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                           QDir::Name),
                 QStringList({QStringLiteral("empty"), QStringLiteral("fifo"), QStringLiteral("sub")}));
        QVERIFY(QFile::exists(tree.root + QStringLiteral("/sub/b.txt")));
        QVERIFY(QFile::exists(tree.outside + QStringLiteral("/keep.txt")));
    }

    // A FIFO is neither file nor link, so its folder cannot go; an immutable
    // file cannot go even for root.
    void removalErrorsAreThrown_data()
    {
        QTest::addColumn<bool>("fifo");
        QTest::addColumn<bool>("threaded");
        QTest::newRow("fifo") << true << false;
        QTest::newRow("fifo, own thread") << true << true;
        QTest::newRow("undeletable file") << false << false;
        QTest::newRow("undeletable file, own thread") << false << true;
    }

    void removalErrorsAreThrown()
    {
        QFETCH(bool, fifo);
        QFETCH(bool, threaded);
        QTemporaryDir dir;
        const QString root = dir.filePath(QStringLiteral("root"));
        QVERIFY(QDir().mkpath(root + QStringLiteral("/sub")));
        QVERIFY(writeFile(root + QStringLiteral("/sub/gone.txt")));
        UnremovableFile unremovable;
        QString expected;
        if (fifo) {
            QVERIFY(makeFifo(root + QStringLiteral("/sub/fifo")));
            // The FIFO itself is passed over without an error, so the failure shows up only when
            // its folder is removed, and the message names the folder.
            expected = QStringLiteral("Could not remove folder %1/sub: Directory not empty").arg(root);
        } else {
            QVERIFY(unremovable.create(root + QStringLiteral("/sub")));
            // Here the file's own removal fails, so the file is named along with the system's
            // reason. Passing both texts to one arg() call keeps a percent sign in the path from
            // being taken for a marker.
            expected = QStringLiteral("Could not remove file %1: %2").arg(unremovable.file, unremovable.reason);
        }

        QString message;
        try {
            removeTree(threaded, root, false);
        } catch (const Vantle::Error &error) {
            message = error.message();
        }
        // Cleaned up before the message is compared, because a failed comparison would leave
        // behind a file that QTemporaryDir can't remove either.
        if (!fifo) {
            QVERIFY(unremovable.fileExists());
            UnremovableFile::removeTree(root);
        }
        QCOMPARE(message, expected);
    }

    void ignoreErrorsWarnsAndGoesOn_data()
    {
        addThreadRows();
    }

    void ignoreErrorsWarnsAndGoesOn()
    {
        QFETCH(bool, threaded);
        QTemporaryDir dir;
        const QString root = dir.filePath(QStringLiteral("root"));
        QVERIFY(QDir().mkpath(root + QStringLiteral("/sub")));
        QVERIFY(QDir().mkpath(root + QStringLiteral("/other/inner")));
        QVERIFY(writeFile(root + QStringLiteral("/a.txt")));
        QVERIFY(writeFile(root + QStringLiteral("/other/inner/b.txt")));
        UnremovableFile unremovable;
        QVERIFY(unremovable.create(root + QStringLiteral("/sub")));

        capturedWarnings.clear();
        const QtMessageHandler previous = qInstallMessageHandler(captureWarnings);
        removeTree(threaded, root, true);
        qInstallMessageHandler(previous);

        // Noted before the clean-up takes the file away, and checked only after it, so that a
        // failure does not leave the undeletable file on disk.
        const bool fileStayed = unremovable.fileExists();
        QStringList folders;
        // Collects the folders from the one that holds the file up to root, innermost first; a
        // file directly in root/sub gives root/sub and then root. The file must lie below root, or
        // the loop would not end.
        for (QString folder = unremovable.folder; folder != root; folder = QFileInfo(folder).path()) {
            folders.append(folder);
        }
        folders.append(root);
        UnremovableFile::removeTree(root);
        QVERIFY(fileStayed);

        // One warning for the file, then one for each folder that still holds
        // it, innermost first; the rest of the tree is gone.
        const QString thread = threaded ? QStringLiteral("RemoveDirectory") : QThread::currentThread()->objectName();
        QStringList expected;
        expected << thread + QStringLiteral("|Could not remove file %1: %2").arg(unremovable.file, unremovable.reason);
        for (const QString &folder : qAsConst(folders)) {
            expected << thread + QStringLiteral("|Could not remove folder %1: Directory not empty").arg(folder);
        }
        // An exact comparison, so a warning about a.txt or other/inner, which can be removed,
        // would fail the case just as a missing one would.
        QCOMPARE(capturedWarnings, expected);
    }

    void ignoreErrorsRemovesEverythingElse()
    {
        QTemporaryDir dir;
        Tree tree;
        QVERIFY(tree.create(dir.path()));
        QVERIFY(makeFifo(tree.root + QStringLiteral("/sub/fifo")));

        // ignoreMessage() must be called before the warning appears, and it also demands it: an
        // announced message that does not come fails the case.
        QTest::ignoreMessage(
            QtWarningMsg,
            qPrintable(QStringLiteral("Could not remove folder %1/sub: Directory not empty").arg(tree.root)));
        QTest::ignoreMessage(
            QtWarningMsg, qPrintable(QStringLiteral("Could not remove folder %1: Directory not empty").arg(tree.root)));
        Vantle::removeDirectory(tree.root, true);

        // Only the path down to the FIFO is left, sub in the root and fifo in sub; the hidden
        // entries, the links and the empty folders are gone.
        QCOMPARE(QDir(tree.root).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
                 QStringList(QStringLiteral("sub")));
        QCOMPARE(QDir(tree.root + QStringLiteral("/sub"))
                     .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
                 QStringList(QStringLiteral("fifo")));
        QVERIFY(QFile::exists(tree.outside + QStringLiteral("/keep.txt")));
    }

    void copyDirectoryContentsCopiesVisibleEntries()
    {
        QTemporaryDir dir;
        Tree tree;
        QVERIFY(tree.create(dir.path()));
        QVERIFY(makeFifo(tree.root + QStringLiteral("/fifo")));
        // Neither target nor deeper exists, so the copy has to make the whole path to its target.
        const QString target = dir.filePath(QStringLiteral("target/deeper"));

        Vantle::copyDirectoryContents(tree.root, target);

        // The hidden file, the dangling link and the FIFO are left out of the copy without an
        // error. The filter would list them if they had been copied.
        QCOMPARE(
            QDir(target).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name),
            QStringList({QStringLiteral("a.txt"), QStringLiteral("empty"), QStringLiteral("linkToFile"),
                         QStringLiteral("sub")}));
        QCOMPARE(readFile(target + QStringLiteral("/a.txt")), QByteArray("a"));
        // Reads through the copied entry, so this holds whether the link to a file arrives as a
        // link or as a file with the content.
        QCOMPARE(readFile(target + QStringLiteral("/linkToFile")), QByteArray("a"));
        QCOMPARE(readFile(target + QStringLiteral("/sub/b.txt")), QByteArray("b"));
        QVERIFY(QFileInfo(target + QStringLiteral("/empty/nested/deeper")).isDir());
        // A link to a folder is copied as the link, never followed.
        QVERIFY(QFileInfo(target + QStringLiteral("/sub/linkToFolder")).isSymLink());
        QCOMPARE(QFile::symLinkTarget(target + QStringLiteral("/sub/linkToFolder")),
                 QFile::symLinkTarget(tree.root + QStringLiteral("/sub/linkToFolder")));
        QCOMPARE(QDir(tree.outside).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{"keep.txt"});
        QVERIFY(!exists(target + QStringLiteral("/sub/.hiddenFolder")));
        // The source is untouched.
        QCOMPARE(readFile(tree.root + QStringLiteral("/sub/b.txt")), QByteArray("b"));
        QCOMPARE(readFile(tree.outside + QStringLiteral("/keep.txt")), QByteArray("outside"));
    }

    // A link that points at its own folder would make a follower copy forever.
    void copyDirectoryContentsStopsAtALinkToItsOwnFolder()
    {
        QTemporaryDir dir;
        const QString source = dir.filePath(QStringLiteral("source"));
        QVERIFY(QDir().mkpath(source + QStringLiteral("/inner")));
        // up leads to source itself, so a walk that followed it would find inner/up again below
        // it, without end.
        QVERIFY(::symlink("..", QFile::encodeName(source + QStringLiteral("/inner/up")).constData()) == 0);
        const QString target = dir.filePath(QStringLiteral("target"));

        Vantle::copyDirectoryContents(source, target);

        QVERIFY(QFileInfo(target + QStringLiteral("/inner/up")).isSymLink());
        // The link's text ".." is copied unchanged and now counts from its new place:
        // target/inner/.. is target. An absolute link would still lead to source.
        QCOMPARE(QFileInfo(target + QStringLiteral("/inner/up")).symLinkTarget(), QFileInfo(target).absoluteFilePath());
    }

    void moveDirectoryContentsMovesVisibleEntries()
    {
        QTemporaryDir dir;
        Tree tree;
        QVERIFY(tree.create(dir.path()));
        QVERIFY(makeFifo(tree.root + QStringLiteral("/sub/fifo")));
        const QString target = dir.filePath(QStringLiteral("target"));

        Vantle::moveDirectoryContents(tree.root, target);

        QCOMPARE(readFile(target + QStringLiteral("/a.txt")), QByteArray("a"));
        QCOMPARE(readFile(target + QStringLiteral("/sub/b.txt")), QByteArray("b"));
        QVERIFY(QFileInfo(target + QStringLiteral("/empty/nested/deeper")).isDir());
        // The link moves as a link; the folder it names keeps its file.
        QVERIFY(QFileInfo(target + QStringLiteral("/sub/linkToFolder")).isSymLink());
        QCOMPARE(QFileInfo(target + QStringLiteral("/sub/linkToFolder")).symLinkTarget(), tree.outside);
        QCOMPARE(readFile(tree.outside + QStringLiteral("/keep.txt")), QByteArray("outside"));
        // Hidden entries, the FIFO and the emptied folders stay in the source.
        QCOMPARE(QDir(tree.root).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                           QDir::Name),
                 QStringList({QStringLiteral(".hidden"), QStringLiteral("dangling"), QStringLiteral("empty"),
                              QStringLiteral("sub")}));
        QCOMPARE(QDir(tree.root + QStringLiteral("/sub"))
                     .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name),
                 QStringList({QStringLiteral(".hiddenFolder"), QStringLiteral("fifo")}));
        // Folders are made anew in the target and only their files and links are moved over, so
        // the empty chain exists on both sides afterwards.
        QVERIFY(QFileInfo(tree.root + QStringLiteral("/empty/nested/deeper")).isDir());
    }

    // The target is itself an entry of the source. If it were moved like the others, the move
    // would go into the folder it is filling and make target/target with t.txt in it.
    void moveDirectoryContentsSkipsTargetInsideSource()
    {
        QTemporaryDir dir;
        const QString source = dir.filePath(QStringLiteral("source"));
        const QString target = source + QStringLiteral("/target");
        QVERIFY(QDir().mkpath(source + QStringLiteral("/other")));
        QVERIFY(QDir().mkpath(target));
        QVERIFY(writeFile(source + QStringLiteral("/a.txt"), "a"));
        QVERIFY(writeFile(source + QStringLiteral("/other/b.txt"), "b"));
        QVERIFY(writeFile(target + QStringLiteral("/t.txt"), "t"));

        Vantle::moveDirectoryContents(source, target);

        // t.txt was in the target before and stays at its place, next to what came from the
        // source.
        QCOMPARE(QDir(target).entryList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name),
                 QStringList({QStringLiteral("a.txt"), QStringLiteral("other"), QStringLiteral("t.txt")}));
        QCOMPARE(readFile(target + QStringLiteral("/other/b.txt")), QByteArray("b"));
        QVERIFY(!exists(target + QStringLiteral("/target")));
    }

    void folderAndCopyErrors_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("expected");

        // %1 is the temporary folder, which holds the regular file "file" and
        // the folder "source" with "x.txt", plus "existing" with "x.txt".
        QTest::newRow("mkdir under a file") << "mkdir"
                                            << "%1/file/sub"
                                            << "Could not create folder %1/file/sub: Not a directory";
        // The message names the full path asked for, not the first level that could not be made.
        QTest::newRow("mkpath under a file") << "mkpath"
                                             << "%1/file/sub/deeper"
                                             << "Could not create folder %1/file/sub/deeper: Not a directory";
        // mkdir() makes the last level only, so a missing parent is an error that mkpath() would
        // not have.
        QTest::newRow("mkdir without parent") << "mkdir"
                                              << "%1/missing/sub"
                                              << "Could not create folder %1/missing/sub: No such file or directory";
        QTest::newRow("mkdir of an existing folder") << "mkdir"
                                                     << "%1/source"
                                                     << "Could not create folder %1/source: File exists";
        // The copy and move rows expect the message to end after the path, without the system's
        // reason that mkdir() and mkpath() add.
        QTest::newRow("copy under a file") << "copy"
                                           << "%1/file/target"
                                           << "Could not create folder %1/file/target";
        QTest::newRow("move under a file") << "move"
                                           << "%1/file/target"
                                           << "Could not create folder %1/file/target";
        // An existing file in the target is an error and is not overwritten.
        QTest::newRow("copy over a file") << "copy"
                                          << "%1/existing"
                                          << "Could not copy file from %1/source/x.txt to %1/existing/x.txt: "
                                             "Destination file exists";
        QTest::newRow("move over a file") << "move"
                                          << "%1/existing"
                                          << "Could not move file from %1/source/x.txt to %1/existing/x.txt: "
                                             "Destination file exists";
    }

    void folderAndCopyErrors()
    {
        QFETCH(QString, operation);
        QFETCH(QString, path);
        QFETCH(QString, expected);
        QTemporaryDir dir;
        QVERIFY(writeFile(dir.filePath(QStringLiteral("file"))));
        QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("source"))));
        QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("existing"))));
        QVERIFY(writeFile(dir.filePath(QStringLiteral("source/x.txt")), "new"));
        QVERIFY(writeFile(dir.filePath(QStringLiteral("existing/x.txt")), "old"));
        // The temporary folder differs for each row, so its path is filled in here. path is a
        // local copy made by QFETCH, and the row itself keeps its %1.
        path = path.arg(dir.path());
        const QString source = dir.filePath(QStringLiteral("source"));

        QString message;
        try {
            if (operation == QLatin1String("mkdir")) {
                Vantle::mkdir(path);
            } else if (operation == QLatin1String("mkpath")) {
                Vantle::mkpath(path);
            } else if (operation == QLatin1String("copy")) {
                Vantle::copyDirectoryContents(source, path);
            } else {
                Vantle::moveDirectoryContents(source, path);
            }
        } catch (const Vantle::Error &error) {
            message = error.message();
        }
        // When nothing is thrown, message stays empty and the comparison fails, so a missing error
        // is noticed too.
        QCOMPARE(message, expected.arg(dir.path()));
        // A failed copy or move must leave both sides whole: the existing file keeps "old", and
        // the source still has "new" even after a failed move.
        QCOMPARE(readFile(dir.filePath(QStringLiteral("existing/x.txt"))), QByteArray("old"));
        QCOMPARE(readFile(dir.filePath(QStringLiteral("source/x.txt"))), QByteArray("new"));
    }

    void mkdirAndMkpathCreateFolders()
    {
        QTemporaryDir dir;
        const QString current = QDir::currentPath();
        QVERIFY(QDir::setCurrent(dir.path()));
        Vantle::mkdir(QStringLiteral("relative"));
        Vantle::mkpath(QStringLiteral("a/b/c"));
        // For mkpath() a folder that exists already is fine, unlike for mkdir().
        Vantle::mkpath(QStringLiteral("a/b/c"));
        QDir::setCurrent(current);
        QVERIFY(QFileInfo(dir.filePath(QStringLiteral("relative"))).isDir());
        QVERIFY(QFileInfo(dir.filePath(QStringLiteral("a/b/c"))).isDir());
    }

    void temporaryFileNameFromTemplate()
    {
        QTemporaryDir dir;
        const QString templateName = dir.filePath(QStringLiteral("a"));
        // The path is escaped because a dot in it would match any character. For the template
        // "/t/a" a fitting name is "/t/a.tmp.x7Kq2.1": five random letters or digits, then ".1".
        const QRegularExpression pattern(QLatin1Char('^') + QRegularExpression::escape(templateName) +
                                         QStringLiteral("\\.tmp\\.[a-zA-Z0-9]{5}\\.1$"));

        const QString first = Vantle::generateTemporaryFileName(templateName);
        const QString second = Vantle::generateTemporaryFileName(templateName);

        QVERIFY2(pattern.match(first).hasMatch(), qPrintable(first));
        QVERIFY2(pattern.match(second).hasMatch(), qPrintable(second));
        QVERIFY(first != second);
        QVERIFY(!exists(first));
        // Only a name is handed out. Any file opened on the way to finding it must be gone again,
        // so that the folder is as empty as before.
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
                 QStringList());
    }

    void temporaryFileNameWithoutTemplate()
    {
        const QString name = Vantle::generateTemporaryFileName();
        QVERIFY(!name.isEmpty());
        // Without a template the name lies directly in the system's folder for temporary files.
        QCOMPARE(QFileInfo(name).absolutePath(), QFileInfo(QDir::tempPath()).absoluteFilePath());
        QVERIFY(!exists(name));
    }

    void temporaryFileNameUnderAFileThrows()
    {
        QTemporaryDir dir;
        QVERIFY(writeFile(dir.filePath(QStringLiteral("file"))));
        // "file" is a regular file, so nothing can be made below it. The error gives the template
        // as the caller passed it, not the longer name that was tried.
        const QString templateName = dir.filePath(QStringLiteral("file/a"));
        QString message;
        try {
            Vantle::generateTemporaryFileName(templateName);
        } catch (const Vantle::Error &error) {
            message = error.message();
        }
        QCOMPARE(message,
                 QStringLiteral("Could not open temporary file for template %1: Not a directory").arg(templateName));
    }

    void humanReadableSize_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<int>("precision");
        QTest::addColumn<QString>("expected");
        // The precision applies to plain bytes as well, hence the decimals after a whole number.
        QTest::newRow("zero") << qint64(0) << 2 << "0.00 bytes";
        QTest::newRow("1023") << qint64(1023) << 2 << "1023.00 bytes";
        QTest::newRow("1024") << qint64(1024) << 2 << "1.00 KiB";
        QTest::newRow("1536") << qint64(1536) << 2 << "1.50 KiB";
        // 1048575 / 1024 is 1023.999, which is below 1024 and so stays in KiB; rounding to two
        // decimals comes afterwards and gives 1024.00. Only one byte more changes the unit.
        QTest::newRow("just below a MiB") << qint64(1048575) << 2 << "1024.00 KiB";
        QTest::newRow("1 MiB") << qint64(1048576) << 2 << "1.00 MiB";
        QTest::newRow("5 GiB, precision 1") << qint64(5) * 1024 * 1024 * 1024 << 1 << "5.0 GiB";
        QTest::newRow("3 TiB, precision 0") << qint64(3) * 1024 * 1024 * 1024 * 1024 << 0 << "3 TiB";
        // The largest value is 2^63 - 1, and divided by 2^60 it rounds to 8.00, so EiB is the
        // highest unit a qint64 can need.
        QTest::newRow("largest") << std::numeric_limits<qint64>::max() << 2 << "8.00 EiB";
    }

    void humanReadableSize()
    {
        QFETCH(qint64, size);
        QFETCH(int, precision);
        QFETCH(QString, expected);
        QCOMPARE(Vantle::humanReadableSize(size, precision), expected);
    }

    void pathFromUrl_data()
    {
        QTest::addColumn<QUrl>("url");
        QTest::addColumn<bool>("local");
        QTest::addColumn<QString>("expected");
        QTest::newRow("file") << QUrl(QStringLiteral("file:///tmp/a")) << true << "/tmp/a";
        // QUrl turns the scheme into lower case when it parses the text, so capitals make no
        // difference.
        QTest::newRow("file in capitals") << QUrl(QStringLiteral("FILE:///tmp/a")) << true << "/tmp/a";
        QTest::newRow("file, encoded") << QUrl(QStringLiteral("file:///tmp/a%20b")) << true << "/tmp/a b";
        // A URL without a scheme counts as a local path, so a plain path passes through unchanged.
        QTest::newRow("no scheme") << QUrl(QStringLiteral("/tmp/a")) << true << "/tmp/a";
        // Becomes a Qt resource path that QFile can open, starting with a colon, but does not
        // count as local. Other schemes keep their full text, query included.
        QTest::newRow("resource") << QUrl(QStringLiteral("resource:/metadata/x.xml")) << false << ":/metadata/x.xml";
        QTest::newRow("ftp") << QUrl(QStringLiteral("ftp://host/repo/Updates.xml")) << false
                             << "ftp://host/repo/Updates.xml";
        QTest::newRow("https with query")
            << QUrl(QStringLiteral("https://host/a?b=c")) << false << "https://host/a?b=c";
    }

    void pathFromUrl()
    {
        QFETCH(QUrl, url);
        QFETCH(bool, local);
        QFETCH(QString, expected);
        QCOMPARE(Vantle::isLocalUrl(url), local);
        QCOMPARE(Vantle::pathFromUrl(url), expected);
    }

    void isInBundle_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("inBundle");
        QTest::addColumn<QString>("bundle");
        // %1 is a temporary folder holding Apps/X.app/Contents/MacOS/X (with
        // Plugin.app/Contents nested in Contents) and NotABundle.app.
        QTest::newRow("executable") << "%1/Apps/X.app/Contents/MacOS/X" << true << "%1/Apps/X.app";
        QTest::newRow("the bundle itself") << "%1/Apps/X.app" << true << "%1/Apps/X.app";
        // The path is cleaned before the search, so ".." parts do not show up in the bundle's
        // path.
        QTest::newRow("relative parts") << "%1/Apps/X.app/Contents/../Contents/MacOS" << true << "%1/Apps/X.app";
        // The path itself need not exist; what counts is a folder above it that ends in .app and
        // has Contents.
        QTest::newRow("missing file inside") << "%1/Apps/X.app/Contents/missing" << true << "%1/Apps/X.app";
        // With bundles inside each other, the innermost one around the path is reported.
        QTest::newRow("nested bundle") << "%1/Apps/X.app/Contents/Plugin.app/Contents" << true
                                       << "%1/Apps/X.app/Contents/Plugin.app";
        QTest::newRow("folder beside") << "%1/Apps" << false << "";
        QTest::newRow("app without Contents") << "%1/NotABundle.app/file" << false << "";
        QTest::newRow("usr/bin") << "/usr/bin" << false << "";
        QTest::newRow("root") << "/" << false << "";
    }

    void isInBundle()
    {
        QFETCH(QString, path);
        QFETCH(bool, inBundle);
        QFETCH(QString, bundle);
        QTemporaryDir dir;
        QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("Apps/X.app/Contents/MacOS"))));
        QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("Apps/X.app/Contents/Plugin.app/Contents"))));
        QVERIFY(writeFile(dir.filePath(QStringLiteral("Apps/X.app/Contents/MacOS/X"))));
        QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("NotABundle.app"))));
        QVERIFY(writeFile(dir.filePath(QStringLiteral("NotABundle.app/file"))));

        // Uses replace() and not arg(), because some rows have no %1, such as "/usr/bin" and the
        // empty bundle, and arg() prints a warning when its marker is missing.
        path.replace(QLatin1String("%1"), dir.path());
        bundle.replace(QLatin1String("%1"), dir.path());

        // The starting text shows whether the function writes to it: outside a bundle the caller's
        // string must stay as it was. The last check covers the call without a string.
        QString found = QStringLiteral("untouched");
        QCOMPARE(Vantle::isInBundle(path, &found), inBundle);
        QCOMPARE(found, inBundle ? bundle : QStringLiteral("untouched"));
        QCOMPARE(Vantle::isInBundle(path), inBundle);
    }

    void fileSizeOfLinksIsTheLinkItself()
    {
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("file"));
        QVERIFY(writeFile(file, QByteArray(1000, 'x')));
        QVERIFY(QFile::link(file, dir.filePath(QStringLiteral("link"))));
        QVERIFY(QFile::link(dir.filePath(QStringLiteral("nowhere")), dir.filePath(QStringLiteral("dangling"))));

        // A regular file gives its content's size. A link gives the length in bytes of the path
        // stored in it, so a link to "/tmp/x/file" has size 11, whether or not the target exists,
        // and a missing file gives 0.
        QCOMPARE(Vantle::fileSize(QFileInfo(file)), qint64(1000));
        QCOMPARE(Vantle::fileSize(QFileInfo(dir.filePath(QStringLiteral("link")))),
                 qint64(QFile::encodeName(file).size()));
        QCOMPARE(Vantle::fileSize(QFileInfo(dir.filePath(QStringLiteral("dangling")))),
                 qint64(QFile::encodeName(dir.filePath(QStringLiteral("nowhere"))).size()));
        QCOMPARE(Vantle::fileSize(QFileInfo(dir.filePath(QStringLiteral("missing")))), qint64(0));
    }

    void removeSystemGeneratedFiles()
    {
        QTemporaryDir dir;
        QVERIFY(writeFile(dir.filePath(QStringLiteral(".DS_Store"))));
        QVERIFY(writeFile(dir.filePath(QStringLiteral("other"))));
        // An empty path must be accepted without an error.
        Vantle::removeSystemGeneratedFiles(QString());
        Vantle::removeSystemGeneratedFiles(dir.path());
        // Hidden is needed in the filter, as the name .DS_Store starts with a dot and would not be
        // listed otherwise.
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList(QStringLiteral("other")));
    }
};

QTEST_GUILESS_MAIN(tst_FileUtils)
#include "tst_fileutils.moc"
