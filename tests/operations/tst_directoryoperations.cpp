/*
 * Checks the installer's steps that make, remove, copy and move files and folders, above all what
 * their undo takes away and what it leaves to the user. Most table rows give a starting tree,
 * arguments, the expected outcome and the trees after undo, which OperationCase plays through for
 * an operation created by name, so the operations must be registered first. The hand-written tests
 * drive an operation directly in temporary folders: arguments, then backup, then perform. They
 * often turn it into XML and undo a second object read back from that text, as a later process
 * would with its stored record.
 */
#include "initoperations.h"
#include "operationcase.h"
#include "operationhelper.h"

#include "app/init.h"
#include "operations/copydirectoryoperation.h"
#include "operations/copyoperation.h"
#include "operations/keptasidejournal.h"
#include "operations/mkdiroperation.h"
#include "operations/rmdiroperation.h"
#include "operations/simplemovefileoperation.h"

#include <QSignalSpy>
#include <QtTest>

#include <sys/stat.h>

using QSL = QStringList;
using XoUpdater::UpdateOperation;

namespace {

// Stands in table cells for "no text expected": the error of a perform or an undo, and the warning
// cells of the rows that have them.
const QString noError;
// An empty tree, or no changes between perform and undo. Elsewhere such a list holds one entry per
// string: "a/" is a folder, "f=1" a file f holding 1, "l->%D/x" a link, with %D standing for the
// test's temporary folder. A leading "+" puts a new entry in place of the one already at that
// name.
const QSL nothing;

// Lets a table row write its preset operation values inline. A key given twice keeps the later
// value, because insert overwrites: {k, 1} followed by {k, 2} yields k = 2.
QVariantMap values(std::initializer_list<std::pair<QString, QVariant>> pairs)
{
    QVariantMap map;
    for (const auto &pair : pairs) {
        map.insert(pair.first, pair.second);
    }
    return map;
}

// Simulates a later run: the new object knows what the XML carries and nothing of what the first
// object held in memory. Returns null when the name creates no operation or the XML is not
// accepted; otherwise the caller owns the result.
std::unique_ptr<UpdateOperation> fromStored(const QString &name, const QString &xml)
{
    std::unique_ptr<UpdateOperation> operation(OperationCase::create(name));
    // The null test has to come first, since fromXml is called through the pointer.
    if (!operation || !operation->fromXml(xml)) {
        return nullptr;
    }
    return operation;
}

// The copy source used by most CopyDirectory cases: a file, a hidden file, a
// sub-folder, a link into the tree and a link out of it.
const QSL copySource{QStringLiteral("outside=o"),        QStringLiteral("s/"),
                     QStringLiteral("s/app/"),           QStringLiteral("s/app/x=1"),
                     QStringLiteral("s/app/.dotfile=h"),  QStringLiteral("s/app/sub/"),
                     QStringLiteral("s/app/sub/y=2"),    QStringLiteral("s/app/l->%D/s/app/x"),
                     QStringLiteral("s/app/out->%D/outside"), QStringLiteral("t/"),
                     QStringLiteral("t/app/")};
// What copying s/app adds to copySource, whose list already has t/ and t/app/. The link l pointed
// into the source tree and now points to the copy, t/app/x; the link out pointed outside the tree
// and keeps its target. The five entries other than sub/ are what the operation later lists under
// "files".
const QSL copied{QStringLiteral("t/app/x=1"), QStringLiteral("t/app/.dotfile=h"), QStringLiteral("t/app/sub/"),
                 QStringLiteral("t/app/sub/y=2"), QStringLiteral("t/app/l->%D/t/app/x"),
                 QStringLiteral("t/app/out->%D/outside")};

} // namespace

// Qt Test runs the private slots, initTestCase before the others, and fills a table from the slot
// of the same name ending in _data. The class has no fields, so tests hand nothing to one another
// through it. The tests that touch process-wide state, namely the current folder, HOME and the
// journal of the run, have to put it back before they end, or the tests after them would run under
// the changed state.
class tst_DirectoryOperations : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Vantle::init registers the installer's operations and also installs
        // the program's message handler, which must not replace the test's.
        InitOperations::initKeepingTestHandler();
    }

    void installerOperationsAreRegistered_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("CopyDirectory") << QStringLiteral("CopyDirectory");
        QTest::newRow("SimpleMoveFile") << QStringLiteral("SimpleMoveFile");
    }
    // Checks what the core relies on when it knows an operation by name alone: the factory makes
    // it, the interface can be found through Qt's meta-object system, the progress signal has the
    // expected signature, and a clone keeps the name.
    void installerOperationsAreRegistered()
    {
        QFETCH(QString, name);
        std::unique_ptr<UpdateOperation> operation(OperationCase::create(name));
        QVERIFY(operation);
        QCOMPARE(operation->name(), name);
        // A cross-cast: the factory hands out an UpdateOperation, and the QObject is reached
        // through the object's real class. The result is null for an operation that is not a
        // QObject as well.
        auto *object = dynamic_cast<QObject *>(operation.get());
        QVERIFY(object);
        // qt_metacast returns an untyped pointer, and the cast back is right only if that pointer
        // already addresses the UpdateOperation part. With two base classes that part can lie at
        // another address than the QObject part, so comparing with the original pointer catches a
        // wrong or undeclared interface.
        QCOMPARE(static_cast<UpdateOperation *>(object->qt_metacast("Operation")), operation.get());
        // indexOfSignal takes the signature as text and returns -1 when there is no match, so a
        // renamed signal or a changed parameter type fails here instead of at a string-based
        // connect.
        QVERIFY(object->metaObject()->indexOfSignal("outputTextChanged(QString)") >= 0);
        // clone hands over a new object, which the smart pointer takes care of deleting.
        std::unique_ptr<UpdateOperation> clone(operation->clone());
        QCOMPARE(clone->name(), name);
    }

    void mkdir_data()
    {
        // The cells of a row follow in this order: starting tree, arguments, preset values,
        // whether perform succeeds, its error code, its error text, the tree after it, changes
        // made before the undo, the undo's error text, and the tree after an undo in the same
        // process and after one from the stored form.
        OperationCase::addColumns();
        const QSL a{QStringLiteral("a/")};
        // With a/ there at the start, this path makes the step create two folders, a/b and a/b/c.
        // The undo has to take both away and stop at a/.
        const QSL deepArgs{QStringLiteral("%D/a/b/c")};
        const QSL deep{QStringLiteral("a/"), QStringLiteral("a/b/"), QStringLiteral("a/b/c/")};
        // With this value set, the undo removes the created folder together with what was put in
        // it; without it, only empty folders go.
        const QVariantMap force = values({{QStringLiteral("forceremoval"), true}});

        QTest::newRow("below an existing folder")
            << a << deepArgs << QVariantMap() << true << 0 << noError << deep << nothing << noError << a << a;
        // Making a folder that is there already counts as success, yet the undo must not remove
        // it, since the step did not create it.
        QTest::newRow("existing folder") << a << QSL{QStringLiteral("%D/a")} << QVariantMap() << true << 0 << noError
                                         << a << nothing << noError << a << a;
        // An empty path would name the working folder.
        QTest::newRow("blank argument") << a << QSL{QString()} << QVariantMap() << false << 1
                                        << QStringLiteral("Invalid arguments: the folder path is empty.") << a << nothing
                                        << noError << a << a;
        // The link in a/b/c points up to a/, the parent of what is removed. The forced removal has
        // to delete the link itself: following it would empty a/, which the row expects to
        // survive.
        QTest::newRow("file put in later, forced")
            << a << deepArgs << force << true << 0 << noError << deep
            << QSL{QStringLiteral("a/b/keep=1"), QStringLiteral("a/b/c/.dotfile=x"), QStringLiteral("a/b/c/l->%D/a")}
            << noError << a << a;
        // The value arrives here as text, not as a bool, and has to mean the same thing.
        QTest::newRow("forced by the text true")
            << a << deepArgs << values({{QStringLiteral("forceremoval"), QStringLiteral("true")}}) << true << 0
            << noError << deep << QSL{QStringLiteral("a/b/keep=1")} << noError << a << a;
        // A .DS_Store file does not count as content: although the removal is not forced, a/b and
        // a/b/c go with the ones inside them.
        QTest::newRow(".DS_Store keeps nothing")
            << a << deepArgs << QVariantMap() << true << 0 << noError << deep
            << QSL{QStringLiteral("a/b/.DS_Store=x"), QStringLiteral("a/b/c/.DS_Store=x")} << noError << a << a;
        // Here perform leaves the tree as it is, and the undo removes the argument itself although
        // it existed before the step. As forceremoval is set too, a/old and a/sub/ go with it, so
        // the tree ends up empty.
        QTest::newRow("uninstall-only removes what existed")
            << QSL{QStringLiteral("a/"), QStringLiteral("a/old=1"), QStringLiteral("a/sub/")}
            << QSL{QStringLiteral("%D/a")}
            << values({{QStringLiteral("uninstall-only"), true}, {QStringLiteral("forceremoval"), true}}) << true << 0
            << noError << QSL{QStringLiteral("a/"), QStringLiteral("a/old=1"), QStringLiteral("a/sub/")} << nothing
            << noError << nothing << nothing;
        // backup names the file as the folder to create; the undo finds no
        // folder there and leaves the file.
        QTest::newRow("below a regular file")
            << QSL{QStringLiteral("f=1")} << QSL{QStringLiteral("%D/f/sub")} << QVariantMap() << false << 128
            << QStringLiteral("Could not create folder %D/f/sub: Not a directory.") << QSL{QStringLiteral("f=1")}
            << nothing << noError << QSL{QStringLiteral("f=1")} << QSL{QStringLiteral("f=1")};
        // 300 characters of one byte are well over the 255 bytes that common file systems allow
        // for a single name, so the system call fails with "File name too long". In the text
        // below, arg fills %1 alone; %D is no marker for it and stays for the later expansion.
        const QString longName(300, QLatin1Char('n'));
        QTest::newRow("name over 255 bytes")
            << a << QSL{QStringLiteral("%D/") + longName} << QVariantMap() << false << 128
            << QStringLiteral("Could not create folder %D/%1: File name too long.").arg(longName) << a << nothing
            << noError << a << a;
        // In this table a wrong argument list gives code 1, while a failure reported by the file
        // system, as in the two rows above, gives 128.
        QTest::newRow("two arguments") << a << QSL{QStringLiteral("%D/a/b"), QStringLiteral("%D/a/c")}
                                       << QVariantMap() << false << 1
                                       << QStringLiteral("Invalid arguments: 2 arguments given, 1 expected.") << a
                                       << nothing << noError << a << a;
    }
    void mkdir() { OperationCase::run(QStringLiteral("Mkdir")); }

    // Varies what stands at a/b when the undo comes. If it is still the folder the step made,
    // forceremoval decides what happens to its content; if something else took its name, the undo
    // leaves that even when forced. In both cases the undo succeeds and reports what it left as a
    // warning, not as an error.
    void mkdirUndoLeavesWhatTheUserPutThere_data()
    {
        OperationCase::addColumns();
        // Adds two cells at the end of a row: the warning expected from the undo in the same
        // process, and the one expected from the undo of the stored form.
        OperationCase::addWarningColumns();
        const QSL a{QStringLiteral("a/")};
        const QSL deepArgs{QStringLiteral("%D/a/b/c")};
        const QSL deep{QStringLiteral("a/"), QStringLiteral("a/b/"), QStringLiteral("a/b/c/")};
        const QVariantMap force = values({{QStringLiteral("forceremoval"), true}});
        // The warning names a/b, the top-most folder the step created, and not the argument a/b/c.
        const QString replaced = QStringLiteral("Not removing %D/a/b: another entry stands at its name.");

        // The counterpart to the rows below: the file is new, but a/b is still the step's own
        // folder, so the forced undo takes the file along without a warning.
        QTest::newRow("untouched, forced")
            << a << deepArgs << force << true << 0 << noError << deep << QSL{QStringLiteral("a/b/c/f=1")} << noError
            << a << a << noError << noError;
        // The user's own folder in place of the one the step made, with
        // what it holds: even a forced removal leaves it.
        const QSL theirs{QStringLiteral("a/"), QStringLiteral("a/b/"), QStringLiteral("a/b/mine=the user's")};
        // The "+" entry removes the step's a/b, with c in it, and makes a new folder of the same
        // name. The path alone cannot tell the two apart, so the undo has to know the folder by
        // more than its name.
        QTest::newRow("another folder at its name, forced")
            << a << deepArgs << force << true << 0 << noError << deep
            << QSL{QStringLiteral("+a/b/"), QStringLiteral("a/b/mine=the user's")} << noError << theirs << theirs
            << replaced << replaced;
        // Without "forceremoval" only empty folders go: one of the user's
        // that holds more stays, and the undo has done its part.
        QTest::newRow("another folder at its name, holding a file")
            << a << deepArgs << QVariantMap() << true << 0 << noError << deep
            << QSL{QStringLiteral("+a/b/"), QStringLiteral("a/b/mine=the user's")} << noError << theirs << theirs
            << replaced << replaced;
        // The link at a/b leads back to a/, so an undo that followed it would delete a/x. Both the
        // link and a/x have to be there afterwards.
        const QSL linked{QStringLiteral("a/"), QStringLiteral("a/b->%D/a"), QStringLiteral("a/x=1")};
        QTest::newRow("a link at its name")
            << a << deepArgs << force << true << 0 << noError << deep
            << QSL{QStringLiteral("+a/b->%D/a"), QStringLiteral("a/x=1")} << noError << linked << linked << replaced
            << replaced;
        // A regular file now stands where the step had made a folder.
        const QSL file{QStringLiteral("a/"), QStringLiteral("a/b=the user's")};
        QTest::newRow("a file at its name")
            << a << deepArgs << QVariantMap() << true << 0 << noError << deep << QSL{QStringLiteral("+a/b=the user's")}
            << noError << file << file << replaced << replaced;
        // The folder the step made, holding a file of the user's: without
        // "forceremoval" it stays with the file, named, and the undo has
        // done its part; an empty folder in it goes.
        const QSL kept{QStringLiteral("a/"), QStringLiteral("a/b/"), QStringLiteral("a/b/keep=1")};
        // The warning gives the folder that stays and the entry that keeps it. In the next row
        // that is keep, while a/b/c and the later a/b/c/d, both empty of files, are removed from
        // the inside out.
        const QString holds = QStringLiteral("Not removing %D/a/b: it still holds %D/a/b/keep.");
        QTest::newRow("file put in later")
            << a << deepArgs << QVariantMap() << true << 0 << noError << deep
            << QSL{QStringLiteral("a/b/keep=1"), QStringLiteral("a/b/c/d/")} << noError << kept << kept << holds
            << holds;
        // The text "false" must be read as a bool. A test for a non-empty string would take it for
        // true and delete the user's file.
        QTest::newRow("forced false by the text false")
            << a << deepArgs << values({{QStringLiteral("forceremoval"), QStringLiteral("false")}}) << true << 0
            << noError << deep << QSL{QStringLiteral("a/b/keep=1")} << noError << kept << kept << holds << holds;
        // The link is not followed: it keeps its folder and what it points to.
        const QSL link{QStringLiteral("a/"), QStringLiteral("a/b/"), QStringLiteral("a/b/l->%D/a"),
                       QStringLiteral("a/inside=1")};
        // The entry named is the link l itself, not the folder it points to.
        const QString holdsLink = QStringLiteral("Not removing %D/a/b: it still holds %D/a/b/l.");
        QTest::newRow("link to a folder, not forced")
            << a << deepArgs << QVariantMap() << true << 0 << noError << deep
            << QSL{QStringLiteral("a/b/l->%D/a"), QStringLiteral("a/inside=1")} << noError << link << link
            << holdsLink << holdsLink;
    }
    // Needs the two warning cells, so its rows cannot be run through the plain table test.
    void mkdirUndoLeavesWhatTheUserPutThere() { OperationCase::runWithWarnings(QStringLiteral("Mkdir")); }

    // An update undoes a stored folder the user has since put a folder of
    // their own in place of: the undo, performing the step again when the
    // update fails, and a later undo all leave it.
    void mkdirReversibleUndoLeavesTheUsersFolder_data()
    {
        QTest::addColumn<bool>("updateFails");
        QTest::newRow("update fails") << true;
        QTest::newRow("update succeeds") << false;
    }
    // The step is first performed for real to obtain its stored form, then the folder is swapped
    // for the user's. What follows is the update's sequence: prepare, undo, and then either
    // perform again or drop what was kept for the rollback.
    void mkdirReversibleUndoLeavesTheUsersFolder()
    {
        QFETCH(bool, updateFails);
        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("data"));
        XoUpdater::MkdirOperation installed;
        installed.setArguments({folder});
        // Forced removal is the harder case: were the folder taken for the step's own, mine.txt
        // would go with it.
        installed.setValue(QStringLiteral("forceremoval"), true);
        // backup has to run while the folder does not exist yet, because it records which folder
        // the step is about to create. After performOperation there would be no telling.
        installed.backup();
        QVERIFY(installed.performOperation());
        // Taken before the swap and used twice below, so that both the update's undo and the later
        // one start from the same record.
        const QString xml = installed.toXml().toString(1);
        QVERIFY(OperationCase::lay(dir.path(), {QStringLiteral("+data/"), QStringLiteral("data/mine.txt=the user's")}));
        const QSL theirs{QStringLiteral("data/"), QStringLiteral("data/mine.txt=the user's")};
        // The path goes into a regular expression, so its special characters, such as dots, have
        // to be escaped. The anchors make the whole message count, not just a part of it.
        const QString warning = QStringLiteral("^Not removing %1: another entry stands at its name\\.$")
                                    .arg(QRegularExpression::escape(folder));

        std::unique_ptr<UpdateOperation> stored = fromStored(QStringLiteral("Mkdir"), xml);
        QVERIFY(stored->prepareReversibleUndo());
        // Has to be set up before the call that warns. It also works as a check: Qt Test fails the
        // test if the announced message does not come.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(warning));
        QVERIFY2(stored->undoOperation(), qPrintable(stored->errorString()));
        QCOMPARE(OperationCase::tree(dir.path()), theirs);
        if (updateFails) {
            // Performing the step again finds a folder at its path and has to accept it with the
            // user's file inside, neither replacing it nor failing.
            QVERIFY2(stored->performOperation(), qPrintable(stored->errorString()));
        } else {
            stored->dropRollbackData();
        }
        // Destroyed before the tree is read, so that anything the object does on its way out shows
        // up in the comparison as well.
        stored.reset();
        QCOMPARE(OperationCase::tree(dir.path()), theirs);
        // A fresh object from the first record: leaving the folder alone must not depend on what
        // the update's object remembered.
        std::unique_ptr<UpdateOperation> later = fromStored(QStringLiteral("Mkdir"), xml);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(warning));
        QVERIFY2(later->undoOperation(), qPrintable(later->errorString()));
        QCOMPARE(OperationCase::tree(dir.path()), theirs);
    }

    // Pins down what backup stores in "createddir", the value the undo goes by: the highest folder
    // on the path that does not exist yet.
    void mkdirRecordsTheTopMostCreatedFolder()
    {
        QTemporaryDir dir;
        QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("a"))));
        XoUpdater::MkdirOperation operation;
        operation.setArguments({dir.filePath(QStringLiteral("a/b/c"))});
        operation.backup();
        // a/ exists, so for a/b/c the first one to be created is a/b. Recording a/b/c instead
        // would leave a/b behind after the undo.
        QCOMPARE(operation.value(QStringLiteral("createddir")).toString(), dir.filePath(QStringLiteral("a/b")));
        operation.setArguments({dir.filePath(QStringLiteral("a"))});
        operation.backup();
        // Nothing is to be created now, and "/" is what stands for that. The same object is used
        // again, so this also shows that a second backup replaces the earlier a/b.
        QCOMPARE(operation.value(QStringLiteral("createddir")).toString(), QStringLiteral("/"));
        XoUpdater::MkdirOperation empty;
        // Without arguments there is no path to look at, and backup must store no value rather
        // than an empty or made-up one.
        empty.backup();
        QVERIFY(empty.values().isEmpty());
    }

    // One reading of a relative path, the current folder's, in backup,
    // perform and undo.
    void mkdirResolvesARelativePathOnce()
    {
        QTemporaryDir dir;
        const QString previous = QDir::currentPath();
        // The current folder belongs to the whole process, so it is changed for the shortest
        // stretch possible and the results are gathered in variables meanwhile.
        QVERIFY(QDir::setCurrent(dir.path()));
        XoUpdater::MkdirOperation operation;
        operation.setArguments({QStringLiteral("x/y")});
        operation.backup();
        const bool performed = operation.performOperation();
        const QString created = operation.value(QStringLiteral("createddir")).toString();
        const bool madeHere = QFileInfo(dir.filePath(QStringLiteral("x/y"))).isDir();
        const QString xml = operation.toXml().toString(1);
        // Restored before the checks: a failing QVERIFY returns from the function at once and
        // would leave the tests after it running inside a deleted folder.
        QDir::setCurrent(previous);

        QVERIFY(performed);
        QVERIFY(madeHere);
        // For x/y with neither part existing, the recorded folder is x, as an absolute path below
        // the temporary folder.
        QCOMPARE(created, QDir(dir.path()).absoluteFilePath(QStringLiteral("x")));

        // The stored form names an absolute folder, so a later process undoes
        // it from anywhere.
        std::unique_ptr<UpdateOperation> fresh = fromStored(QStringLiteral("Mkdir"), xml);
        QVERIFY(fresh);
        // The current folder is the previous one again, so a record that had kept "x/y" as it was
        // given would be looked up in the wrong place.
        QVERIFY2(fresh->undoOperation(), qPrintable(fresh->errorString()));
        QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("x"))));
    }

    void mkdirReversibleUndo_data()
    {
        QTest::addColumn<bool>("force");
        QTest::addColumn<bool>("updateFails");
        QTest::newRow("wiped, update fails") << true << true;
        QTest::newRow("wiped, update succeeds") << true << false;
        // Covers the undo that is not forced. The test returns early in that case and does not get
        // to use updateFails.
        QTest::newRow("emptied only") << false << true;
    }

    // An update undoes a stored folder. One that the undo would empty is
    // renamed aside whole: when the update fails, performing the operation
    // again puts it back with all it held (an empty folder made in its place
    // since gives way); when it succeeds, it goes. One that is only removed
    // when empty is simply made again.
    void mkdirReversibleUndo()
    {
        QFETCH(bool, force);
        QFETCH(bool, updateFails);
        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("data/cache"));
        XoUpdater::MkdirOperation installed;
        installed.setArguments({folder});
        installed.setValue(QStringLiteral("forceremoval"), force);
        installed.backup();
        QVERIFY(installed.performOperation());
        // Written after the step, so these files are not the step's own. They are what a forced
        // undo would destroy and a failed update has to bring back.
        QVERIFY(OperationCase::writeFile(folder + QStringLiteral("/kept.txt"), "kept"));
        QVERIFY(QDir().mkpath(folder + QStringLiteral("/sub")));
        QVERIFY(OperationCase::writeFile(folder + QStringLiteral("/sub/deep.txt"), "deep"));
        // Taken with the files in place: the state a failed update must restore.
        const QStringList before = OperationCase::tree(dir.path());

        std::unique_ptr<UpdateOperation> stored = fromStored(QStringLiteral("Mkdir"), installed.toXml().toString(1));
        // Has to come before undoOperation: it makes the undo keep what it takes away instead of
        // deleting it, so that performing again can bring it back.
        QVERIFY(stored->prepareReversibleUndo());
        const bool undone = stored->undoOperation();
        if (!force) {
            // Files keep the folder, theirs now: the undo is done without
            // taking anything away, and performing it again changes nothing.
            QVERIFY2(undone, qPrintable(stored->errorString()));
            // The folder holds files and the removal is not forced, so nothing was moved aside and
            // there is no data.tmpUpdate in the tree.
            QCOMPARE(OperationCase::tree(dir.path()), before);
            QVERIFY(stored->performOperation());
            QCOMPARE(OperationCase::tree(dir.path()), before);
            return;
        }
        QVERIFY2(undone, qPrintable(stored->errorString()));
        // Under the name the journal of the run knows.
        QCOMPARE(OperationCase::tree(dir.path()),
                 (QSL{"data.tmpUpdate/", "data.tmpUpdate/cache/", "data.tmpUpdate/cache/kept.txt=kept",
                      "data.tmpUpdate/cache/sub/", "data.tmpUpdate/cache/sub/deep.txt=deep"}));
        // The next version makes the folder again.
        QVERIFY(QDir().mkpath(folder));
        if (updateFails) {
            // Removes cache but leaves the empty data/ standing in the way of the rename back.
            // performOperation has to clear it away first.
            QVERIFY(QDir().rmdir(folder));
            QVERIFY2(stored->performOperation(), qPrintable(stored->errorString()));
            stored.reset();
            QCOMPARE(OperationCase::tree(dir.path()), before);
        } else {
            // Gives up the way back: the folder kept aside is deleted, and what remains is the
            // empty data/cache made meanwhile.
            stored->dropRollbackData();
            stored.reset();
            QCOMPARE(OperationCase::tree(dir.path()), (QSL{"data/", "data/cache/"}));
        }
    }

    // An update's undo takes an empty folder away, and its failure makes
    // the folder again: the step stays as it was stored, and a later undo
    // still removes the folder.
    void mkdirMadeAgainAfterAFailedUpdateStaysAsStored()
    {
        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("data/cache"));
        XoUpdater::MkdirOperation installed;
        installed.setArguments({folder});
        installed.backup();
        QVERIFY(installed.performOperation());
        const QString xml = installed.toXml().toString(1);

        std::unique_ptr<UpdateOperation> stored = fromStored(QStringLiteral("Mkdir"), xml);
        QVERIFY(stored->prepareReversibleUndo());
        QVERIFY2(stored->undoOperation(), qPrintable(stored->errorString()));
        // The tree is empty, without even data/, because data is the top-most folder the step had
        // created.
        QCOMPARE(OperationCase::tree(dir.path()), QSL());
        QVERIFY2(stored->performOperation(), qPrintable(stored->errorString()));
        QVERIFY(QFileInfo(folder).isDir());
        // Comparing the whole text shows that performing again rewrote no stored value. Had the
        // folder made again been recorded differently, the undo below could take it for somebody
        // else's and leave it.
        QCOMPARE(stored->toXml().toString(1), xml);
        stored.reset();

        std::unique_ptr<UpdateOperation> later = fromStored(QStringLiteral("Mkdir"), xml);
        QVERIFY2(later->undoOperation(), qPrintable(later->errorString()));
        QCOMPARE(OperationCase::tree(dir.path()), QSL());
    }

    void mkdirWaitsForWhatTheRunKeepsInside_data()
    {
        QTest::addColumn<bool>("usersFile");
        QTest::addColumn<bool>("runFails");
        QTest::newRow("the copy alone, the run fails") << false << true;
        QTest::newRow("the copy alone, the run succeeds") << false << false;
        // The second value has no effect in this row: with a file of the user's, the test returns
        // before it looks at runFails.
        QTest::newRow("the copy and a file of the user's") << true << false;
    }

    // A component made a folder and copied a file into it. Its removal
    // undoes the copy first, which keeps the file aside inside the folder
    // until the run ends: the folder's undo is done all the same, the
    // folder waiting with that file, which the run's failure puts back and
    // its success removes. A file of the user's still keeps the folder.
    void mkdirWaitsForWhatTheRunKeepsInside()
    {
        QFETCH(bool, usersFile);
        QFETCH(bool, runFails);
        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("tools"));
        QVERIFY(OperationCase::writeFile(dir.filePath(QStringLiteral("tool.txt")), "tool"));
        // Lies inside the temporary folder, next to tools/, so the tree comparisons further down
        // have to allow for it.
        const QString journal = dir.filePath(QStringLiteral("Tool.dat.journal"));
        QString error;

        XoUpdater::MkdirOperation mkdir;
        mkdir.setArguments({folder});
        XoUpdater::CopyOperation copy;
        copy.setArguments({dir.filePath(QStringLiteral("tool.txt")), folder + QStringLiteral("/copy.txt")});
        // The two objects have different classes; the casts give the list one element type. The
        // order matters too: the copy needs the folder that mkdir makes.
        for (UpdateOperation *operation : {static_cast<UpdateOperation *>(&mkdir), static_cast<UpdateOperation *>(&copy)}) {
            operation->backup();
            QVERIFY2(operation->performOperation(), qPrintable(operation->errorString()));
        }
        if (usersFile) {
            QVERIFY(OperationCase::writeFile(folder + QStringLiteral("/mine.txt"), "mine"));
        }
        // Taken before the journal is begun, hence without the journal's own file.
        const QStringList installed = OperationCase::tree(dir.path());

        // The journal is shared by the operations of a run and is how the folder's undo can know
        // that a file left inside was kept aside by the run and is not the user's.
        QVERIFY2(Vantle::KeptAsideJournal::begin(journal, &error), qPrintable(error));
        // Ends the journal however the function is left, including the return inside a failing
        // QVERIFY. The variable has to have a name: a temporary guard would run at the end of this
        // very statement.
        const auto ended = qScopeGuard([] { Vantle::KeptAsideJournal::end(); });
        // Both steps are prepared before either is undone, as both undos must be reversible once
        // the first has moved something aside.
        QVERIFY(copy.prepareReversibleUndo());
        QVERIFY(mkdir.prepareReversibleUndo());
        // Undone in the reverse order of performing. The copied file is now kept aside inside
        // tools/, so that folder is not empty when its own turn comes.
        QVERIFY2(copy.undoOperation(), qPrintable(copy.errorString()));
        if (usersFile) {
            // The folder is the user's now: it stays with their file, and
            // the step is undone all the same.
            QTest::ignoreMessage(QtWarningMsg,
                                 QRegularExpression(QStringLiteral("^Not removing %1: it still holds %1/mine.txt\\.$")
                                                        .arg(QRegularExpression::escape(folder))));
            QVERIFY2(mkdir.undoOperation(), qPrintable(mkdir.errorString()));
            copy.dropRollbackData();
            mkdir.dropRollbackData();
            // With the rollback data dropped, the file the copy had kept aside is gone as well and
            // the user's file is the one entry left. Hidden entries are listed too, so that no
            // remainder can slip through.
            QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                     QSL{QStringLiteral("mine.txt")});
            return;
        }
        QVERIFY2(mkdir.undoOperation(), qPrintable(mkdir.errorString()));
        // The folder has gone from its name even though it still held the file kept aside.
        QVERIFY(!QFileInfo::exists(folder));
        if (runFails) {
            // Oldest first, as the rollback performs them again.
            QVERIFY2(mkdir.performOperation(), qPrintable(mkdir.errorString()));
            QVERIFY2(copy.performOperation(), qPrintable(copy.errorString()));
            // The journal was not there when the first tree was taken, so its entry is filtered
            // out. The negative lookahead keeps the lines that do not begin with its name and "=".
            const QStringList now = OperationCase::tree(dir.path()).filter(
                QRegularExpression(QStringLiteral("^(?!Tool\\.dat\\.journal=)")));
            QCOMPARE(now, installed);
        } else {
            copy.dropRollbackData();
            mkdir.dropRollbackData();
            // Neither tools/ nor anything kept aside remains. The journal's file is still
            // expected, since the guard that ends the journal has not run at this point.
            QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                     (QSL{"Tool.dat.journal", "tool.txt"}));
        }
    }

    // backup is not called, so the stored form has no "createddir". The undo then falls back on
    // the argument and removes a/b but not a/, which it has no ground to take for its own.
    void mkdirStoredWithoutCreatedDirRemovesTheArgument()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("a/b"));
        QVERIFY(QDir().mkpath(path));
        XoUpdater::MkdirOperation operation;
        operation.setArguments({path});
        std::unique_ptr<UpdateOperation> fresh = fromStored(QStringLiteral("Mkdir"), operation.toXml().toString(1));
        QVERIFY(fresh->undoOperation());
        QVERIFY(!QFileInfo::exists(path));
        QVERIFY(QFileInfo(dir.filePath(QStringLiteral("a"))).isDir());
    }

    // Stored values come from a file on disk; an undo stays on its argument's
    // path and away from the root and home folders.
    void mkdirRefusesForeignFolders_data()
    {
        QTest::addColumn<QString>("argument");
        QTest::addColumn<QVariantMap>("presetValues");
        QTest::addColumn<QString>("errorText");
        // With forced removal, nothing but the path checks keeps the folders from being emptied,
        // as they all hold files.
        const QVariantMap force = values({{QStringLiteral("forceremoval"), true}});
        QVariantMap foreign = force;
        // The argument is home/a, so other/ is neither that folder nor one above it, and a record
        // naming it must be refused.
        foreign.insert(QStringLiteral("createddir"), QStringLiteral("%D/other"));
        QVariantMap homeCreated = force;
        // home is a folder above home/a and so passes the first rule. It takes the second one, on
        // protected folders, to refuse it.
        homeCreated.insert(QStringLiteral("createddir"), QStringLiteral("%D/home"));
        QVariantMap uninstallOnly = force;
        // This case has no "createddir" and so aims the undo at the argument itself, which the
        // rows below set to the home folder and to the folder above it.
        uninstallOnly.insert(QStringLiteral("uninstall-only"), true);
        QVariantMap root = force;
        root.insert(QStringLiteral("createddir"), QStringLiteral("/"));
        const QString protectedText = QStringLiteral("Cannot remove directory %D/home: The root folder, the home folder "
                                                     "and the folders above it are never removed.");

        QTest::newRow("unrelated folder")
            << QStringLiteral("%D/home/a") << foreign
            << QStringLiteral("Cannot remove directory %D/other: It is neither %D/home/a nor a folder above it.");
        QTest::newRow("home as the created folder") << QStringLiteral("%D/home/a") << homeCreated << protectedText;
        QTest::newRow("home as the target") << QStringLiteral("%D/home") << uninstallOnly << protectedText;
        QTest::newRow("above home") << QStringLiteral("%D") << uninstallOnly
                                    << QStringLiteral("Cannot remove directory %D: The root folder, the home folder "
                                                      "and the folders above it are never removed.");
        // "/" is what backup records when there was nothing to create. The undo therefore succeeds
        // and removes nothing, which the empty error text stands for.
        QTest::newRow("root") << QStringLiteral("%D/home/a") << root << QString();
    }
    void mkdirRefusesForeignFolders()
    {
        QFETCH(QString, argument);
        QFETCH(QVariantMap, presetValues);
        QFETCH(QString, errorText);
        QTemporaryDir dir;
        const QSL layout{QStringLiteral("home/a/file=1"), QStringLiteral("other/file=1")};
        QVERIFY(OperationCase::lay(dir.path(), layout));
        const QByteArray oldHome = qgetenv("HOME");
        // Makes home/ in the temporary folder the home folder, so that the protection can be tried
        // without going near the real one. It is put back right after the undo and before the
        // checks, which may leave the function early.
        qputenv("HOME", QFile::encodeName(dir.filePath(QStringLiteral("home"))));

        XoUpdater::MkdirOperation operation;
        operation.setArguments({OperationCase::expand(argument, dir.path())});
        for (auto it = presetValues.cbegin(); it != presetValues.cend(); ++it) {
            // Goes through text to replace %D, so that a value set as true reaches the operation
            // as "true".
            operation.setValue(it.key(), OperationCase::expand(it.value().toString(), dir.path()));
        }
        std::unique_ptr<UpdateOperation> fresh = fromStored(QStringLiteral("Mkdir"), operation.toXml().toString(1));
        const bool undone = fresh->undoOperation();
        qputenv("HOME", oldHome);

        // One cell carries both expectations: an empty text means the undo succeeds, any other
        // text means it fails with exactly that message.
        QCOMPARE(undone, errorText.isEmpty());
        QCOMPARE(fresh->errorString(), OperationCase::expand(errorText, dir.path()));
        // Whatever the outcome, both files must still be there. The layout names files alone, so
        // the folders that came into being with them are added to the expected tree.
        QCOMPARE(OperationCase::tree(dir.path()),
                 OperationCase::sorted(layout + QSL{QStringLiteral("home/"), QStringLiteral("home/a/"),
                                                    QStringLiteral("other/")}));
    }

    // The counterpart of the Mkdir table: perform takes the folder away and the undo makes it
    // again. A folder with content is refused and left as it was, since this step has no forced
    // form.
    void rmdir_data()
    {
        OperationCase::addColumns();
        const QSL a{QStringLiteral("a/")};
        const QSL full{QStringLiteral("a/"), QStringLiteral("a/f=1")};
        QTest::newRow("empty folder") << a << QSL{QStringLiteral("%D/a")} << QVariantMap() << true << 0 << noError
                                      << nothing << nothing << noError << a << a;
        QTest::newRow("folder not empty") << full << QSL{QStringLiteral("%D/a")} << QVariantMap() << false << 128
                                          << QStringLiteral("Could not remove folder %D/a: Directory not empty")
                                          << full << nothing << noError << full << full;
        // A folder that is not there is an error for this step, not a removal already done.
        QTest::newRow("missing folder")
            << nothing << QSL{QStringLiteral("%D/a")} << QVariantMap() << false << 128
            << QStringLiteral("Could not remove folder %D/a: The folder does not exist.") << nothing << nothing
            << noError << nothing << nothing;
        QTest::newRow("no arguments") << a << QSL() << QVariantMap() << false << 1
                                      << QStringLiteral("Invalid arguments: 0 arguments given, 1 expected.") << a
                                      << nothing << noError << a << a;
        QTest::newRow("blank argument") << a << QSL{QString()} << QVariantMap() << false << 1
                                        << QStringLiteral("Invalid arguments: the folder path is empty.") << a
                                        << nothing << noError << a << a;
    }
    void rmdir() { OperationCase::run(QStringLiteral("Rmdir")); }

    // Making the folder again is not enough: its permissions have to come back too, and from the
    // stored form, so they must be part of the XML.
    void rmdirUndoRestoresTheMode()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("a"));
        QVERIFY(QDir().mkpath(path));
        // Set explicitly, because the mode a new folder gets depends on the umask. With the common
        // umask 022 a folder made anew gets 0755, so 0750 shows whether the mode was really
        // restored.
        QCOMPARE(::chmod(QFile::encodeName(path).constData(), 0750), 0);
        std::unique_ptr<UpdateOperation> operation(OperationCase::create(QStringLiteral("Rmdir")));
        operation->setArguments({path});
        QVERIFY2(operation->performOperation(), qPrintable(operation->errorString()));
        std::unique_ptr<UpdateOperation> stored = fromStored(QStringLiteral("Rmdir"), operation->toXml().toString(1));
        QVERIFY2(stored->undoOperation(), qPrintable(stored->errorString()));
        // The keyword is needed, as stat is the name of the function as well as of the structure.
        struct stat status;
        QCOMPARE(::stat(QFile::encodeName(path).constData(), &status), 0);
        // st_mode holds the type of the entry too. On Linux this folder has 040750, and masking
        // with 07777 leaves the permission bits 0750.
        QCOMPARE(int(status.st_mode & 07777), 0750);
    }

    // Covers the "removed" value from the start to the undo: false in a new object and already
    // part of its XML, true after perform. Then the parent is deleted to make the undo fail.
    void rmdirCarriesRemovedAndNeedsTheParent()
    {
        XoUpdater::RmdirOperation fresh;
        QCOMPARE(fresh.value(QStringLiteral("removed")), QVariant(false));
        QVERIFY(fresh.toXml().toString(-1).contains(QLatin1String(">false</value>")));

        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("p/a"));
        QVERIFY(QDir().mkpath(path));
        XoUpdater::RmdirOperation operation;
        operation.setArguments({path});
        QVERIFY(operation.performOperation());
        QCOMPARE(operation.value(QStringLiteral("removed")), QVariant(true));
        QVERIFY(QDir(dir.filePath(QStringLiteral("p"))).removeRecursively());
        // The undo makes the one folder it had removed and not the path above it: with p/ gone it
        // fails, and the message names just a, without the path.
        QVERIFY(!operation.undoOperation());
        QCOMPARE(operation.error(), 128);
        QCOMPARE(operation.errorString(), QStringLiteral("Cannot recreate directory a: No such file or directory"));
    }

    // A trailing slash decides how the target path is formed. With s/app/ and t/app/, x lands at
    // t/app/x. Without slashes the parents are the bases, and s/app/x keeps "app/x" below t. With
    // the same last name the results agree; the row with t/other shows the difference.
    void copyDirectory_data()
    {
        OperationCase::addColumns();
        const QSL performed = copySource + copied;
        // The target already has an x with other content: the case that separates a plain copy
        // from one with forceOverwrite.
        const QSL clash{QStringLiteral("s/"), QStringLiteral("s/app/"), QStringLiteral("s/app/x=1"),
                        QStringLiteral("t/"), QStringLiteral("t/app/"), QStringLiteral("t/app/x=old")};
        const QSL onlySub{QStringLiteral("s/"), QStringLiteral("s/app/"), QStringLiteral("s/app/sub/"),
                          QStringLiteral("s/app/sub/y=2"), QStringLiteral("t/"), QStringLiteral("t/other/")};

        QTest::newRow("trailing slashes")
            << copySource << QSL{QStringLiteral("%D/s/app/"), QStringLiteral("%D/t/app/")} << QVariantMap() << true
            << 0 << noError << performed << nothing << noError << copySource << copySource;
        QTest::newRow("no trailing slashes")
            << copySource << QSL{QStringLiteral("%D/s/app"), QStringLiteral("%D/t/app")} << QVariantMap() << true << 0
            << noError << performed << nothing << noError << copySource << copySource;
        // Both bases are the parents: the tree keeps its own name, and the
        // folders the copy had to make go with the undo.
        QTest::newRow("target of another name")
            << onlySub << QSL{QStringLiteral("%D/s/app"), QStringLiteral("%D/t/other")} << QVariantMap() << true << 0
            << noError
            << onlySub + QSL{QStringLiteral("t/app/"), QStringLiteral("t/app/sub/"), QStringLiteral("t/app/sub/y=2")}
            << nothing << noError << onlySub << onlySub;
        // Without the third argument the existing file stops the copy, and its old content must be
        // untouched.
        QTest::newRow("existing file")
            << clash << QSL{QStringLiteral("%D/s/app/"), QStringLiteral("%D/t/app/")} << QVariantMap() << false << 128
            << QStringLiteral("Could not copy %D/s/app/x to %D/t/app/x, error was: Destination file exists") << clash
            << nothing << noError << clash << clash;
        QSL overwritten = clash;
        // Replaces the string where it stands, so the rest of the expected list and its order stay
        // as in clash.
        overwritten.replace(overwritten.indexOf(QStringLiteral("t/app/x=old")), QStringLiteral("t/app/x=1"));
        // The replaced file is kept under its kept name, stored with the
        // step: the undo of a later run puts it back as well.
        QTest::newRow("existing file, forced")
            << clash << QSL{QStringLiteral("%D/s/app/"), QStringLiteral("%D/t/app/"), QStringLiteral("forceOverwrite")}
            << QVariantMap() << true << 0 << noError << overwritten + QSL{QStringLiteral("t/app/x.before-edit=old")}
            << nothing << noError << clash << clash;
        // Files alone, no sub-folder: the copy's own folder is made all the
        // same, and goes with the undo.
        const QSL onlyFiles{QStringLiteral("s/"), QStringLiteral("s/app/"), QStringLiteral("s/app/x=1"),
                            QStringLiteral("t/")};
        // The source has no trailing slash and the target has one: the bases are s and t, so
        // s/app/x becomes t/app/x and t/app/ has to be created on the way.
        QTest::newRow("files alone into the folder above")
            << onlyFiles << QSL{QStringLiteral("%D/s/app"), QStringLiteral("%D/t/")} << QVariantMap() << true << 0
            << noError << onlyFiles + QSL{QStringLiteral("t/app/"), QStringLiteral("t/app/x=1")} << nothing << noError
            << onlyFiles << onlyFiles;
        // The copy needs a folder t/app, and a file of that name stands there. The target argument
        // t/other exists, so the arguments pass and the failure comes while copying.
        QSL blocked = onlySub;
        blocked.append(QStringLiteral("t/app=file"));
        QTest::newRow("folder below a regular file")
            << blocked << QSL{QStringLiteral("%D/s/app"), QStringLiteral("%D/t/other")} << QVariantMap() << false
            << 128 << QStringLiteral("Could not create %D/t/app") << blocked << nothing << noError << blocked
            << blocked;
        // The link cannot be made over the file that is there: the file is not
        // the copy's, and the undo must leave it.
        const QSL linkClash{QStringLiteral("outside=o"), QStringLiteral("s/"), QStringLiteral("s/app/"),
                            QStringLiteral("s/app/l->%D/outside"), QStringLiteral("t/"), QStringLiteral("t/app/"),
                            QStringLiteral("t/app/l=mine")};
        // Perform still reports success: a link that cannot be made does not stop this copy,
        // whereas the clash of regular files above does.
        QTest::newRow("link over an existing file")
            << linkClash << QSL{QStringLiteral("%D/s/app/"), QStringLiteral("%D/t/app/")} << QVariantMap() << true << 0
            << noError << linkClash << nothing << noError << linkClash << linkClash;
        // The keyword is compared with regard to case, so "forceoverwrite" is an invalid argument
        // and not a plain copy with something extra.
        QTest::newRow("third argument in other case")
            << clash
            << QSL{QStringLiteral("%D/s/app/"), QStringLiteral("%D/t/app/"), QStringLiteral("forceoverwrite")}
            << QVariantMap() << false << 1
            << QStringLiteral("Invalid argument in CopyDirectory: Third argument needs to be forceOverwrite, if "
                              "specified")
            << clash << nothing << noError << clash << clash;
        QTest::newRow("one argument")
            << clash << QSL{QStringLiteral("%D/s/app/")} << QVariantMap() << false << 1
            << QStringLiteral("Invalid arguments in CopyDirectory: 1 arguments given, 2 or 3 expected (<source> "
                              "<target> [forceOverwrite]).")
            << clash << nothing << noError << clash << clash;
        // The target folder has to exist beforehand. The message lists both folders, although it
        // is the target alone that is not there.
        QTest::newRow("missing target")
            << clash << QSL{QStringLiteral("%D/s/app"), QStringLiteral("%D/t/none")} << QVariantMap() << false << 1
            << QStringLiteral("Invalid arguments in CopyDirectory: Directories are invalid: %D/s/app %D/t/none")
            << clash << nothing << noError << clash << clash;
    }
    void copyDirectory() { OperationCase::run(QStringLiteral("CopyDirectory")); }

    // A copied file the user changed or put a file of their own in place of
    // is theirs now: the undo leaves it, named, with the folders that hold
    // it, and removes the rest of the copy.
    void copyDirectoryUndoLeavesWhatTheUserChanged_data()
    {
        OperationCase::addColumns();
        OperationCase::addWarningColumns();
        const QSL performed = copySource + copied;
        const QSL args{QStringLiteral("%D/s/app/"), QStringLiteral("%D/t/app/")};
        // Two warnings tell the cases apart: this one is for a file still known as the copy's but
        // altered, the next for a different entry that took its name.
        const QString changed = QStringLiteral("Not removing %D/t/app/sub/y: it was changed after the run wrote it.");
        const QString replaced = QStringLiteral("Not removing %D/t/app/sub/y: another entry stands at its name.");
        // Of the copy, y remains with the sub/ folder that holds it; x, the hidden file and both
        // links are gone.
        const QSL keptInSub = copySource + QSL{QStringLiteral("t/app/sub/"), QStringLiteral("t/app/sub/y=the user's")};

        QTest::newRow("untouched") << copySource << args << QVariantMap() << true << 0 << noError << performed
                                   << nothing << noError << copySource << copySource << noError << noError;
        // No "+" here: the file is rewritten where it stands, so both undos see the copy's own
        // file with other content.
        QTest::newRow("changed since")
            << copySource << args << QVariantMap() << true << 0 << noError << performed
            << QSL{QStringLiteral("t/app/sub/y=the user's")} << noError << keptInSub << keptInSub << changed << changed;
        // The data file's record is told by type, size and time alone (a
        // copy of the installation has other inodes): the later process sees
        // the user's file put in place of the copy as the copy changed.
        QTest::newRow("replaced since")
            << copySource << args << QVariantMap() << true << 0 << noError << performed
            << QSL{QStringLiteral("+t/app/sub/y=the user's")} << noError << keptInSub << keptInSub << replaced
            << changed;
        // The link now leads to outside instead of t/app/x. The undo has to look at the link
        // itself, since what it points to exists in either case.
        const QSL repointed = copySource + QSL{QStringLiteral("t/app/l->%D/outside")};
        const QString relinked = QStringLiteral("Not removing %D/t/app/l: another entry stands at its name.");
        QTest::newRow("link re-pointed since")
            << copySource << args << QVariantMap() << true << 0 << noError << performed
            << QSL{QStringLiteral("+t/app/l->%D/outside")} << noError << repointed << repointed << relinked
            << QStringLiteral("Not removing %D/t/app/l: it was changed after the run wrote it.");
        // The file the copy replaced stays under its kept name beside the
        // user's, in the run's rollback as in a later run.
        const QSL clash{QStringLiteral("s/"), QStringLiteral("s/app/"), QStringLiteral("s/app/x=1"),
                        QStringLiteral("t/"), QStringLiteral("t/app/"), QStringLiteral("t/app/x=old")};
        QSL overwritten = clash;
        // After the forced copy x holds the new content; the old one waits in x.before-edit. If
        // the user then edits x, the undo can neither delete x nor move the old file back onto it,
        // so both remain.
        overwritten.replace(overwritten.indexOf(QStringLiteral("t/app/x=old")), QStringLiteral("t/app/x=1"));
        QSL usersX = clash;
        usersX.replace(usersX.indexOf(QStringLiteral("t/app/x=old")), QStringLiteral("t/app/x=the user's"));
        const QString changedX = QStringLiteral("Not removing %D/t/app/x: it was changed after the run wrote it.");
        QTest::newRow("forced over a file, changed since")
            << clash << QSL{args.at(0), args.at(1), QStringLiteral("forceOverwrite")} << QVariantMap() << true << 0
            << noError << overwritten + QSL{QStringLiteral("t/app/x.before-edit=old")}
            << QSL{QStringLiteral("t/app/x=the user's")} << noError
            << usersX + QSL{QStringLiteral("t/app/x.before-edit=old")}
            << usersX + QSL{QStringLiteral("t/app/x.before-edit=old")} << changedX << changedX;
    }
    void copyDirectoryUndoLeavesWhatTheUserChanged()
    {
        // The expected warnings can differ between the two undos, and the row for a replaced file
        // relies on that.
        OperationCase::runWithWarnings(QStringLiteral("CopyDirectory"));
    }

    // A copy stopped part-way leaves what it copied on record with a code
    // that makes the core undo it; the undo brings the target back.
    void copyDirectoryStoppedPartWayIsRolledBack()
    {
        QTemporaryDir dir;
        QSL layout{QStringLiteral("t/app/m=old")};
        // The 16 names include m, which t/app already has, so a copy without forceOverwrite must
        // fail there. The order in which a folder lists its files is not fixed, so the test does
        // not assume how many were copied before that point.
        for (const char *name : {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l", "m", "n", "o", "p"}) {
            layout.append(QStringLiteral("s/app/%1=new").arg(QLatin1String(name)));
        }
        QVERIFY(OperationCase::lay(dir.path(), layout));
        const QSL before = OperationCase::tree(dir.path());

        Vantle::CopyDirectoryOperation operation;
        QSignalSpy output(&operation, &Vantle::CopyDirectoryOperation::outputTextChanged);
        operation.setArguments({dir.filePath(QStringLiteral("s/app")), dir.filePath(QStringLiteral("t/app"))});
        operation.backup();
        QVERIFY(!operation.performOperation());
        // The code matters beyond the failure itself: it marks a step that may have done part of
        // its work, as opposed to one refused for its arguments.
        QCOMPARE(operation.error(), int(UpdateOperation::OperationError));
        const QSL files = operation.value(QStringLiteral("files")).toStringList();
        QCOMPARE(output.count(), files.size());
        for (int i = 0; i < files.size(); ++i) {
            // The signals come in the order of copying, while "files" has the newest first. With
            // three copied files, signal 0 belongs to entry 2, signal 1 to entry 1 and signal 2 to
            // entry 0.
            QCOMPARE(output.at(i).at(0).toString(), files.at(files.size() - 1 - i));
            QCOMPARE(OperationCase::readFile(files.at(i)), QByteArray("new"));
        }
        QCOMPARE(OperationCase::readFile(dir.filePath(QStringLiteral("t/app/m"))), QByteArray("old"));

        std::unique_ptr<UpdateOperation> stored = fromStored(QStringLiteral("CopyDirectory"),
                                                             operation.toXml().toString(1));
        QVERIFY2(stored->undoOperation(), qPrintable(stored->errorString()));
        QCOMPARE(OperationCase::tree(dir.path()), before);
        // A finished undo clears its list, so undoing once more would find nothing to remove.
        QCOMPARE(stored->value(QStringLiteral("files")).toStringList(), QSL());
    }

    // A link put below the target leads neither the copy nor its undo out.
    void copyDirectoryStaysInTheRealTarget()
    {
        QTemporaryDir dir;
        QTemporaryDir outside;
        QVERIFY(OperationCase::lay(dir.path(), {QStringLiteral("s/app/sub/y=2"), QStringLiteral("t/app/")}));
        // t/app/sub now leads out of the target, exactly where the copy wants to put sub/y.
        QVERIFY(QFile::link(outside.path(), dir.filePath(QStringLiteral("t/app/sub"))));
        Vantle::CopyDirectoryOperation operation;
        operation.setArguments({dir.filePath(QStringLiteral("s/app")), dir.filePath(QStringLiteral("t/app"))});
        QVERIFY(!operation.performOperation());
        QCOMPARE(operation.error(), int(UpdateOperation::OperationError));
        QCOMPARE(OperationCase::tree(outside.path()), QSL());

        // Removes the link and not the folder it points to, so that the second copy can make a
        // real sub/.
        QVERIFY(QFile::remove(dir.filePath(QStringLiteral("t/app/sub"))));
        Vantle::CopyDirectoryOperation second;
        second.setArguments(operation.arguments());
        QVERIFY2(second.performOperation(), qPrintable(second.errorString()));
        // The swap now happens after the copy: the recorded path t/app/sub/y is unchanged as text
        // but leads to a foreign file of the same name.
        QVERIFY(QDir(dir.filePath(QStringLiteral("t/app/sub"))).removeRecursively());
        QVERIFY(OperationCase::lay(outside.path(), {QStringLiteral("y=victim")}));
        QVERIFY(QFile::link(outside.path(), dir.filePath(QStringLiteral("t/app/sub"))));
        // Checking the recorded path as text would not be enough, as it still begins with t/app.
        // The undo has to notice the link on the way and fail, with the file outside intact.
        QVERIFY(!second.undoOperation());
        QCOMPARE(OperationCase::tree(outside.path()), QSL{QStringLiteral("y=victim")});
    }

    // A copied file the user deleted is gone already: the undo takes the
    // rest away and is done, in-process and from the stored form.
    void copyDirectoryUndoTakesAMissingFileForGone_data()
    {
        QTest::addColumn<bool>("stored");
        QTest::newRow("in-process") << false;
        QTest::newRow("stored") << true;
    }
    void copyDirectoryUndoTakesAMissingFileForGone()
    {
        QFETCH(bool, stored);
        QTemporaryDir dir;
        QVERIFY(OperationCase::lay(dir.path(), copySource));
        Vantle::CopyDirectoryOperation performed;
        performed.setArguments({dir.filePath(QStringLiteral("s/app/")), dir.filePath(QStringLiteral("t/app/"))});
        QVERIFY(performed.performOperation());
        const QSL files = performed.value(QStringLiteral("files")).toStringList();
        // x, the hidden file, sub/y and the two links. The folder sub/ is not on this list.
        QCOMPARE(files.size(), 5);
        QVERIFY(QFile::remove(files.at(2)));

        std::unique_ptr<UpdateOperation> fresh;
        if (stored) {
            fresh = fromStored(QStringLiteral("CopyDirectory"), performed.toXml().toString(1));
        }
        // Both rows share the rest of the test; the stored one takes the object read back from
        // XML, which exists in that case alone.
        UpdateOperation *operation = stored ? fresh.get() : &performed;
        QVERIFY2(operation->undoOperation(), qPrintable(operation->errorString()));
        // app/ was there before the copy and stays, now empty. The sub/ folder the copy made is
        // gone.
        QCOMPARE(OperationCase::tree(dir.filePath(QStringLiteral("t"))), QSL{QStringLiteral("app/")});
    }

    // A copied file that cannot be removed (a folder put at its name, as an
    // earlier build's step knows it by its name alone) stops the undo with
    // the reason: what is left stays named for a later undo.
    void copyDirectoryUndoStopsAtAnEntryItCannotRemove()
    {
        QTemporaryDir dir;
        QVERIFY(OperationCase::lay(dir.path(), copySource));
        Vantle::CopyDirectoryOperation operation;
        operation.setArguments({dir.filePath(QStringLiteral("s/app/")), dir.filePath(QStringLiteral("t/app/"))});
        QVERIFY(operation.performOperation());
        const QSL files = operation.value(QStringLiteral("files")).toStringList();
        QCOMPARE(files.size(), 5);
        // Takes away what the copy recorded about the files beyond their names. With it, the
        // folder put there below would count as somebody else's entry and be left with a warning,
        // and the undo would not fail.
        operation.clearValue(QStringLiteral("fileIdentities"));
        QVERIFY(QFile::remove(files.at(2)));
        // The content makes sure that the entry cannot go as an empty folder either.
        QVERIFY(QDir().mkpath(files.at(2) + QStringLiteral("/inside")));

        QSignalSpy output(&operation, &Vantle::CopyDirectoryOperation::outputTextChanged);
        QVERIFY(!operation.undoOperation());
        QCOMPARE(operation.error(), int(UpdateOperation::OperationError));
        QVERIFY2(operation.errorString().startsWith(QStringLiteral("Could not remove %1: ").arg(files.at(2))),
                 qPrintable(operation.errorString()));
        // Entries 0 and 1 were removed before the undo came to entry 2, so it works from the front
        // of the list and stops at the first failure.
        QCOMPARE(output.count(), 2);
        // exists follows a link and is false for one whose target is gone, so isSymLink has to be
        // asked as well to be sure that nothing is left at the name.
        QVERIFY(!QFileInfo(files.at(0)).isSymLink() && !QFileInfo::exists(files.at(0)));
        QVERIFY(QFileInfo(files.at(3)).exists() || QFileInfo(files.at(3)).isSymLink());
        // The list keeps even the two entries already removed. That does no harm to a later undo,
        // which takes a file that is not there for gone.
        QCOMPARE(operation.value(QStringLiteral("files")).toStringList(), files);
    }

    // A later step of the run rewrites a file the copy made (a text
    // replaced, a line appended, a setting written): the stored undo, in a
    // later process that knows nothing of that rewrite, still takes the file
    // as the product's; the user's edit after it keeps it the user's.
    void copyDirectoryStoredUndoTakesAFileALaterStepRewrote_data()
    {
        QTest::addColumn<QString>("step");
        QTest::addColumn<QSL>("arguments");
        QTest::addColumn<bool>("userEditsAfter");
        // "%F" stands for the path of the copied file and is filled in by the test. The file holds
        // "k=1", so this step turns it into "k=one".
        const QSL replace{QStringLiteral("%F"), QStringLiteral("1"), QStringLiteral("one")};
        const QSL append{QStringLiteral("%F"), QStringLiteral("more\n")};
        const QSL settings{QStringLiteral("path=%F"), QStringLiteral("method=set"), QStringLiteral("key=k"),
                           QStringLiteral("value=v")};
        // Two passes over three steps give six rows: each step once without and once with an edit
        // by the user afterwards.
        for (const bool edits : {false, true}) {
            const QString after = edits ? QStringLiteral(", the user's edit after it") : QString();
            QTest::newRow(qPrintable("Replace" + after)) << QStringLiteral("Replace") << replace << edits;
            QTest::newRow(qPrintable("AppendFile" + after)) << QStringLiteral("AppendFile") << append << edits;
            QTest::newRow(qPrintable("Settings" + after)) << QStringLiteral("Settings") << settings << edits;
        }
    }

    void copyDirectoryStoredUndoTakesAFileALaterStepRewrote()
    {
        QFETCH(QString, step);
        QFETCH(QSL, arguments);
        QFETCH(bool, userEditsAfter);

        QTemporaryDir dir;
        // The name of an entry ends at its first "=", so the file is called x and holds "k=1" with
        // a line break.
        QVERIFY(OperationCase::lay(dir.path(), {QStringLiteral("s/"), QStringLiteral("s/app/"),
                                                QStringLiteral("s/app/x=k=1\n"), QStringLiteral("t/"),
                                                QStringLiteral("t/app/")}));
        const QString file = dir.filePath(QStringLiteral("t/app/x"));
        Vantle::CopyDirectoryOperation copy;
        copy.setArguments({dir.filePath(QStringLiteral("s/app/")), dir.filePath(QStringLiteral("t/app/"))});
        QVERIFY2(copy.performOperation(), qPrintable(copy.errorString()));
        QVERIFY(QFileInfo::exists(file));
        std::unique_ptr<UpdateOperation> later(OperationCase::create(step));
        QVERIFY(later);
        // The replacement works inside the strings as well, which "path=%F" of the Settings row
        // needs.
        later->setArguments(arguments.replaceInStrings(QStringLiteral("%F"), file));
        later->backup();
        QVERIFY2(later->performOperation(), qPrintable(later->errorString()));
        // Makes sure the later step really changed the file. Otherwise the undo below would remove
        // an untouched copy and prove nothing.
        QVERIFY(OperationCase::readFile(file) != QByteArray("k=1\n"));
        // As the data file is written at the run's end.
        copy.settleStoredValues();
        QTemporaryDir stored;
        const QString xml = stored.filePath(QStringLiteral("copy.xml"));
        QVERIFY(OperationCase::writeFile(xml, copy.toXml().toString(1).toUtf8()));
        if (userEditsAfter) {
            // Comes after the record was settled, so it is a change the run did not make. The file
            // object is closed at the end of this block, which puts the line on disk before the
            // other process looks at the file.
            QFile edited(file);
            QVERIFY(edited.open(QIODevice::Append));
            QVERIFY(edited.write("user=line\n") > 0);
        }

        // Runs the undo in a separate process that gets the XML file and nothing else, so no
        // memory of the rewrite can help it.
        const OperationHelper::Result undone =
            OperationHelper::run({QStringLiteral("--xml"), xml, QStringLiteral("CopyDirectory"), QStringLiteral("undo")});
        // Leaving the user's file is no failure: the step has to report success in both cases, and
        // what differs is the file and the warning.
        QVERIFY2(undone.finished && undone.steps.size() == 1 && undone.steps.first().ok,
                 undone.errorOutput.constData());
        if (userEditsAfter) {
            QVERIFY(OperationCase::readFile(file).contains("user=line"));
            QVERIFY2(undone.errorOutput.contains(QStringLiteral("Not removing %1: ").arg(file).toUtf8()),
                     undone.errorOutput.constData());
        } else {
            QVERIFY2(!QFileInfo::exists(file), undone.errorOutput.constData());
        }
    }

    // The record is written by hand here, as a damaged or altered data file might have it: one
    // file below the target, one outside it, and a "created" folder above the target.
    void copyDirectoryUndoRefusesForeignPaths()
    {
        QTemporaryDir dir;
        QVERIFY(OperationCase::lay(dir.path(), {QStringLiteral("t/app/"), QStringLiteral("victim=1"),
                                                QStringLiteral("t/app/mine=1")}));
        Vantle::CopyDirectoryOperation operation;
        operation.setArguments({dir.filePath(QStringLiteral("s/app/")), dir.filePath(QStringLiteral("t/app/"))});
        operation.setValue(QStringLiteral("files"),
                           QSL{dir.filePath(QStringLiteral("t/app/mine")), dir.filePath(QStringLiteral("victim"))});
        operation.setValue(QStringLiteral("createddirs"), QSL{dir.filePath(QStringLiteral("t"))});
        std::unique_ptr<UpdateOperation> stored = fromStored(QStringLiteral("CopyDirectory"),
                                                             operation.toXml().toString(1));
        QVERIFY(!stored->undoOperation());
        QCOMPARE(stored->errorString(), QStringLiteral("Refusing to remove %1: it is not below the target folder %2.")
                                            .arg(dir.filePath(QStringLiteral("victim")),
                                                 dir.filePath(QStringLiteral("t/app"))));
        QVERIFY(QFile::exists(dir.filePath(QStringLiteral("victim"))));
        // The entries are handled in order: mine, below the target, was removed before victim
        // stopped the undo.
        QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("t/app/mine"))));

        // A folder outside the target's base stays even when it is empty.
        stored->setValue(QStringLiteral("files"), QSL());
        // Leaves t/ empty, so it is the rule about the target's base that keeps it and not its
        // content.
        QVERIFY(QDir().rmdir(dir.filePath(QStringLiteral("t/app"))));
        QVERIFY(stored->undoOperation());
        QVERIFY(QFileInfo(dir.filePath(QStringLiteral("t"))).isDir());
    }

    // The table moves a to b. A target in the way is set aside under a kept name if it is a file,
    // and stops the step if it is a folder with something in it.
    void simpleMoveFile_data()
    {
        OperationCase::addColumns();
        const QSL a{QStringLiteral("a=1")};
        const QSL ab{QStringLiteral("a=1"), QStringLiteral("b=2")};
        const QSL moveArgs{QStringLiteral("%D/a"), QStringLiteral("%D/b")};
        const QSL folderTarget{QStringLiteral("a=1"), QStringLiteral("b/"), QStringLiteral("b/c=1")};
        QTest::newRow("to a free name") << a << moveArgs << QVariantMap() << true << 0 << noError
                                        << QSL{QStringLiteral("b=1")} << nothing << noError << a << a;
        // The replaced target stays under its kept name as long as the step:
        // its undo puts it back, also from the stored operation (the
        // uninstallation's).
        QTest::newRow("onto an existing file") << ab << moveArgs << QVariantMap() << true << 0 << noError
                                               << QSL{QStringLiteral("b=1"), QStringLiteral("b.before-edit=2")}
                                               << nothing << noError << ab << ab;
        // The user put a file at the source's name since: the moved one
        // stays at the target's, and the undo says it moved nothing back.
        QTest::newRow("source's name taken since")
            << a << moveArgs << QVariantMap() << true << 0 << noError << QSL{QStringLiteral("b=1")}
            << QSL{QStringLiteral("a=again")}
            << QStringLiteral("Could not move '%D/b' back to '%D/a': Something else stands at '%D/a'.")
            << QSL{QStringLiteral("a=again"), QStringLiteral("b=1")}
            << QSL{QStringLiteral("!Could not move '%D/b' back to '%D/a': Something else stands at '%D/a'.")};
        QTest::newRow("empty target")
            << a << QSL{QStringLiteral("%D/a"), QString()} << QVariantMap() << false << 128
            << QStringLiteral("None of the arguments can be empty: source '%D/a', target ''.") << a << nothing
            << noError << a << a;
        // b is a folder with a file in it, which this step does not clear away, so both a and b/c
        // stay as they were.
        QTest::newRow("target not removable")
            << folderTarget << moveArgs << QVariantMap() << false << 128
            << QStringLiteral("Cannot move source '%D/a' to target '%D/b', because target exists and is not "
                              "removable.")
            << folderTarget << nothing << noError << folderTarget << folderTarget;
        // Refused before anything changes, so that no rollback renames the
        // untouched target to the source's name.
        QTest::newRow("missing source")
            << QSL{QStringLiteral("b=2")} << moveArgs << QVariantMap() << false << 1
            << QStringLiteral("Cannot move source '%D/a' to target '%D/b': The source file does not exist.")
            << QSL{QStringLiteral("b=2")} << nothing << noError << nothing << nothing;
        QTest::newRow("three arguments")
            << a << QSL{QStringLiteral("%D/a"), QStringLiteral("%D/b"), QStringLiteral("%D/c")} << QVariantMap()
            << false << 1
            << QStringLiteral("Invalid arguments in SimpleMoveFile: 3 arguments given, exactly 2 expected.") << a
            << nothing << noError << a << a;
    }
    void simpleMoveFile() { OperationCase::run(QStringLiteral("SimpleMoveFile")); }

    // Both directions report through the same signal and the same wording, with the two paths
    // exchanged for the undo.
    void simpleMoveFileReportsEachMove()
    {
        QTemporaryDir dir;
        const QString a = dir.filePath(QStringLiteral("a"));
        const QString b = dir.filePath(QStringLiteral("b"));
        QVERIFY(OperationCase::writeFile(a, "1"));
        Vantle::SimpleMoveFileOperation operation;
        // Connected before the first move, so that neither report is missed.
        QSignalSpy output(&operation, &Vantle::SimpleMoveFileOperation::outputTextChanged);
        operation.setArguments({a, b});
        QVERIFY(operation.performOperation());
        QVERIFY(operation.undoOperation());
        QCOMPARE(output.count(), 2);
        QCOMPARE(output.at(0).at(0).toString(), QStringLiteral("Move '%1' to '%2'.").arg(a, b));
        QCOMPARE(output.at(1).at(0).toString(), QStringLiteral("Move '%1' to '%2'.").arg(b, a));
    }

    // A folder made for a step's entries is marked as made: a step of
    // another installation that finds it where it puts its entries, after
    // the first had to leave it to them, takes it as made too and removes
    // it once empty. A copy at its name (which carries the attribute over)
    // is no folder the product made, and stays.
    void markedFolderIsTakenAsMade_data()
    {
        QTest::addColumn<bool>("copied");
        QTest::newRow("the folder made") << false;
        QTest::newRow("a copy at its name") << true;
    }

    void markedFolderIsTakenAsMade()
    {
        QFETCH(bool, copied);
        QTemporaryDir dir;
        const QString top = dir.filePath(QStringLiteral("share"));
        // None of the three folders share, icons and apps exists yet, so the call below has to
        // make them all.
        const QString folder = top + QStringLiteral("/icons/apps");
        XoUpdater::MkdirOperation first;
        QString why;
        // The operation passed in is where the made folders are recorded, and undoMadeFolders
        // later reads them from the same object.
        QVERIFY2(XoUpdater::makeFoldersFor(&first, folder, &why), qPrintable(why));
        QVERIFY(XoUpdater::isMarkedMadeFolder(folder));
        QVERIFY(XoUpdater::isMarkedMadeFolder(top));
        // The mark is on folders the call made. The temporary folder was there before and must not
        // carry it, or an undo could remove it.
        QVERIFY(!XoUpdater::isMarkedMadeFolder(dir.path()));
        if (copied) {
            const QString copy = top + QStringLiteral(".copy");
            // cp -a keeps the extended attributes, so the copy has the mark's data. After the
            // rename it also has the original's path, and the mark must still not count, because
            // it is another folder.
            QCOMPARE(QProcess::execute(QStringLiteral("cp"), {QStringLiteral("-a"), top, copy}), 0);
            QVERIFY(QDir(top).removeRecursively());
            QVERIFY(QFile::rename(copy, top));
            QVERIFY(!XoUpdater::isMarkedMadeFolder(top));
        }
        // The other installation's entry keeps it from the first's undo.
        const QString entry = folder + QStringLiteral("/icon.png");
        QVERIFY(OperationCase::writeFile(entry, "icon"));
        XoUpdater::MkdirOperation second;
        // The folders exist this time and nothing is made. Whether the second operation may remove
        // them later depends on whether it finds a valid mark.
        QVERIFY2(XoUpdater::makeFoldersFor(&second, folder, &why), qPrintable(why));
        // The first undo meets the entry and has to leave the folders, which passes the duty to
        // remove them on to the second.
        XoUpdater::undoMadeFolders(&first, folder);
        QVERIFY(QFileInfo::exists(entry));
        QVERIFY(QFile::remove(entry));
        XoUpdater::undoMadeFolders(&second, folder);
        // The expectation follows from the row: with the original folder, share/ is gone after the
        // second undo; with the copy in its place, it remains though it holds no files any more.
        QCOMPARE(QFileInfo::exists(top), copied);
    }
};

// Provides main with a QCoreApplication, so the tests run without a display. The moc file has to
// be included below because the class with Q_OBJECT is defined in a source file and not in a
// header.
QTEST_GUILESS_MAIN(tst_DirectoryOperations)
#include "tst_directoryoperations.moc"
