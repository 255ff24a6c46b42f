/*
 * Runs the CreateLink update operation on real temporary folders and compares the disk before,
 * between and after perform and undo. The table-driven slots fill rows and leave the running to
 * OperationCase; the other slots create the operation themselves, set its arguments, change the
 * disk between the calls and look at what is left. The slots share no fields, since each one
 * written out here makes its own QTemporaryDir. What does reach across them is the setup in
 * initTestCase and the process's current folder, which has to be put back after use. A last slot
 * checks the Link class and removeLnSymlink directly.
 */
#include "initoperations.h"
#include "operationcase.h"

#include "app/init.h"
#include "operations/link.h"

#include <QtTest>

#include <unistd.h>

using QSL = QStringList;
using XoUpdater::UpdateOperation;

namespace {

// The link's content exactly as it is stored.
QString linkContent(const QString &path)
{
    // readlink writes no terminating null byte, so the returned count alone says where the path
    // ends in this buffer.
    char buffer[4096];
    // Read raw rather than through Qt's link queries, which hand back absolute paths and would
    // hide a relative target. A failed call, for example on a path that is no link, gives a null
    // string.
    const ssize_t size = ::readlink(QFile::encodeName(path).constData(), buffer, sizeof(buffer));
    return size < 0 ? QString() : QFile::decodeName(QByteArray(buffer, int(size)));
}

} // namespace

// Qt Test calls the private slots itself and pairs them by name: cases_data fills the table, then
// cases runs once per row. Renaming one of a pair without the other leaves the test without its
// data.
class tst_CreateLinkOperation : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this once, ahead of the other slots, so the setup holds for them all.
    void initTestCase()
    {
        InitOperations::initKeepingTestHandler();
    }

    // A row gives the start tree, the arguments, extra values, the expected result with error code
    // and text, the tree after the perform, the changes made before the undo, the undo's error
    // text and the trees after it. Folders end in a slash, files read name=content, links
    // name->target, and %D stands for the test's folder.
    void cases_data()
    {
        // The columns must exist before the first newRow, and the values streamed into a row must
        // follow their order and types.
        OperationCase::addColumns();
        const QVariantMap none;
        const QString noError;

        // Three folders are missing here: a, a/b and a/b/c. The undo takes them along with the
        // link, so only t is left.
        QTest::newRow("missing parents are made and go with the link")
            << QSL{"t=x"} << QSL{"%D/a/b/c/link", "%D/t"} << none << true << 0 << noError
            << QSL{"a/", "a/b/", "a/b/c/", "a/b/c/link->%D/t", "t=x"} << QSL{} << noError << QSL{"t=x"}
            << QSL{"t=x"};
        // The user's file a/mine keeps folder a alive, while a/b, empty once the link is gone, is
        // still removed.
        QTest::newRow("made parents that hold the user's file since stay")
            << QSL{"t=x"} << QSL{"%D/a/b/link", "%D/t"} << none << true << 0 << noError
            << QSL{"a/", "a/b/", "a/b/link->%D/t", "t=x"} << QSL{"a/mine=m"} << noError
            << QSL{"a/", "a/mine=m", "t=x"} << QSL{"a/", "a/mine=m", "t=x"};
        // The target is not required to exist: the start tree is empty and the perform still
        // succeeds.
        QTest::newRow("dangling target")
            << QSL{} << QSL{"%D/link", "%D/nothing"} << none << true << 0 << noError << QSL{"link->%D/nothing"}
            << QSL{} << noError << QSL{} << QSL{};
        // The undo must remove the link itself and not follow it: d and d/f outlive it.
        QTest::newRow("link to a folder")
            << QSL{"d/", "d/f=1"} << QSL{"%D/link", "%D/d"} << none << true << 0 << noError
            << QSL{"d/", "d/f=1", "link->%D/d"} << QSL{} << noError << QSL{"d/", "d/f=1"} << QSL{"d/", "d/f=1"};
        // The user's link is neither replaced nor taken away by the undo.
        QTest::newRow("a link already there is in the way")
            << QSL{"other=o", "link->%D/other"} << QSL{"%D/link", "%D/t"} << none << false << 128
            << "Could not create link from %D/link to %D/t: %D/link exists already."
            << QSL{"link->%D/other", "other=o"} << QSL{} << noError << QSL{"link->%D/other", "other=o"}
            << QSL{"link->%D/other", "other=o"};
        // The undo after a refused perform has nothing of its own to remove, so the file must
        // outlive both calls.
        QTest::newRow("regular file in the way")
            << QSL{"link=f"} << QSL{"%D/link", "%D/t"} << none << false << 128
            << "Could not create link from %D/link to %D/t: %D/link exists already." << QSL{"link=f"} << QSL{}
            << noError << QSL{"link=f"} << QSL{"link=f"};
        // The folder is empty, so an undo that simply tried to remove it would succeed. It has to
        // stay, because the operation did not make it.
        QTest::newRow("folder in the way")
            << QSL{"link/"} << QSL{"%D/link", "%D/t"} << none << false << 128
            << "Could not create link from %D/link to %D/t: %D/link exists already." << QSL{"link/"} << QSL{}
            << noError << QSL{"link/"} << QSL{"link/"};
        QTest::newRow("one argument")
            << QSL{} << QSL{"%D/link"} << none << false << 1
            << "Invalid arguments in CreateLink: 1 arguments given, exactly 2 expected." << QSL{} << QSL{}
            << noError << QSL{} << QSL{};
        // A surplus argument is refused and not ignored.
        QTest::newRow("three arguments")
            << QSL{} << QSL{"%D/link", "%D/t", "x"} << none << false << 1
            << "Invalid arguments in CreateLink: 3 arguments given, exactly 2 expected." << QSL{} << QSL{}
            << noError << QSL{} << QSL{};
    }

    void cases()
    {
        OperationCase::run(QStringLiteral("CreateLink"));
    }

    // The undo removes only the very link the step made: a link the user
    // re-pointed since, or a file put in its place, stays, named.
    void undoLeavesWhatTheUserPutThere_data()
    {
        OperationCase::addColumns();
        // The warning columns come after the common ones, so each row ends with two warnings:
        // first that of the plain undo, then that of the undo read back from the stored form.
        OperationCase::addWarningColumns();
        const QVariantMap none;
        const QString noError;
        const QSL args{"%D/link", "%D/t"};
        const QString replaced = QStringLiteral("Not removing %D/link: another entry stands at its name.");

        // The plain case for comparison: the operation's own link goes and neither undo warns.
        QTest::newRow("untouched") << QSL{"t=x"} << args << none << true << 0 << noError
                                   << QSL{"link->%D/t", "t=x"} << QSL{} << noError << QSL{"t=x"} << QSL{"t=x"}
                                   << noError << noError;
        // Read back from its stored form, the link is known by its size and
        // time alone (a restored installation's have new numbers): the
        // re-pointed one is changed.
        QTest::newRow("re-pointed since")
            << QSL{"t=x", "other=o"} << args << none << true << 0 << noError << QSL{"link->%D/t", "other=o", "t=x"}
            << QSL{"+link->%D/other"} << noError << QSL{"link->%D/other", "other=o", "t=x"}
            << QSL{"link->%D/other", "other=o", "t=x"} << replaced
            << QStringLiteral("Not removing %D/link: it was changed after the run wrote it.");
        // Unlike the re-pointed link, a regular file draws the same warning from both forms of the
        // undo.
        QTest::newRow("a file put in its place")
            << QSL{"t=x"} << args << none << true << 0 << noError << QSL{"link->%D/t", "t=x"}
            << QSL{"+link=the user's"} << noError << QSL{"link=the user's", "t=x"}
            << QSL{"link=the user's", "t=x"} << replaced << replaced;
    }
    void undoLeavesWhatTheUserPutThere()
    {
        OperationCase::runWithWarnings(QStringLiteral("CreateLink"));
    }

    // A relative target is stored as the absolute path it names from the
    // current folder, so the link does not depend on where it lies.
    void relativeTargetIsStoredAbsolute()
    {
        QTemporaryDir temp;
        QVERIFY(temp.isValid());
        QVERIFY(QDir(temp.path()).mkdir(QStringLiteral("links")));
        const QString previous = QDir::currentPath();
        // The current folder belongs to the whole process, and both relative arguments are
        // resolved against it.
        QVERIFY(QDir::setCurrent(temp.path()));
        std::unique_ptr<UpdateOperation> operation(OperationCase::create(QStringLiteral("CreateLink")));
        // The link lies one folder below the current one on purpose: stored as plain "target" it
        // would lead to links/target instead of target.
        operation->setArguments({QStringLiteral("links/link"), QStringLiteral("target")});
        const bool performed = operation->performOperation();
        // Restored before the check, because a failing QVERIFY2 returns from the slot at once and
        // later tests would run in a deleted folder.
        QDir::setCurrent(previous);
        QVERIFY2(performed, qPrintable(operation->errorString()));
        QCOMPARE(linkContent(temp.filePath(QStringLiteral("links/link"))), temp.filePath(QStringLiteral("target")));
    }

    // A retry after the entry in the way went makes the link, and its undo
    // takes that link away again.
    void retryAfterTheEntryWent()
    {
        QTemporaryDir temp;
        QVERIFY(temp.isValid());
        const QString link = temp.filePath(QStringLiteral("link"));
        QVERIFY(OperationCase::writeFile(link, "mine"));
        std::unique_ptr<UpdateOperation> operation(OperationCase::create(QStringLiteral("CreateLink")));
        operation->setArguments({link, temp.filePath(QStringLiteral("t"))});
        // The same object is used for the retry, so nothing the refused attempt leaves in it may
        // spoil the second perform or its undo.
        QVERIFY(!operation->performOperation());
        QVERIFY(QFile::remove(link));
        QVERIFY2(operation->performOperation(), qPrintable(operation->errorString()));
        QCOMPARE(OperationCase::tree(temp.path()), QSL{"link->%D/t"});
        QVERIFY(operation->undoOperation());
        QCOMPARE(OperationCase::tree(temp.path()), QSL{});
    }

    void undoAfterChangesByHand_data()
    {
        QTest::addColumn<bool>("replaceWithFile");
        QTest::newRow("link deleted") << false;
        QTest::newRow("regular file replaced the link") << true;
    }

    // What stands at the path once the link is gone is not the operation's.
    void undoAfterChangesByHand()
    {
        QFETCH(bool, replaceWithFile);

        QTemporaryDir temp;
        QVERIFY(temp.isValid());
        const QString link = temp.filePath(QStringLiteral("link"));
        std::unique_ptr<UpdateOperation> operation(OperationCase::create(QStringLiteral("CreateLink")));
        operation->setArguments({link, temp.filePath(QStringLiteral("t"))});
        QVERIFY(operation->performOperation());
        // Removes the link itself. Its target t was never created.
        QVERIFY(QFile::remove(link));
        if (replaceWithFile) {
            QVERIFY(OperationCase::writeFile(link, "mine"));
        }
        // A link that is already gone counts as undone, and so does one replaced by a file: the
        // undo succeeds in both rows.
        QVERIFY2(operation->undoOperation(), qPrintable(operation->errorString()));
        QCOMPARE(OperationCase::tree(temp.path()), replaceWithFile ? QSL{"link=mine"} : QSL{});
    }

    // Without both paths, the undo cannot know the link: it removes nothing.
    void undoWithTooFewArgumentsRemovesNothing()
    {
        QTemporaryDir temp;
        QVERIFY(temp.isValid());
        const QString link = temp.filePath(QStringLiteral("link"));
        // Made by the test and not by the operation, so there is a link that a careless undo could
        // take.
        QVERIFY(QFile::link(temp.filePath(QStringLiteral("t")), link));
        std::unique_ptr<UpdateOperation> operation(OperationCase::create(QStringLiteral("CreateLink")));
        operation->setArguments({link});
        QVERIFY(!operation->undoOperation());
        QCOMPARE(operation->error(), int(UpdateOperation::InvalidArgumentsError));
        QCOMPARE(operation->errorString(),
                 QStringLiteral("Invalid arguments in CreateLink: 1 arguments given, exactly 2 expected."));
        // isSymLink looks at the entry itself; exists would follow the link to the missing target
        // and report false.
        QVERIFY(QFileInfo(link).isSymLink());
    }

    void linkQueries()
    {
        QTemporaryDir temp;
        QVERIFY(temp.isValid());
        const QString target = temp.filePath(QStringLiteral("t"));
        // Folder sub is not there yet, so the following check also shows that create makes missing
        // parents.
        const QString path = temp.filePath(QStringLiteral("sub/link"));
        Link link = Link::create(path, target);
        QVERIFY(link.exists());
        QCOMPARE(link.targetPath(), target);
        QVERIFY(!link.targetExists());
        QVERIFY(!link.isValid());
        // Writing the target turns both answers to true without touching the Link object, so they
        // come from the disk at the time of the call.
        QVERIFY(OperationCase::writeFile(target, "t"));
        QVERIFY(link.targetExists());
        QVERIFY(link.isValid());

        // A Link on a regular file reports no link and no target, and its remove refuses, leaving
        // the file.
        Link file(target);
        QVERIFY(!file.exists());
        QCOMPARE(file.targetPath(), QString());
        QVERIFY(!file.remove());
        QVERIFY(QFileInfo::exists(target));

        QVERIFY(link.remove());
        QVERIFY(!QFileInfo(path).isSymLink());
        QVERIFY(QFileInfo::exists(target));
        // Unlike Link::remove, this function does not insist on a link: here it deletes the
        // regular file.
        QVERIFY(removeLnSymlink(target));
        QVERIFY(!QFileInfo::exists(target));
    }
};

// The guiless main needs no display. The moc file has to be included below because the Q_OBJECT
// class is declared in this source file and not in a header.
QTEST_GUILESS_MAIN(tst_CreateLinkOperation)

#include "tst_createlinkoperation.moc"
