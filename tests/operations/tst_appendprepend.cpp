#include "operationcase.h"
#include "operationhelper.h"
#include "runsteps.h"
#include "warningcatcher.h"

#include "operations/appendfileoperation.h"
#include "operations/prependfileoperation.h"

#include <QtTest>

#include <csignal>
#include <functional>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using QSL = QStringList;
using XoUpdater::UpdateOperation;

namespace {

const QString noError;
const QSL nothing;
// No backup name fits beside a file of this name: its suffix makes it longer
// than a file name may be, so backing it up fails also for root.
const QString longName(250, QLatin1Char('n'));

// The user's file dotfiles/profile ("mine\n") in a folder of its own,
// reached through the link f.txt, and the step that added "product\n" to it
// through the link and succeeded, as the data file stores it.
struct LinkedStep
{
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("dotfiles"));
    const QString real = folder + QStringLiteral("/profile");
    const QString path = dir.filePath(QStringLiteral("f.txt"));
    QString xml;
};

// Lays out linked and runs the step name in it; beforeStored, when given,
// changes the step once it succeeded, before it is stored. A failed check
// fails the test (QTest::currentTestFailed()).
void storeLinkedStep(const QString &name, LinkedStep *linked,
                     const std::function<void(UpdateOperation *)> &beforeStored = {})
{
    QVERIFY(QDir(linked->dir.path()).mkdir(QStringLiteral("dotfiles")));
    QVERIFY(OperationCase::writeFile(linked->real, "mine\n"));
    QVERIFY(QFile::link(linked->real, linked->path));
    std::unique_ptr<UpdateOperation> operation(OperationCase::create(name));
    operation->setArguments({linked->path, QStringLiteral("product\n")});
    operation->backup();
    QVERIFY2(operation->performOperation(), qPrintable(operation->errorString()));
    if (beforeStored) {
        beforeStored(operation.get());
    }
    linked->xml = operation->toXml().toString(1);
    operation->dropRollbackData();
}

} // namespace

class tst_AppendPrepend : public QObject
{
    Q_OBJECT

private slots:
    void appendFile_data()
    {
        OperationCase::addColumns();
        const QSL a{QStringLiteral("f.txt=a")};
        const QSL folder{QStringLiteral("f/")};
        QTest::newRow("missing file") << nothing << QSL{QStringLiteral("%D/f.txt"), QStringLiteral("text")}
                                      << QVariantMap() << true << 0 << noError << QSL{QStringLiteral("f.txt=text")}
                                      << nothing << noError << nothing << nothing;
        // The backup is stored with the operation, so a later process
        // restores it as well.
        QTest::newRow("existing file")
            << a << QSL{QStringLiteral("%D/f.txt"), QStringLiteral("b")} << QVariantMap() << true << 0 << noError
            << QSL{QStringLiteral("f.txt=ab"), QStringLiteral("f.txt.before-edit=a")} << nothing << noError << a << a;
        // Nothing to open; the undo of the recorded failure must not carry
        // the folder off.
        QTest::newRow("folder in the way")
            << folder << QSL{QStringLiteral("%D/f"), QStringLiteral("x")} << QVariantMap() << false << 128
            << QStringLiteral("Could not open file '%D/f' for writing: Is a directory") << folder << nothing << noError
            << folder << folder;
        // The text went into the file the link points to: the undo puts that
        // file's content back and leaves the link a link.
        const QSL linked{QStringLiteral("real.txt=a"), QStringLiteral("f.txt->%D/real.txt")};
        QTest::newRow("link to a file")
            << linked << QSL{QStringLiteral("%D/f.txt"), QStringLiteral("b")} << QVariantMap() << true << 0 << noError
            << QSL{QStringLiteral("real.txt=ab"), QStringLiteral("f.txt->%D/real.txt"), QStringLiteral("f.txt.before-edit=a")}
            << nothing << noError << linked << linked;
        // Without a copy the undo would take the file for one the perform
        // created and delete it: the file stays as it is and is not undone.
        QTest::newRow("existing file that cannot be backed up")
            << QSL{longName + QStringLiteral("=a")} << QSL{QStringLiteral("%D/") + longName, QStringLiteral("b")}
            << QVariantMap() << false << 1 << QStringLiteral("Cannot backup file %D/%1: File name too long").arg(longName)
            << QSL{longName + QStringLiteral("=a")} << nothing << noError << nothing << nothing;
        QTest::newRow("one argument")
            << a << QSL{QStringLiteral("%D/f.txt")} << QVariantMap() << false << 1
            << QStringLiteral("Invalid arguments in AppendFile: 1 arguments given, exactly 2 expected.") << a
            << nothing << noError << a << a;
        // The undo rewrites the file whole through a passing name beside it:
        // the user's own draft that has the name a rewrite would pass
        // through stays as it is, beside the file and beside the one a link
        // leads to.
        const QSL drafted{QStringLiteral("f.txt=a"), QStringLiteral("f.txt.new=the user's draft")};
        QTest::newRow("the user's draft beside the file")
            << drafted << QSL{QStringLiteral("%D/f.txt"), QStringLiteral("b")} << QVariantMap() << true << 0
            << noError
            << QSL{QStringLiteral("f.txt=ab"), QStringLiteral("f.txt.before-edit=a"),
                   QStringLiteral("f.txt.new=the user's draft")}
            << nothing << noError << drafted << drafted;
        const QSL draftedTwice = drafted + QSL{QStringLiteral("f.txt.new.1=the user's other draft")};
        QTest::newRow("the user's drafts of two names beside the file")
            << draftedTwice << QSL{QStringLiteral("%D/f.txt"), QStringLiteral("b")} << QVariantMap() << true << 0
            << noError
            << QSL{QStringLiteral("f.txt=ab"), QStringLiteral("f.txt.before-edit=a"),
                   QStringLiteral("f.txt.new=the user's draft"), QStringLiteral("f.txt.new.1=the user's other draft")}
            << nothing << noError << draftedTwice << draftedTwice;
        const QSL linkedDraft{QStringLiteral("dotfiles/"), QStringLiteral("dotfiles/profile=a"),
                              QStringLiteral("dotfiles/profile.new=the user's draft"),
                              QStringLiteral("f.txt->%D/dotfiles/profile")};
        QTest::newRow("the user's draft beside the file a link leads to")
            << linkedDraft << QSL{QStringLiteral("%D/f.txt"), QStringLiteral("b")} << QVariantMap() << true << 0
            << noError
            << QSL{QStringLiteral("dotfiles/"), QStringLiteral("dotfiles/profile=ab"),
                   QStringLiteral("dotfiles/profile.new=the user's draft"), QStringLiteral("f.txt->%D/dotfiles/profile"),
                   QStringLiteral("f.txt.before-edit=a")}
            << nothing << noError << linkedDraft << linkedDraft;
    }
    void appendFile() { OperationCase::run(QStringLiteral("AppendFile")); }

    void prependFile_data()
    {
        OperationCase::addColumns();
        const QSL world{QStringLiteral("f.txt=world")};
        QTest::newRow("existing file")
            << world << QSL{QStringLiteral("%D/f.txt"), QStringLiteral("hello ")} << QVariantMap() << true << 0
            << noError << QSL{QStringLiteral("f.txt=hello world"), QStringLiteral("f.txt.before-edit=world")} << nothing
            << noError << world << world;
        QTest::newRow("missing file")
            << nothing << QSL{QStringLiteral("%D/f.txt"), QStringLiteral("x")} << QVariantMap() << false << 128
            << QStringLiteral("Could not open file %D/f.txt for reading: No such file or directory") << nothing
            << nothing << noError << nothing << nothing;
        QTest::newRow("existing file that cannot be backed up")
            << QSL{longName + QStringLiteral("=world")}
            << QSL{QStringLiteral("%D/") + longName, QStringLiteral("hello ")} << QVariantMap() << false << 1
            << QStringLiteral("Cannot backup file %D/%1: File name too long").arg(longName)
            << QSL{longName + QStringLiteral("=world")} << nothing << noError << nothing << nothing;
        QTest::newRow("one argument") << world << QSL{QStringLiteral("%D/f.txt")} << QVariantMap() << false << 1
                                      << QStringLiteral("Invalid arguments: 1 arguments given, 2 expected.") << world
                                      << nothing << noError << world << world;
        // The perform and the undo each rewrite the file whole through a
        // passing name beside it: the user's own draft of that name stays.
        const QSL drafted{QStringLiteral("f.txt=world"), QStringLiteral("f.txt.new=the user's draft")};
        QTest::newRow("the user's draft beside the file")
            << drafted << QSL{QStringLiteral("%D/f.txt"), QStringLiteral("hello ")} << QVariantMap() << true << 0
            << noError
            << QSL{QStringLiteral("f.txt=hello world"), QStringLiteral("f.txt.before-edit=world"),
                   QStringLiteral("f.txt.new=the user's draft")}
            << nothing << noError << drafted << drafted;
        const QSL linkedDraft{QStringLiteral("dotfiles/"), QStringLiteral("dotfiles/profile=world"),
                              QStringLiteral("dotfiles/profile.new=the user's draft"),
                              QStringLiteral("f.txt->%D/dotfiles/profile")};
        QTest::newRow("the user's draft beside the file a link leads to")
            << linkedDraft << QSL{QStringLiteral("%D/f.txt"), QStringLiteral("hello ")} << QVariantMap() << true
            << 0 << noError
            << QSL{QStringLiteral("dotfiles/"), QStringLiteral("dotfiles/profile=hello world"),
                   QStringLiteral("dotfiles/profile.new=the user's draft"), QStringLiteral("f.txt->%D/dotfiles/profile"),
                   QStringLiteral("f.txt.before-edit=world")}
            << nothing << noError << linkedDraft << linkedDraft;
    }
    void prependFile() { OperationCase::run(QStringLiteral("PrependFile")); }

    void prependKeepsTheOldBytes()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("binary"));
        const QByteArray old("\x00\xff\x01\r\n\xc3", 6);
        QVERIFY(OperationCase::writeFile(path, old));
        XoUpdater::PrependFileOperation operation;
        operation.setArguments({path, QStringLiteral("head ")});
        operation.backup();
        QVERIFY2(operation.performOperation(), qPrintable(operation.errorString()));
        QCOMPARE(OperationCase::readFile(path), QByteArray("head ") + old);
        QVERIFY(operation.undoOperation());
        QCOMPARE(OperationCase::readFile(path), old);
    }

    // The file size limit makes every write past it fail, also for root.
    void failedWriteFails_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("afterPerform");
        // The append may have written part of its text; the undo takes it back.
        QTest::newRow("AppendFile") << QStringLiteral("AppendFile") << QByteArray();
        // A new file that is cut short never replaces the old one.
        QTest::newRow("PrependFile") << QStringLiteral("PrependFile") << QByteArray(1000, 'o');
    }
    void failedWriteFails()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, afterPerform);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("f.txt"));
        const QByteArray old(1000, 'o');
        QVERIFY(OperationCase::writeFile(path, old));
        std::unique_ptr<UpdateOperation> operation(OperationCase::create(name));
        operation->setArguments({path, QString(1000, QLatin1Char('n'))});
        operation->backup();

        struct rlimit saved;
        QCOMPARE(::getrlimit(RLIMIT_FSIZE, &saved), 0);
        const auto previousHandler = ::signal(SIGXFSZ, SIG_IGN);
        struct rlimit limited = saved;
        limited.rlim_cur = 1500;
        QCOMPARE(::setrlimit(RLIMIT_FSIZE, &limited), 0);
        const bool performed = operation->performOperation();
        ::setrlimit(RLIMIT_FSIZE, &saved);
        ::signal(SIGXFSZ, previousHandler);

        QVERIFY(!performed);
        QCOMPARE(operation->error(), 128);
        QVERIFY2(operation->errorString().startsWith(QStringLiteral("Could not write to file %1: ").arg(path)),
                 qPrintable(operation->errorString()));
        QVERIFY2(operation->errorString().size() > QStringLiteral("Could not write to file %1: ").arg(path).size(),
                 qPrintable(operation->errorString()));
        if (!afterPerform.isEmpty()) {
            QCOMPARE(OperationCase::readFile(path), afterPerform);
        }
        QVERIFY2(operation->undoOperation(), qPrintable(operation->errorString()));
        QCOMPARE(OperationCase::readFile(path), old);
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("f.txt")});
    }

    void fileWithOtherNamesIsRefused_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("throughLink");
        QTest::newRow("AppendFile") << QStringLiteral("AppendFile") << false;
        QTest::newRow("AppendFile through a link") << QStringLiteral("AppendFile") << true;
        QTest::newRow("PrependFile") << QStringLiteral("PrependFile") << false;
    }

    // The user's file has a second name (a hard link, as dotfiles kept in a
    // folder of their own): the undo could take the text out only by
    // writing the file anew under one name, so the step refuses the file
    // at once, and the file, both names of it, and the folder stay as they
    // were, with no copy left after the rollback's undo.
    void fileWithOtherNamesIsRefused()
    {
        QFETCH(QString, name);
        QFETCH(bool, throughLink);
        QTemporaryDir dir;
        const QString other = dir.filePath(QStringLiteral("dotfiles-profile"));
        const QString path = dir.filePath(QStringLiteral("profile"));
        QVERIFY(OperationCase::writeFile(other, "the user's\n"));
        QCOMPARE(::link(QFile::encodeName(other).constData(), QFile::encodeName(path).constData()), 0);
        QString named = path;
        if (throughLink) {
            named = dir.filePath(QStringLiteral("link"));
            QVERIFY(QFile::link(path, named));
        }
        const QStringList before = OperationCase::tree(dir.path());
        std::unique_ptr<UpdateOperation> operation(OperationCase::create(name));
        operation->setArguments({named, QStringLiteral("export PRODUCT=1\n")});
        operation->backup();
        QVERIFY(!operation->performOperation());
        QVERIFY2(operation->errorString().startsWith(QStringLiteral("Could not write to file %1: ").arg(named)),
                 qPrintable(operation->errorString()));
        QVERIFY2(operation->undoOperation(), qPrintable(operation->errorString()));
        QCOMPARE(OperationCase::tree(dir.path()), before);
        struct stat status;
        QCOMPARE(::lstat(QFile::encodeName(path).constData(), &status), 0);
        QCOMPARE(int(status.st_nlink), 2);
    }

    // The copy from before the edit is there for the run alone: the undo
    // takes the text out of the file without it, and leaves no copy.
    void undoNeedsNoCopy_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("edited");
        QTest::newRow("AppendFile") << QStringLiteral("AppendFile") << QByteArray("ab");
        QTest::newRow("PrependFile") << QStringLiteral("PrependFile") << QByteArray("ba");
    }
    void undoNeedsNoCopy()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, edited);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("f.txt"));
        QVERIFY(OperationCase::writeFile(path, "a"));
        std::unique_ptr<UpdateOperation> operation(OperationCase::create(name));
        operation->setArguments({path, QStringLiteral("b")});
        operation->backup();
        QVERIFY(operation->performOperation());
        QCOMPARE(OperationCase::readFile(path), edited);
        QVERIFY(QFile::remove(operation->value(QStringLiteral("backupOfFile")).toString()));

        QVERIFY2(operation->undoOperation(), qPrintable(operation->errorString()));
        QCOMPARE(OperationCase::readFile(path), QByteArray("a"));
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("f.txt")});
    }

    // A stored value naming a file that does not lie beside the edited one
    // is neither used nor touched.
    void undoLeavesAForeignBackup()
    {
        QTemporaryDir dir;
        QTemporaryDir elsewhere;
        const QString path = dir.filePath(QStringLiteral("f.txt"));
        const QString foreign = elsewhere.filePath(QStringLiteral("f.txt.abcdef"));
        QVERIFY(OperationCase::writeFile(path, "mine"));
        QVERIFY(OperationCase::writeFile(foreign, "theirs"));
        XoUpdater::AppendFileOperation operation;
        operation.setArguments({path, QStringLiteral("x")});
        operation.setValue(QStringLiteral("backupOfFile"), foreign);
        std::unique_ptr<UpdateOperation> stored(OperationCase::create(QStringLiteral("AppendFile")));
        QVERIFY(stored->fromXml(operation.toXml().toString(1)));
        QVERIFY2(stored->undoOperation(), qPrintable(stored->errorString()));
        QCOMPARE(OperationCase::readFile(path), QByteArray("mine"));
        QCOMPARE(OperationCase::readFile(foreign), QByteArray("theirs"));
    }

    // What the user writes into the file after the step stays when the
    // step is undone, in the run (a rollback) and later from the stored
    // operation (an uninstallation, after the run's success dropped the
    // copy); only the step's own text goes.
    void usersLinesSurviveTheUndo_data()
    {
        QTest::addColumn<QString>("name");
        // The file before the step; null: there was none.
        QTest::addColumn<QByteArray>("before");
        // What the user makes of the file after the step: %s is what it holds.
        QTest::addColumn<QByteArray>("edit");
        QTest::addColumn<QByteArray>("undone");

        const QByteArray none;
        const QByteArray mine("mine\n");
        for (const bool stored : {false, true}) {
            const char *how = stored ? "stored" : "in the run";
            QTest::addRow("AppendFile, a line added at the end, %s", how)
                << QStringLiteral("AppendFile") << mine << QByteArray("%slater\n") << QByteArray("mine\nlater\n");
            QTest::addRow("AppendFile, a line added at the start, %s", how)
                << QStringLiteral("AppendFile") << mine << QByteArray("first\n%s") << QByteArray("first\nmine\n");
            QTest::addRow("AppendFile to a new file, a line added, %s", how)
                << QStringLiteral("AppendFile") << none << QByteArray("%slater\n") << QByteArray("later\n");
            QTest::addRow("AppendFile to a new file, a line put before, %s", how)
                << QStringLiteral("AppendFile") << none << QByteArray("first\n%s") << QByteArray("first\n");
            QTest::addRow("AppendFile, its line taken out by the user, %s", how)
                << QStringLiteral("AppendFile") << mine << QByteArray("mine\nedited\n")
                << QByteArray("mine\nedited\n");
            QTest::addRow("PrependFile, a line added at the end, %s", how)
                << QStringLiteral("PrependFile") << mine << QByteArray("%slater\n") << QByteArray("mine\nlater\n");
            QTest::addRow("PrependFile, a line added at the start, %s", how)
                << QStringLiteral("PrependFile") << mine << QByteArray("first\n%s") << QByteArray("first\nmine\n");
        }
    }
    void usersLinesSurviveTheUndo()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, before);
        QFETCH(QByteArray, edit);
        QFETCH(QByteArray, undone);
        const bool stored = QByteArray(QTest::currentDataTag()).endsWith("stored");
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("f.txt"));
        if (!before.isNull()) {
            QVERIFY(OperationCase::writeFile(path, before));
        }
        std::unique_ptr<UpdateOperation> operation(OperationCase::create(name));
        operation->setArguments({path, QStringLiteral("product\n")});
        operation->backup();
        QVERIFY2(operation->performOperation(), qPrintable(operation->errorString()));
        if (stored) {
            // As the core keeps it: stored, then the run's success.
            const QString xml = operation->toXml().toString(1);
            operation->dropRollbackData();
            operation.reset(OperationCase::create(name));
            QVERIFY(operation->fromXml(xml));
        }
        QByteArray edited = edit;
        edited.replace("%s", OperationCase::readFile(path));
        QVERIFY(OperationCase::writeFile(path, edited));

        QVERIFY2(operation->undoOperation(), qPrintable(operation->errorString()));
        QCOMPARE(OperationCase::readFile(path), undone);
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("f.txt")});
    }

    // Two installations add their lines to one file of the user's, who adds
    // a line after both: undone in either order, the file holds the user's
    // lines and none of the installations'.
    void twoStepsOnOneFile_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<QString>("firstText");
        QTest::addColumn<QString>("secondText");
        QTest::addColumn<bool>("firstUndoneFirst");
        QTest::addColumn<QByteArray>("undone");
        // The name is a link to the user's file elsewhere (dotfiles).
        QTest::addColumn<bool>("linked");

        const QString one = QStringLiteral("export PATH=/opt/one/bin:$PATH\n");
        const QString two = QStringLiteral("export PATH=/opt/two/bin:$PATH\n");
        const QString same = QStringLiteral("export EDITOR=vi\n");
        for (const bool firstUndoneFirst : {true, false}) {
            const char *order = firstUndoneFirst ? "first undone first" : "second undone first";
            QTest::addRow("AppendFile to a new file, %s", order) << QStringLiteral("AppendFile") << QByteArray()
                                                                 << one << two << firstUndoneFirst
                                                                 << QByteArray("later\n") << false;
            QTest::addRow("AppendFile to the user's file, %s", order)
                << QStringLiteral("AppendFile") << QByteArray("mine\n") << one << two << firstUndoneFirst
                << QByteArray("mine\nlater\n") << false;
            QTest::addRow("AppendFile, the same line twice, %s", order)
                << QStringLiteral("AppendFile") << QByteArray("mine\n") << same << same << firstUndoneFirst
                << QByteArray("mine\nlater\n") << false;
            QTest::addRow("PrependFile to the user's file, %s", order)
                << QStringLiteral("PrependFile") << QByteArray("mine\n") << one << two << firstUndoneFirst
                << QByteArray("mine\nlater\n") << false;
            QTest::addRow("PrependFile, the same line twice, %s", order)
                << QStringLiteral("PrependFile") << QByteArray("mine\n") << same << same << firstUndoneFirst
                << QByteArray("mine\nlater\n") << false;
            // The first undo rewrites the file the link leads to (a new
            // file at its place): the second takes its text out of that.
            QTest::addRow("AppendFile to a linked file of the user's, %s", order)
                << QStringLiteral("AppendFile") << QByteArray("mine\n") << one << two << firstUndoneFirst
                << QByteArray("mine\nlater\n") << true;
            QTest::addRow("PrependFile to a linked file of the user's, %s", order)
                << QStringLiteral("PrependFile") << QByteArray("mine\n") << one << two << firstUndoneFirst
                << QByteArray("mine\nlater\n") << true;
        }
    }
    void twoStepsOnOneFile()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, before);
        QFETCH(QString, firstText);
        QFETCH(QString, secondText);
        QFETCH(bool, firstUndoneFirst);
        QFETCH(QByteArray, undone);
        QFETCH(bool, linked);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("f.txt"));
        const QString real = linked ? dir.filePath(QStringLiteral("dotfiles/profile")) : path;
        if (linked) {
            QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("dotfiles")));
            QVERIFY(QFile::link(real, path));
        }
        if (!before.isNull()) {
            QVERIFY(OperationCase::writeFile(real, before));
        }
        // Each installation's run, which stores the step and succeeds.
        QStringList stored;
        for (const QString &text : {firstText, secondText}) {
            std::unique_ptr<UpdateOperation> operation(OperationCase::create(name));
            operation->setArguments({path, text});
            operation->backup();
            QVERIFY2(operation->performOperation(), qPrintable(operation->errorString()));
            stored.append(operation->toXml().toString(1));
            operation->dropRollbackData();
        }
        QVERIFY(OperationCase::writeFile(path, OperationCase::readFile(path) + "later\n"));

        for (const QString &xml : firstUndoneFirst ? stored : QStringList{stored.last(), stored.first()}) {
            std::unique_ptr<UpdateOperation> operation(OperationCase::create(name));
            QVERIFY(operation->fromXml(xml));
            QVERIFY2(operation->undoOperation(), qPrintable(operation->errorString()));
        }
        QCOMPARE(OperationCase::readFile(real), undone);
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("f.txt")});
        if (linked) {
            QCOMPARE(QFileInfo(path).symLinkTarget(), real);
            QCOMPARE(QDir(dir.filePath(QStringLiteral("dotfiles"))).entryList(QDir::AllEntries | QDir::Hidden |
                                                                               QDir::NoDotAndDotDot),
                     QStringList{QStringLiteral("profile")});
        }
    }

    // A stored step whose name is a link, after the file it led to was
    // written anew at its place (an editor's save): its text comes out of
    // that file while it is the user's own, reached through folders no one
    // else may change; a link that leads elsewhere now, or a file that
    // someone else could have put there, is refused and left as it is.
    void linkedFileRewrittenSince_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("change");
        // The reason the undo gives after the operation's own words; none:
        // it succeeds.
        QTest::addColumn<QString>("undoError");
        for (const QString &name : {QStringLiteral("AppendFile"), QStringLiteral("PrependFile")}) {
            QTest::addRow("%s, the file saved anew", qPrintable(name)) << name << QString() << QString();
            QTest::addRow("%s, the link led elsewhere", qPrintable(name))
                << name << QStringLiteral("elsewhere")
                << QStringLiteral("%D/f.txt is a link to a file this step did not edit.");
            QTest::addRow("%s, a folder others may write on the way", qPrintable(name))
                << name << QStringLiteral("open folder")
                << QStringLiteral("Others may write the folder %D/dotfiles.");
            if (::geteuid() == 0) {
                QTest::addRow("%s, the file another user's", qPrintable(name))
                    << name << QStringLiteral("other owner")
                    << QStringLiteral("%D/dotfiles/profile is not a folder or file of this user's own.");
            }
        }
    }
    void linkedFileRewrittenSince()
    {
        QFETCH(QString, name);
        QFETCH(QString, change);
        QFETCH(QString, undoError);
        LinkedStep linked;
        storeLinkedStep(name, &linked);
        if (QTest::currentTestFailed()) {
            return;
        }
        const QString &folder = linked.folder;
        const QString &real = linked.real;
        const QString &path = linked.path;
        const QByteArray edited = OperationCase::readFile(real) + "later\n";
        // Saved as an editor saves: a new file renamed over the old one.
        const auto saveAnew = [&edited](const QString &file) {
            return OperationCase::writeFile(file + QStringLiteral(".saving"), edited)
                   && ::rename(QFile::encodeName(file + QStringLiteral(".saving")).constData(),
                               QFile::encodeName(file).constData()) == 0;
        };
        const QString other = folder + QStringLiteral("/other");
        if (change == QLatin1String("elsewhere")) {
            // Made while the file the step edited is still there: it cannot
            // take that file's number.
            QVERIFY(saveAnew(other));
            QVERIFY(QFile::remove(path));
            QVERIFY(QFile::link(other, path));
        }
        QVERIFY(saveAnew(real));
        if (change == QLatin1String("open folder")) {
            QVERIFY(QFile::setPermissions(folder, QFileDevice::Permissions(0x7777)));
        } else if (change == QLatin1String("other owner")) {
            QCOMPARE(::chown(QFile::encodeName(real).constData(), 65534, 65534), 0);
        }

        std::unique_ptr<UpdateOperation> stored(OperationCase::create(name));
        QVERIFY(stored->fromXml(linked.xml));
        const bool undone = stored->undoOperation();
        if (undoError.isEmpty()) {
            QVERIFY2(undone, qPrintable(stored->errorString()));
            QCOMPARE(OperationCase::readFile(real), QByteArray("mine\nlater\n"));
        } else {
            QVERIFY(!undone);
            const QString reason = OperationCase::expand(undoError, linked.dir.path());
            QVERIFY2(stored->errorString().endsWith(QStringLiteral(": ") + reason), qPrintable(stored->errorString()));
            QCOMPARE(OperationCase::readFile(change == QLatin1String("elsewhere") ? other : real), edited);
        }
        QCOMPARE(QFileInfo(path).isSymLink(), true);
    }

    // A stored step whose name is a link to the file it edited, which is
    // still that very file, in a folder others may write: its text comes
    // out of it, whether the step names the file as this build stores it
    // or as "device:inode", as the data files of earlier builds do. Another
    // file at that place is refused.
    void linkedFileStoredByItsNumbers_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("earlierForm");
        QTest::addColumn<bool>("savedAnew");
        for (const QString &name : {QStringLiteral("AppendFile"), QStringLiteral("PrependFile")}) {
            for (const bool earlierForm : {false, true}) {
                for (const bool savedAnew : {false, true}) {
                    QTest::addRow("%s, %s, %s", qPrintable(name), earlierForm ? "device:inode" : "this build's",
                                  savedAnew ? "saved anew" : "the same file")
                        << name << earlierForm << savedAnew;
                }
            }
        }
    }
    void linkedFileStoredByItsNumbers()
    {
        QFETCH(QString, name);
        QFETCH(bool, earlierForm);
        QFETCH(bool, savedAnew);
        LinkedStep linked;
        const QString &folder = linked.folder;
        const QString &real = linked.real;
        storeLinkedStep(name, &linked, [earlierForm, &real](UpdateOperation *operation) {
            if (earlierForm) {
                struct stat status;
                QCOMPARE(::stat(QFile::encodeName(real).constData(), &status), 0);
                operation->setValue(QStringLiteral("editedFile"),
                                    QStringLiteral("%1:%2").arg(quint64(status.st_dev)).arg(quint64(status.st_ino)));
            }
        });
        if (QTest::currentTestFailed()) {
            return;
        }
        const QByteArray edited = OperationCase::readFile(real);
        if (savedAnew) {
            QVERIFY(OperationCase::writeFile(real + QStringLiteral(".saving"), edited));
            QCOMPARE(::rename(QFile::encodeName(real + QStringLiteral(".saving")).constData(),
                              QFile::encodeName(real).constData()),
                     0);
        }
        QVERIFY(QFile::setPermissions(folder, QFileDevice::Permissions(0x7777)));

        std::unique_ptr<UpdateOperation> stored(OperationCase::create(name));
        QVERIFY(stored->fromXml(linked.xml));
        const bool undone = stored->undoOperation();
        if (savedAnew) {
            QVERIFY(!undone);
            QVERIFY2(stored->errorString().endsWith(QStringLiteral(": Others may write the folder %1.").arg(folder)),
                     qPrintable(stored->errorString()));
            QCOMPARE(OperationCase::readFile(real), edited);
        } else {
            QVERIFY2(undone, qPrintable(stored->errorString()));
            QCOMPARE(OperationCase::readFile(real), QByteArray("mine\n"));
        }
        QVERIFY(QFileInfo(linked.path).isSymLink());
    }

    // Two runs edit one file, each with its copy from before its edit,
    // which its success drops. The stored step of the first run, dropped or
    // undone in the second (an add, an update), says nothing of the name
    // its copy once had, which holds the second run's copy now: no warning
    // names a copy that is gone by the run's end, nor calls it changed.
    void earlierRunsCopyNameTakenSince_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("undoFirst");
        for (const QString &name : {QStringLiteral("AppendFile"), QStringLiteral("PrependFile")}) {
            QTest::addRow("%s, the first dropped again", qPrintable(name)) << name << false;
            QTest::addRow("%s, the first undone", qPrintable(name)) << name << true;
        }
    }
    void earlierRunsCopyNameTakenSince()
    {
        QFETCH(QString, name);
        QFETCH(bool, undoFirst);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("f.txt"));
        QVERIFY(OperationCase::writeFile(path, "mine\n"));
        QString firstXml;
        {
            std::unique_ptr<UpdateOperation> first(OperationCase::create(name));
            first->setArguments({path, QStringLiteral("one\n")});
            first->backup();
            QVERIFY2(first->performOperation(), qPrintable(first->errorString()));
            firstXml = first->toXml().toString(1);
            first->dropRollbackData();
        }
        QVERIFY(!QFileInfo::exists(path + QStringLiteral(".before-edit")));

        // The second run: the first's step read back from the data file,
        // the second's performed.
        std::unique_ptr<UpdateOperation> first(OperationCase::create(name));
        QVERIFY(first->fromXml(firstXml));
        std::unique_ptr<UpdateOperation> second(OperationCase::create(name));
        second->setArguments({path, QStringLiteral("two\n")});
        second->backup();
        QVERIFY2(second->performOperation(), qPrintable(second->errorString()));
        QVERIFY(QFileInfo::exists(path + QStringLiteral(".before-edit")));
        QStringList warnings;
        {
            // Kept, and printed nowhere.
            const WarningCatcher catcher(&warnings, true);
            if (undoFirst) {
                QVERIFY2(first->undoOperation(), qPrintable(first->errorString()));
            }
            // The run's success: every step's drop, the stored ones first.
            first->dropRollbackData();
            second->dropRollbackData();
        }
        QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join(QLatin1Char('\n'))));
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("f.txt")});
    }

    // A new file that holds nothing but the step's text goes with the undo,
    // and one another step added its text to goes with the last undo; one
    // that still holds another's text stays.
    void createdFileGoesWhenEmpty()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("f.txt"));
        RunSteps run;
        XoUpdater::AppendFileOperation first;
        run.add(&first);
        first.setArguments({path, QStringLiteral("one\n")});
        first.backup();
        QVERIFY(first.performOperation());
        XoUpdater::AppendFileOperation second;
        run.add(&second);
        second.setArguments({path, QStringLiteral("two\n")});
        second.backup();
        QVERIFY(second.performOperation());
        second.dropRollbackData();
        // The first is undone while the second's line stands: the file stays.
        QVERIFY2(first.undoOperation(), qPrintable(first.errorString()));
        QCOMPARE(OperationCase::readFile(path), QByteArray("two\n"));
        // The second found the file the first made: emptied, it goes.
        QVERIFY2(second.undoOperation(), qPrintable(second.errorString()));
        QVERIFY(!QFileInfo::exists(path));

        XoUpdater::AppendFileOperation only;
        only.setArguments({dir.filePath(QStringLiteral("g.txt")), QStringLiteral("one\n")});
        only.backup();
        QVERIFY(only.performOperation());
        QVERIFY2(only.undoOperation(), qPrintable(only.errorString()));
        QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("g.txt"))));
    }

    // A file one AppendFile made and a later step (an AppendFile or a
    // PrependFile, of the same run or of one after it, which read the first
    // back from its stored form) added its text to is the product's for
    // both: undone in either order, it goes once it is empty. A file of the
    // user's that was empty before the step stays, empty.
    void fileMadeAndEmptiedGoes_data()
    {
        QTest::addColumn<QString>("second");
        // The first step ran in another process, read back in this one.
        QTest::addColumn<bool>("firstElsewhere");
        QTest::addColumn<bool>("firstUndoneFirst");
        for (const QString &second : {QStringLiteral("AppendFile"), QStringLiteral("PrependFile")}) {
            for (const bool elsewhere : {false, true}) {
                for (const bool firstUndoneFirst : {true, false}) {
                    QTest::addRow("%s after it, %s, %s", qPrintable(second),
                                  elsewhere ? "the first read back" : "one run",
                                  firstUndoneFirst ? "first undone first" : "second undone first")
                        << second << elsewhere << firstUndoneFirst;
                }
            }
        }
    }
    void fileMadeAndEmptiedGoes()
    {
        QFETCH(QString, second);
        QFETCH(bool, firstElsewhere);
        QFETCH(bool, firstUndoneFirst);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("f.txt"));
        // The second step's run.
        RunSteps run;
        QString firstXml;
        if (firstElsewhere) {
            const OperationHelper::Result made = OperationHelper::run(
                {QStringLiteral("AppendFile"), QStringLiteral("backup,perform"), path, QStringLiteral("one\n")});
            QVERIFY2(made.finished && made.steps.size() == 2 && made.steps.last().ok, made.errorOutput.constData());
            firstXml = made.xml;
        } else {
            XoUpdater::AppendFileOperation first;
            run.add(&first);
            first.setArguments({path, QStringLiteral("one\n")});
            first.backup();
            QVERIFY2(first.performOperation(), qPrintable(first.errorString()));
            run.drop(&first);
            firstXml = first.toXml().toString(1);
        }
        // The second step's run: the first's step read back from the data
        // file (or performed in it), the second's performed and stored.
        std::unique_ptr<UpdateOperation> first(OperationCase::create(QStringLiteral("AppendFile")));
        QVERIFY(first->fromXml(firstXml));
        run.add(first.get());
        QString secondXml;
        {
            std::unique_ptr<UpdateOperation> operation(OperationCase::create(second));
            run.add(operation.get());
            operation->setArguments({path, QStringLiteral("two\n")});
            operation->backup();
            QVERIFY2(operation->performOperation(), qPrintable(operation->errorString()));
            run.drop(operation.get());
            secondXml = operation->toXml().toString(1);
            operation->dropRollbackData();
        }
        run.drop(first.get());
        std::unique_ptr<UpdateOperation> stored(OperationCase::create(second));
        QVERIFY(stored->fromXml(secondXml));
        for (UpdateOperation *operation : firstUndoneFirst ? QVector<UpdateOperation *>{first.get(), stored.get()}
                                                           : QVector<UpdateOperation *>{stored.get(), first.get()}) {
            QVERIFY2(operation->undoOperation(), qPrintable(operation->errorString()));
        }
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());

        // The user's own empty file, which a step added its text to.
        QVERIFY(OperationCase::writeFile(path, QByteArray()));
        std::unique_ptr<UpdateOperation> onUsers(OperationCase::create(second));
        onUsers->setArguments({path, QStringLiteral("two\n")});
        onUsers->backup();
        QVERIFY2(onUsers->performOperation(), qPrintable(onUsers->errorString()));
        onUsers->dropRollbackData();
        QVERIFY2(onUsers->undoOperation(), qPrintable(onUsers->errorString()));
        QVERIFY(QFileInfo(path).isFile());
        QCOMPARE(OperationCase::readFile(path), QByteArray());
    }

    // What the steps of one run made is no knowledge of another run's, in
    // one process as in two: the user's own empty file at the place of a
    // file a step of another installation made (still installed there, or
    // read back from its data file, and the file since removed; or undone
    // after the user removed it) stays with the undo of the step that
    // added its text to it.
    void otherRunsFileIsNoneOfThisRuns_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("maker");
        for (const QString &name : {QStringLiteral("AppendFile"), QStringLiteral("PrependFile")}) {
            for (const QString &maker : {QStringLiteral("installed"), QStringLiteral("read back"),
                                         QStringLiteral("undone")}) {
                QTest::addRow("%s, the other run's step %s", qPrintable(name), qPrintable(maker)) << name << maker;
            }
        }
    }
    void otherRunsFileIsNoneOfThisRuns()
    {
        QFETCH(QString, name);
        QFETCH(QString, maker);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("f.txt"));
        RunSteps other;
        std::unique_ptr<UpdateOperation> made(OperationCase::create(QStringLiteral("AppendFile")));
        other.add(made.get());
        made->setArguments({path, QStringLiteral("one\n")});
        made->backup();
        QVERIFY2(made->performOperation(), qPrintable(made->errorString()));
        made->dropRollbackData();
        if (maker == QLatin1String("read back")) {
            const QString xml = made->toXml().toString(1);
            other.drop(made.get());
            made.reset(OperationCase::create(QStringLiteral("AppendFile")));
            QVERIFY(made->fromXml(xml));
            other.add(made.get());
        }
        // Removed by the user, or by the other installation's removal in a
        // process of its own.
        QVERIFY(QFile::remove(path));
        if (maker == QLatin1String("undone")) {
            QVERIFY2(made->undoOperation(), qPrintable(made->errorString()));
            other.drop(made.get());
        }
        QVERIFY(OperationCase::writeFile(path, QByteArray()));

        RunSteps run;
        std::unique_ptr<UpdateOperation> step(OperationCase::create(name));
        run.add(step.get());
        step->setArguments({path, QStringLiteral("two\n")});
        step->backup();
        QVERIFY2(step->performOperation(), qPrintable(step->errorString()));
        step->dropRollbackData();
        QVERIFY2(step->undoOperation(), qPrintable(step->errorString()));
        QVERIFY(QFileInfo(path).isFile());
        QCOMPARE(OperationCase::readFile(path), QByteArray());
    }

    // An operation stored by an earlier build names the copy and not the
    // bytes it added: its text is taken out as it was written.
    void earlierStoredFormTakesOutItsText()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("f.txt"));
        const QString copy = path + QStringLiteral(".before-edit");
        QVERIFY(OperationCase::writeFile(path, "mine\nproduct\nlater\n"));
        QVERIFY(OperationCase::writeFile(copy, "mine\n"));
        const QString xml = QStringLiteral("<operation><arguments><argument>%1</argument><argument>product\n"
                                           "</argument></arguments><values><value name=\"backupOfFile\" "
                                           "type=\"QString\">%2</value></values></operation>")
                                .arg(path, copy);
        std::unique_ptr<UpdateOperation> operation(OperationCase::create(QStringLiteral("AppendFile")));
        QVERIFY(operation->fromXml(xml));
        QVERIFY2(operation->undoOperation(), qPrintable(operation->errorString()));
        QCOMPARE(OperationCase::readFile(path), QByteArray("mine\nlater\n"));
    }
};

QTEST_GUILESS_MAIN(tst_AppendPrepend)
#include "tst_appendprepend.moc"
