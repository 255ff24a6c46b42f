#include "initoperations.h"
#include "operationcase.h"

#include "operations/copyoperation.h"
#include "operations/keptasidejournal.h"
#include "operations/operationpaths.h"
#include "operations/stepentries.h"

#include "../support/smalldisk.h"

#include <QDomDocument>
#include <QScopeGuard>
#include <QtTest>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>

using QSL = QStringList;

namespace {

const QString noError;
const QSL nothing;
// No backup name fits beside a file of this name: its suffix makes it longer
// than a file name may be, so backing it up fails also for root.
const QString longName(250, QLatin1Char('n'));

// The step performed as a run performs it, its rollback data dropped as a
// run that succeeded drops it, and its stored form as the maintenance tool
// stores it; empty, with the step's error in *error, when it fails.
QString performedAndStored(const QString &name, const QSL &arguments, QString *error,
                           const QString &component = QString())
{
    std::unique_ptr<XoUpdater::UpdateOperation> operation(OperationCase::create(name));
    operation->setArguments(arguments);
    if (!component.isNull()) {
        operation->setValue(QStringLiteral("component"), component);
    }
    operation->backup();
    if (!operation->performOperation()) {
        *error = operation->errorString();
        return QString();
    }
    operation->dropRollbackData();
    return operation->toXmlText();
}

} // namespace

class tst_FileOperations : public QObject
{
    Q_OBJECT

private slots:
    // The operations that are not the updater's own come from the
    // installer's table.
    void initTestCase() { InitOperations::initKeepingTestHandler(); }

    void copy_data()
    {
        OperationCase::addColumns();
        const QSL source{QStringLiteral("src.txt=source")};
        const QSL sourceAndOld{QStringLiteral("src.txt=source"), QStringLiteral("dst.txt=old")};
        const QSL sourceAndFolder{QStringLiteral("src.txt=source"), QStringLiteral("folder/")};
        const QSL sourceAndOldInFolder{QStringLiteral("src.txt=source"), QStringLiteral("folder/"),
                                       QStringLiteral("folder/src.txt=old")};
        const QSL copyArgs{QStringLiteral("%D/src.txt"), QStringLiteral("%D/dst.txt")};

        QTest::newRow("onto a free path") << source << copyArgs << QVariantMap() << true << 0 << noError
                                          << QSL{QStringLiteral("src.txt=source"), QStringLiteral("dst.txt=source")}
                                          << nothing << noError << source << source;
        // The replaced file stays under its kept name as long as the step,
        // and the stored operation names it: the uninstallation's undo puts
        // it back as the rollback's does.
        QTest::newRow("onto an existing file")
            << sourceAndOld << copyArgs << QVariantMap() << true << 0 << noError
            << QSL{QStringLiteral("src.txt=source"), QStringLiteral("dst.txt=source"),
                   QStringLiteral("dst.txt.before-edit=old")}
            << nothing << noError << sourceAndOld << sourceAndOld;
        // The user wrote to the copy after the step: it is theirs now and
        // stays, and what the copy had replaced stays beside it, named, for
        // the rollback and the uninstallation alike.
        QTest::newRow("onto an existing file, the copy changed since")
            << sourceAndOld << copyArgs << QVariantMap() << true << 0 << noError
            << QSL{QStringLiteral("src.txt=source"), QStringLiteral("dst.txt=source"),
                   QStringLiteral("dst.txt.before-edit=old")}
            << QSL{QStringLiteral("dst.txt=the user's")} << noError
            << QSL{QStringLiteral("src.txt=source"), QStringLiteral("dst.txt=the user's"),
                   QStringLiteral("dst.txt.before-edit=old")}
            << QSL{QStringLiteral("src.txt=source"), QStringLiteral("dst.txt=the user's"),
                   QStringLiteral("dst.txt.before-edit=old")};
        QTest::newRow("onto a free path, the copy changed since")
            << source << copyArgs << QVariantMap() << true << 0 << noError
            << QSL{QStringLiteral("src.txt=source"), QStringLiteral("dst.txt=source")}
            << QSL{QStringLiteral("dst.txt=the user's")} << noError
            << QSL{QStringLiteral("src.txt=source"), QStringLiteral("dst.txt=the user's")}
            << QSL{QStringLiteral("src.txt=source"), QStringLiteral("dst.txt=the user's")};
        QTest::newRow("into a folder")
            << sourceAndFolder << QSL{QStringLiteral("%D/src.txt"), QStringLiteral("%D/folder")} << QVariantMap()
            << true << 0 << noError
            << QSL{QStringLiteral("src.txt=source"), QStringLiteral("folder/"), QStringLiteral("folder/src.txt=source")}
            << nothing << noError << sourceAndFolder << sourceAndFolder;
        QTest::newRow("into a folder holding the name")
            << sourceAndOldInFolder << QSL{QStringLiteral("%D/src.txt"), QStringLiteral("%D/folder")}
            << QVariantMap() << true << 0 << noError
            << QSL{QStringLiteral("src.txt=source"), QStringLiteral("folder/"), QStringLiteral("folder/src.txt=source"),
                   QStringLiteral("folder/src.txt.before-edit=old")}
            << nothing << noError << sourceAndOldInFolder << sourceAndOldInFolder;
        // backup has moved the destination aside before perform fails; the
        // rollback of the same process puts it back, and so does the undo of
        // the operation stored with that code.
        QTest::newRow("missing source over an existing file")
            << QSL{QStringLiteral("dst.txt=old")} << QSL{QStringLiteral("%D/missing.txt"), QStringLiteral("%D/dst.txt")}
            << QVariantMap() << false << 128 << QStringLiteral("Could not copy a non-existent file: %D/missing.txt")
            << QSL{QStringLiteral("dst.txt.before-edit=old")} << nothing << noError
            << QSL{QStringLiteral("dst.txt=old")} << QSL{QStringLiteral("dst.txt=old")};
        QTest::newRow("destination below a regular file")
            << sourceAndOld << QSL{QStringLiteral("%D/src.txt"), QStringLiteral("%D/dst.txt/inner")} << QVariantMap()
            << false << 128
            << QStringLiteral("Could not copy %D/src.txt to %D/dst.txt/inner: Cannot create %D/dst.txt/inner for output")
            << sourceAndOld << nothing << noError << sourceAndOld << sourceAndOld;
        // With one argument the last is the source: nothing may move aside.
        // The destination could not be moved aside: overwriting it would lose
        // it for good, so nothing changes and the core does not undo.
        QTest::newRow("existing file that cannot be backed up")
            << QSL{QStringLiteral("src.txt=source"), longName + QStringLiteral("=old")}
            << QSL{QStringLiteral("%D/src.txt"), QStringLiteral("%D/") + longName} << QVariantMap() << false << 1
            << QStringLiteral("Could not backup file %D/%1: File name too long").arg(longName)
            << QSL{QStringLiteral("src.txt=source"), longName + QStringLiteral("=old")} << nothing << noError << nothing
            << nothing;
        QTest::newRow("one argument") << source << QSL{QStringLiteral("%D/src.txt")} << QVariantMap() << false << 1
                                      << QStringLiteral("Invalid arguments: 1 arguments given, 2 expected.") << source
                                      << nothing << noError << source << source;
    }
    void copy() { OperationCase::run(QStringLiteral("Copy")); }

    void move_data()
    {
        OperationCase::addColumns();
        const QSL source{QStringLiteral("src.txt=source")};
        const QSL sourceAndOld{QStringLiteral("src.txt=source"), QStringLiteral("dst.txt=old")};
        const QSL moveArgs{QStringLiteral("%D/src.txt"), QStringLiteral("%D/dst.txt")};
        const QString reappeared = QStringLiteral("Cannot move %D/dst.txt to %D/src.txt: Destination file exists");

        QTest::newRow("onto a free path") << source << moveArgs << QVariantMap() << true << 0 << noError
                                          << QSL{QStringLiteral("dst.txt=source")} << nothing << noError << source
                                          << source;
        QTest::newRow("onto an existing file")
            << sourceAndOld << moveArgs << QVariantMap() << true << 0 << noError
            << QSL{QStringLiteral("dst.txt=source"), QStringLiteral("dst.txt.before-edit=old")} << nothing << noError
            << sourceAndOld << sourceAndOld;
        QTest::newRow("source reappeared before the undo")
            << source << moveArgs << QVariantMap() << true << 0 << noError << QSL{QStringLiteral("dst.txt=source")}
            << QSL{QStringLiteral("src.txt=again")} << reappeared << nothing << QSL{QLatin1Char('!') + reappeared};
        // Nothing was moved, so there is nothing to undo.
        QTest::newRow("missing source")
            << nothing << QSL{QStringLiteral("%D/missing.txt"), QStringLiteral("%D/dst.txt")} << QVariantMap() << false
            << 128 << QStringLiteral("Could not move %D/missing.txt to %D/dst.txt: No such file or directory")
            << nothing << nothing << noError << nothing << nothing;
        // backup has moved the destination aside and perform copied nothing:
        // the rollback has nothing to move back but must restore the old file.
        QTest::newRow("missing source over an existing file")
            << QSL{QStringLiteral("dst.txt=old")} << QSL{QStringLiteral("%D/missing.txt"), QStringLiteral("%D/dst.txt")}
            << QVariantMap() << false << 128
            << QStringLiteral("Could not move %D/missing.txt to %D/dst.txt: No such file or directory")
            << QSL{QStringLiteral("dst.txt.before-edit=old")} << nothing << noError
            << QSL{QStringLiteral("dst.txt=old")} << QSL{QStringLiteral("dst.txt=old")};
        QTest::newRow("existing file that cannot be backed up")
            << QSL{QStringLiteral("src.txt=source"), longName + QStringLiteral("=old")}
            << QSL{QStringLiteral("%D/src.txt"), QStringLiteral("%D/") + longName} << QVariantMap() << false << 1
            << QStringLiteral("Could not backup file %D/%1: File name too long").arg(longName)
            << QSL{QStringLiteral("src.txt=source"), longName + QStringLiteral("=old")} << nothing << noError << nothing
            << nothing;
        QTest::newRow("three arguments")
            << sourceAndOld << QSL{QStringLiteral("%D/src.txt"), QStringLiteral("%D/x"), QStringLiteral("%D/dst.txt")}
            << QVariantMap() << false << 1 << QStringLiteral("Invalid arguments: 3 arguments given, 2 expected.")
            << sourceAndOld << nothing << noError << sourceAndOld << sourceAndOld;
    }
    void move() { OperationCase::run(QStringLiteral("Move")); }

    void remove_data()
    {
        OperationCase::addColumns();
        const QSL file{QStringLiteral("file.txt=content")};
        // Kept under its kept name as long as the step: the stored
        // operation's undo (the uninstallation's) puts it back too.
        QTest::newRow("an existing file") << file << QSL{QStringLiteral("%D/file.txt")} << QVariantMap() << true << 0
                                          << noError << QSL{QStringLiteral("file.txt.before-edit=content")} << nothing
                                          << noError << file << file;
        // Nothing to delete: perform succeeds, and its undo (the rollback's
        // too) has nothing to put back.
        QTest::newRow("a missing file")
            << nothing << QSL{QStringLiteral("%D/gone.txt")} << QVariantMap() << true << 0 << noError << nothing
            << nothing << noError << nothing << nothing;
        QTest::newRow("a file that cannot be backed up")
            << QSL{longName + QStringLiteral("=content")} << QSL{QStringLiteral("%D/") + longName} << QVariantMap()
            << false << 1 << QStringLiteral("Cannot create backup of %D/%1: File name too long").arg(longName)
            << QSL{longName + QStringLiteral("=content")} << nothing << noError << nothing << nothing;
        QTest::newRow("no arguments") << file << QSL() << QVariantMap() << false << 1
                                      << QStringLiteral("Invalid arguments: 0 arguments given, 1 expected.") << file
                                      << nothing << noError << file << file;
        QTest::newRow("two arguments") << file << QSL{QStringLiteral("%D/file.txt"), QStringLiteral("%D/file.txt")}
                                       << QVariantMap() << false << 1
                                       << QStringLiteral("Invalid arguments: 2 arguments given, 1 expected.")
                                       << file << nothing << noError << file << file;
    }
    void remove() { OperationCase::run(QStringLiteral("Delete")); }

    // What the user put at the deleted file's name since is theirs: the
    // undo leaves it, named, and the deleted file stays under its kept name,
    // named too (in the run's own rollback for a later start to put back
    // once the name is free).
    void removeUndoLeavesWhatTheUserPutThere_data()
    {
        OperationCase::addColumns();
        OperationCase::addWarningColumns();
        const QSL file{QStringLiteral("file.txt=content")};
        const QSL args{QStringLiteral("%D/file.txt")};
        const QSL performed{QStringLiteral("file.txt.before-edit=content")};
        const QString inTheWay = QStringLiteral("Not putting back %D/file.txt: another entry stands at its name.");
        QTest::newRow("nothing at its name") << file << args << QVariantMap() << true << 0 << noError << performed
                                             << nothing << noError << file << file << noError << noError;
        const QSL theirs{QStringLiteral("file.txt=the user's")};
        QTest::newRow("a file put at its name since")
            << file << args << QVariantMap() << true << 0 << noError << performed << theirs << noError
            << theirs + performed << theirs + performed << inTheWay << inTheWay;
        const QSL link{QStringLiteral("file.txt->%D/elsewhere")};
        QTest::newRow("a link put at its name since")
            << file << args << QVariantMap() << true << 0 << noError << performed << link << noError
            << link + performed << link + performed << inTheWay << inTheWay;
    }
    void removeUndoLeavesWhatTheUserPutThere() { OperationCase::runWithWarnings(QStringLiteral("Delete")); }

    // The deleted file that the undo could not put back in place of the
    // user's is named in the run's journal: a later start leaves both while
    // the user's file stands, and puts it back once the name is free.
    void removeUndoLeavesTheDeletedFileToALaterStart()
    {
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("file.txt"));
        const QString journal = dir.filePath(QStringLiteral("Tool.dat.journal"));
        QVERIFY(OperationCase::writeFile(file, "content"));
        QString error;
        QVERIFY2(Vantle::KeptAsideJournal::begin(journal, &error), qPrintable(error));
        {
            const auto ended = qScopeGuard([] { Vantle::KeptAsideJournal::end(); });
            std::unique_ptr<XoUpdater::UpdateOperation> operation(OperationCase::create(QStringLiteral("Delete")));
            operation->setArguments({file});
            operation->backup();
            QVERIFY2(operation->performOperation(), qPrintable(operation->errorString()));
            QVERIFY(OperationCase::writeFile(file, "the user's"));
            QTest::ignoreMessage(QtWarningMsg,
                                 QRegularExpression(QStringLiteral("^Not putting back %1: ")
                                                        .arg(QRegularExpression::escape(file))));
            QVERIFY2(operation->undoOperation(), qPrintable(operation->errorString()));
        }
        QCOMPARE(OperationCase::readFile(file), QByteArray("the user's"));

        Vantle::KeptAsideJournal::Recovery recovery = Vantle::KeptAsideJournal::recover(journal);
        QVERIFY(recovery.pending);
        QCOMPARE(OperationCase::readFile(file), QByteArray("the user's"));
        QVERIFY(QFile::remove(file));
        recovery = Vantle::KeptAsideJournal::recover(journal);
        QVERIFY2(!recovery.pending, qPrintable(recovery.reason));
        QCOMPARE(OperationCase::tree(dir.path()), QSL{QStringLiteral("file.txt=content")});
    }

    // A kernel file can be neither removed nor moved to the temporary folder.
    void deleteThatCannotDeleteFails()
    {
        const QString path = QStringLiteral("/proc/version");
        if (!QFileInfo(path).isFile()) {
            QSKIP("needs /proc");
        }
        std::unique_ptr<XoUpdater::UpdateOperation> operation(OperationCase::create(QStringLiteral("Delete")));
        operation->setArguments({path});
        QVERIFY(!operation->performOperation());
        QCOMPARE(operation->error(), int(XoUpdater::UpdateOperation::OperationError));
        QVERIFY2(operation->errorString().startsWith(QStringLiteral("Renaming %1 into ").arg(path)),
                 qPrintable(operation->errorString()));
        QVERIFY(QFileInfo(path).isFile());
    }

    void deleteUndoRestoresTheEntryAsItWas_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("a file keeps its time") << QStringLiteral("file");
        QTest::newRow("a link stays a link") << QStringLiteral("link");
    }
    void deleteUndoRestoresTheEntryAsItWas()
    {
        QFETCH(QString, name);
        QTemporaryDir dir;
        QVERIFY(OperationCase::lay(dir.path(), {QStringLiteral("file=content"), QStringLiteral("link->%D/file")}));
        const QString path = dir.filePath(name);
        const QByteArray native = QFile::encodeName(path);
        const struct timespec times[2] = {{946684800, 0}, {946684800, 0}}; // 2000-01-01
        QCOMPARE(::utimensat(AT_FDCWD, native.constData(), times, AT_SYMLINK_NOFOLLOW), 0);
        struct stat before;
        QCOMPARE(::lstat(native.constData(), &before), 0);

        std::unique_ptr<XoUpdater::UpdateOperation> operation(OperationCase::create(QStringLiteral("Delete")));
        operation->setArguments({path});
        operation->backup();
        QVERIFY2(operation->performOperation(), qPrintable(operation->errorString()));
        QVERIFY(!QFileInfo(path).isSymLink() && !QFileInfo::exists(path));
        QVERIFY2(operation->undoOperation(), qPrintable(operation->errorString()));
        operation.reset();

        struct stat after;
        QCOMPARE(::lstat(native.constData(), &after), 0);
        QCOMPARE(after.st_mode, before.st_mode);
        QCOMPARE(qint64(after.st_mtime), qint64(before.st_mtime));
        QCOMPARE(QFileInfo(dir.filePath(QStringLiteral("link"))).symLinkTarget(), dir.filePath(QStringLiteral("file")));
        QCOMPARE(OperationCase::tree(dir.path()),
                 (QSL{QStringLiteral("file=content"), QStringLiteral("link->%D/file")}));
    }

    void missingFileBackupSetsTheError()
    {
        QTemporaryDir dir;
        std::unique_ptr<XoUpdater::UpdateOperation> operation(OperationCase::create(QStringLiteral("Delete")));
        const QString path = dir.filePath(QStringLiteral("gone.txt"));
        operation->setArguments({path});
        operation->backup();
        QCOMPARE(operation->error(), 128);
        QCOMPARE(OperationCase::normalized(operation->errorString()),
                 QStringLiteral("Cannot create backup of %1: Cannot open %1 for input: %2")
                     .arg(path, QString::fromLocal8Bit(std::strerror(ENOENT))));
    }

    // A source that can be copied but neither removed nor moved aside (a
    // kernel file): the move fails with a code the core undoes, and the
    // rollback brings back the file the destination held before.
    void moveOfASourceThatCannotGoIsRolledBack()
    {
        const QString source = QStringLiteral("/proc/version");
        if (!QFileInfo(source).isFile()) {
            QSKIP("needs /proc");
        }
        QTemporaryDir dir;
        const QString destination = dir.filePath(QStringLiteral("dst.txt"));
        QVERIFY(OperationCase::writeFile(destination, "old"));
        std::unique_ptr<XoUpdater::UpdateOperation> operation(OperationCase::create(QStringLiteral("Move")));
        operation->setArguments({source, destination});
        operation->backup();
        QVERIFY(!operation->performOperation());
        QCOMPARE(operation->error(), int(XoUpdater::UpdateOperation::OperationError));
        QVERIFY(operation->errorString().contains(source));
        QVERIFY(QFileInfo(source).isFile());
        QVERIFY2(operation->undoOperation(), qPrintable(operation->errorString()));
        operation.reset();
        QCOMPARE(OperationCase::tree(dir.path()), QSL{QStringLiteral("dst.txt=old")});
    }

    void keptEntryIsStoredWithTheOperation_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QSL>("arguments");
        QTest::addColumn<QSL>("performed");
        // What the operation stored by an earlier build (no kept name) leaves
        // after its undo.
        QTest::addColumn<QSL>("undoneByEarlierBuild");
        const QSL ab{QStringLiteral("%D/a"), QStringLiteral("%D/b")};
        QTest::newRow("Copy") << QStringLiteral("Copy") << QStringLiteral("backupOfExistingDestination") << ab
                              << QSL{QStringLiteral("a=1"), QStringLiteral("b=1"), QStringLiteral("b.before-edit=2")}
                              << QSL{QStringLiteral("a=1"), QStringLiteral("b.before-edit=2")};
        QTest::newRow("Move") << QStringLiteral("Move") << QStringLiteral("backupOfExistingDestination") << ab
                              << QSL{QStringLiteral("b=1"), QStringLiteral("b.before-edit=2")}
                              << QSL{QStringLiteral("a=1"), QStringLiteral("b.before-edit=2")};
        QTest::newRow("SimpleMoveFile") << QStringLiteral("SimpleMoveFile")
                                        << QStringLiteral("backupOfExistingDestination") << ab
                                        << QSL{QStringLiteral("b=1"), QStringLiteral("b.before-edit=2")}
                                        << QSL{QStringLiteral("a=1"), QStringLiteral("b.before-edit=2")};
        QTest::newRow("Delete") << QStringLiteral("Delete") << QStringLiteral("backupOfExistingFile")
                                << QSL{QStringLiteral("%D/b")}
                                << QSL{QStringLiteral("a=1"), QStringLiteral("b.before-edit=2")}
                                << QSL{QStringLiteral("a=1"), QStringLiteral("b.before-edit=2")};
    }

    // The step's run succeeded (its rollback data dropped) and the
    // operation is gone with the process: the file it replaced or removed is
    // still kept beside its place, and the operation's stored form names it,
    // so that the uninstallation's undo puts it back byte for byte. An
    // operation stored without that name, as earlier builds store it, undoes
    // as it did: nothing comes back, and nothing it does not name is touched.
    void keptEntryIsStoredWithTheOperation()
    {
        QFETCH(QString, name);
        QFETCH(QString, key);
        QFETCH(QSL, arguments);
        QFETCH(QSL, performed);
        QFETCH(QSL, undoneByEarlierBuild);
        QTemporaryDir dir;
        const QSL before{QStringLiteral("a=1"), QStringLiteral("b=2")};
        QVERIFY(OperationCase::lay(dir.path(), before));
        QString error;
        const QString xml =
            performedAndStored(name, OperationCase::expand(arguments, dir.path()), &error, QStringLiteral("A"));
        QVERIFY2(!xml.isEmpty(), qPrintable(error));
        QCOMPARE(OperationCase::tree(dir.path()), OperationCase::sorted(performed));
        QVERIFY2(xml.contains(QStringLiteral("<value name=\"%1\" type=\"QString\">%2</value>")
                                  .arg(key, dir.filePath(QStringLiteral("b.before-edit")))),
                 qPrintable(xml));

        // As an earlier build stored it: without the kept name.
        QDomDocument earlier;
        QVERIFY(earlier.setContent(xml));
        const QDomNodeList values = earlier.elementsByTagName(QStringLiteral("value"));
        for (int i = values.size() - 1; i >= 0; --i) {
            const QString valueName = values.at(i).toElement().attribute(QStringLiteral("name"));
            if (valueName == key || valueName == QLatin1String("backupIdentity")) {
                values.at(i).parentNode().removeChild(values.at(i));
            }
        }
        {
            // A copy that keeps the files' sizes and times, which the stored
            // identities go by.
            QTemporaryDir copy;
            QCOMPARE(QProcess::execute(QStringLiteral("cp"), {QStringLiteral("-a"), dir.path() + QStringLiteral("/."),
                                                              copy.path()}),
                     0);
            std::unique_ptr<XoUpdater::UpdateOperation> stored(OperationCase::create(name));
            QVERIFY(stored->fromXml(earlier.toString(1).replace(dir.path(), copy.path())));
            QVERIFY2(stored->undoOperation(), qPrintable(stored->errorString()));
            QCOMPARE(OperationCase::tree(copy.path()), OperationCase::sorted(undoneByEarlierBuild));
        }

        std::unique_ptr<XoUpdater::UpdateOperation> stored(OperationCase::create(name));
        QVERIFY(stored->fromXml(xml));
        QVERIFY2(stored->undoOperation(), qPrintable(stored->errorString()));
        stored.reset();
        QCOMPARE(OperationCase::tree(dir.path()), before);
    }

    void keptEntryChangedSinceStays_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QSL>("arguments");
        const QSL ab{QStringLiteral("%D/a"), QStringLiteral("%D/b")};
        QTest::newRow("Copy") << QStringLiteral("Copy") << ab;
        QTest::newRow("Move") << QStringLiteral("Move") << ab;
        QTest::newRow("SimpleMoveFile") << QStringLiteral("SimpleMoveFile") << ab;
        QTest::newRow("Delete") << QStringLiteral("Delete") << QSL{QStringLiteral("%D/b")};
    }

    // The user wrote to the kept file under its kept name after the step:
    // the stored step's undo takes its own file away and leaves the kept
    // one where the user has it, named.
    void keptEntryChangedSinceStays()
    {
        QFETCH(QString, name);
        QFETCH(QSL, arguments);
        QTemporaryDir dir;
        QVERIFY(OperationCase::lay(dir.path(), {QStringLiteral("a=1"), QStringLiteral("b=2")}));
        QString error;
        const QString xml = performedAndStored(name, OperationCase::expand(arguments, dir.path()), &error);
        QVERIFY2(!xml.isEmpty(), qPrintable(error));
        const QString kept = dir.filePath(QStringLiteral("b.before-edit"));
        QVERIFY(OperationCase::writeFile(kept, "2 and the user's line"));
        std::unique_ptr<XoUpdater::UpdateOperation> stored(OperationCase::create(name));
        QVERIFY(stored->fromXml(xml));
        QTest::ignoreMessage(QtWarningMsg,
                             qPrintable(QStringLiteral("Not putting %1 back from %2: it was changed after the step "
                                                       "kept it; it stays as it is.")
                                            .arg(dir.filePath(QStringLiteral("b")), kept)));
        QVERIFY2(stored->undoOperation(), qPrintable(stored->errorString()));
        stored.reset();
        QCOMPARE(OperationCase::tree(dir.path()),
                 (QSL{QStringLiteral("a=1"), QStringLiteral("b.before-edit=2 and the user's line")}));
    }

    void usersChangeStaysThroughAFailedRun_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QSL>("arguments");
        QTest::addColumn<QSL>("changed");
        const QSL ab{QStringLiteral("%D/a"), QStringLiteral("%D/b")};
        const QSL movedChanged{QStringLiteral("b=the user's"), QStringLiteral("b.before-edit=2")};
        QTest::newRow("Copy") << QStringLiteral("Copy") << ab << QSL{QStringLiteral("a=1")} + movedChanged;
        QTest::newRow("Move") << QStringLiteral("Move") << ab << movedChanged;
        QTest::newRow("SimpleMoveFile") << QStringLiteral("SimpleMoveFile") << ab << movedChanged;
        QTest::newRow("Delete") << QStringLiteral("Delete") << QSL{QStringLiteral("%D/b")}
                                << QSL{QStringLiteral("a=1")} + movedChanged;
    }

    // The user wrote the step's file (or, for Delete, a new file at the
    // name) after the installation: the undo of a run that may still fail
    // leaves it and the kept file, and when the run fails, performing the
    // step again leaves both as well. The undo keeps the user's file among
    // the step's stored values, and a removal of the folder that holds it
    // keeps it too.
    void usersChangeStaysThroughAFailedRun()
    {
        QFETCH(QString, name);
        QFETCH(QSL, arguments);
        QFETCH(QSL, changed);
        QTemporaryDir dir;
        QVERIFY(OperationCase::lay(dir.path(), {QStringLiteral("a=1"), QStringLiteral("b=2")}));
        QString error;
        const QString xml = performedAndStored(name, OperationCase::expand(arguments, dir.path()), &error);
        QVERIFY2(!xml.isEmpty(), qPrintable(error));
        QVERIFY(OperationCase::writeFile(dir.filePath(QStringLiteral("b")), "the user's"));
        std::unique_ptr<XoUpdater::UpdateOperation> stored(OperationCase::create(name));
        QVERIFY(stored->fromXml(xml));
        stored->prepareReversibleUndo();
        QVERIFY2(stored->undo(), qPrintable(stored->errorString()));
        QCOMPARE(OperationCase::tree(dir.path()), OperationCase::sorted(changed));
        const QString users = dir.filePath(QStringLiteral("b"));
        QCOMPARE(XoUpdater::StepEntries(stored.get()).leftToUser(), QSL{users});
        QVERIFY(XoUpdater::keptThroughRemovalBelow(dir.path(), XoUpdater::StepEntries(stored.get()).leftToUser())
                    .contains(QFileInfo(dir.path()).canonicalFilePath() + QStringLiteral("/b")));
        QVERIFY2(stored->performOperation(), qPrintable(stored->errorString()));
        stored.reset();
        QCOMPARE(OperationCase::tree(dir.path()), OperationCase::sorted(changed));
    }

    void replacedEntryThroughAReversibleUndo_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QSL>("arguments");
        QTest::addColumn<QSL>("performed");
        // After the undo of a run that may still fail (an uninstallation,
        // an update): what the step took away is kept aside for it.
        QTest::addColumn<QSL>("undone");
        QTest::addColumn<bool>("runFails");
        const QSL ab{QStringLiteral("%D/a"), QStringLiteral("%D/b")};
        const QSL before{QStringLiteral("a=1"), QStringLiteral("b=2")};
        for (const bool runFails : {true, false}) {
            const char *end = runFails ? "fails" : "succeeds";
            QTest::addRow("Copy, the run %s", end)
                << QStringLiteral("Copy") << ab
                << QSL{QStringLiteral("a=1"), QStringLiteral("b=1"), QStringLiteral("b.before-edit=2")}
                << before + QSL{QStringLiteral("b.tmpUpdate=1")} << runFails;
            QTest::addRow("Move, the run %s", end)
                << QStringLiteral("Move") << ab << QSL{QStringLiteral("b=1"), QStringLiteral("b.before-edit=2")}
                << before << runFails;
            QTest::addRow("SimpleMoveFile, the run %s", end)
                << QStringLiteral("SimpleMoveFile") << ab
                << QSL{QStringLiteral("b=1"), QStringLiteral("b.before-edit=2")} << before << runFails;
            QTest::addRow("Delete, the run %s", end)
                << QStringLiteral("Delete") << QSL{QStringLiteral("%D/b")}
                << QSL{QStringLiteral("a=1"), QStringLiteral("b.before-edit=2")} << before << runFails;
        }
    }

    // A stored step is undone by a run that may still fail (the
    // uninstallation, an update): the replaced file is back in its place.
    // When the run fails, performing the step again sets it aside again
    // under its kept name, and a later undo still puts it back; when the run
    // succeeds, it stays in its place.
    void replacedEntryThroughAReversibleUndo()
    {
        QFETCH(QString, name);
        QFETCH(QSL, arguments);
        QFETCH(QSL, performed);
        QFETCH(QSL, undone);
        QFETCH(bool, runFails);
        QTemporaryDir dir;
        const QSL before{QStringLiteral("a=1"), QStringLiteral("b=2")};
        QVERIFY(OperationCase::lay(dir.path(), before));
        QString error;
        const QString xml = performedAndStored(name, OperationCase::expand(arguments, dir.path()), &error);
        QVERIFY2(!xml.isEmpty(), qPrintable(error));
        QCOMPARE(OperationCase::tree(dir.path()), OperationCase::sorted(performed));

        std::unique_ptr<XoUpdater::UpdateOperation> stored(OperationCase::create(name));
        QVERIFY(stored->fromXml(xml));
        stored->prepareReversibleUndo();
        QVERIFY2(stored->undoOperation(), qPrintable(stored->errorString()));
        QCOMPARE(OperationCase::tree(dir.path()), OperationCase::sorted(undone));
        if (!runFails) {
            stored->dropRollbackData();
            stored.reset();
            QCOMPARE(OperationCase::tree(dir.path()), before);
            return;
        }
        QVERIFY2(stored->performOperation(), qPrintable(stored->errorString()));
        QCOMPARE(OperationCase::tree(dir.path()), OperationCase::sorted(performed));
        const QString storedAgain = stored->toXmlText();
        stored.reset();
        QCOMPARE(OperationCase::tree(dir.path()), OperationCase::sorted(performed));

        std::unique_ptr<XoUpdater::UpdateOperation> later(OperationCase::create(name));
        QVERIFY(later->fromXml(storedAgain));
        QVERIFY2(later->undoOperation(), qPrintable(later->errorString()));
        later.reset();
        QCOMPARE(OperationCase::tree(dir.path()), before);
    }

    // The core registers paths for uninstallation as "Copy" operations with
    // an empty source that are never performed.
    void copyWithEmptySourceDeletesOnUndo()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("registered.txt"));
        QVERIFY(OperationCase::writeFile(path, "x"));
        QString xml;
        {
            XoUpdater::CopyOperation operation;
            operation.setArguments({QString(), path});
            xml = operation.toXml().toString(1);
        }
        std::unique_ptr<XoUpdater::UpdateOperation> fresh(OperationCase::create(QStringLiteral("Copy")));
        QVERIFY(fresh->fromXml(xml));
        QVERIFY2(fresh->undoOperation(), qPrintable(fresh->errorString()));
        QVERIFY(!QFile::exists(path));
    }

    void reversibleCopyUndo_data()
    {
        QTest::addColumn<bool>("emptySource");
        QTest::addColumn<bool>("updateFails");
        for (const bool emptySource : {false, true}) {
            for (const bool updateFails : {true, false}) {
                QTest::addRow("%s, update %s", emptySource ? "registered path" : "copy",
                              updateFails ? "fails" : "succeeds")
                    << emptySource << updateFails;
            }
        }
    }

    // An update undoes a stored copy (or a registered path) and keeps the
    // file aside: when the update fails, performing the operation again puts
    // that same file back, also when the source is gone; when it succeeds,
    // dropping or destroying the operation deletes it. A copy the user
    // changed since is theirs: it stays where it is, whatever the update's
    // end, and a later undo leaves it too. A registered path, which names
    // no file the step wrote, is known by its name alone.
    void reversibleCopyUndo()
    {
        QFETCH(bool, emptySource);
        QFETCH(bool, updateFails);
        QTemporaryDir dir;
        const QString source = dir.filePath(QStringLiteral("src.txt"));
        const QString destination = dir.filePath(QStringLiteral("dst.txt"));
        QVERIFY(OperationCase::writeFile(source, "source"));
        QString xml;
        {
            XoUpdater::CopyOperation installed;
            installed.setArguments({emptySource ? QString() : source, destination});
            if (emptySource) {
                QVERIFY(OperationCase::writeFile(destination, "source"));
            } else {
                installed.backup();
                QVERIFY2(installed.performOperation(), qPrintable(installed.errorString()));
            }
            xml = installed.toXml().toString(1);
        }
        // Changed since, and the source gone.
        QVERIFY(OperationCase::writeFile(destination, "changed"));
        QVERIFY(QFile::remove(source));
        struct stat before;
        QCOMPARE(::lstat(QFile::encodeName(destination).constData(), &before), 0);
        const auto sameFile = [&destination, &before] {
            struct stat now;
            return ::lstat(QFile::encodeName(destination).constData(), &now) == 0 && now.st_ino == before.st_ino;
        };

        std::unique_ptr<XoUpdater::UpdateOperation> stored(OperationCase::create(QStringLiteral("Copy")));
        QVERIFY(stored->fromXml(xml));
        QVERIFY(stored->prepareReversibleUndo());
        QVERIFY2(stored->undoOperation(), qPrintable(stored->errorString()));
        if (!emptySource) {
            QVERIFY(sameFile());
            QCOMPARE(OperationCase::tree(dir.path()), QSL{QStringLiteral("dst.txt=changed")});
            if (updateFails) {
                QVERIFY2(stored->performOperation(), qPrintable(stored->errorString()));
            } else {
                stored->dropRollbackData();
            }
            stored.reset();
            QVERIFY(sameFile());
            std::unique_ptr<XoUpdater::UpdateOperation> later(OperationCase::create(QStringLiteral("Copy")));
            QVERIFY(later->fromXml(xml));
            QVERIFY2(later->undoOperation(), qPrintable(later->errorString()));
            QVERIFY(sameFile());
            QCOMPARE(OperationCase::tree(dir.path()), QSL{QStringLiteral("dst.txt=changed")});
            return;
        }
        QVERIFY(!QFileInfo::exists(destination));
        // Under the name the journal of the run knows.
        QCOMPARE(OperationCase::tree(dir.path()), QSL{QStringLiteral("dst.txt.tmpUpdate=changed")});
        if (updateFails) {
            QVERIFY2(stored->performOperation(), qPrintable(stored->errorString()));
            QVERIFY(sameFile());
            stored.reset();
            QCOMPARE(OperationCase::tree(dir.path()), QSL{QStringLiteral("dst.txt=changed")});
            // Its later undo removes it as before.
            std::unique_ptr<XoUpdater::UpdateOperation> later(OperationCase::create(QStringLiteral("Copy")));
            QVERIFY(later->fromXml(xml));
            QVERIFY2(later->undoOperation(), qPrintable(later->errorString()));
            QVERIFY(OperationCase::tree(dir.path()).isEmpty());
        } else {
            stored->dropRollbackData();
            QVERIFY(OperationCase::tree(dir.path()).isEmpty());
            stored.reset();
            QVERIFY(OperationCase::tree(dir.path()).isEmpty());
        }
    }

    void backupOutlivesAFailedUndo_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QSL>("before");
        QTest::addColumn<QSL>("arguments");
        QTest::addColumn<QString>("replaced");
        QTest::addColumn<QSL>("laidAfterPerform");
        // The entry laid is in the place of none the step left (Delete), or
        // of a file it wrote (CopyDirectory): the user's, which the undo
        // leaves.
        QTest::addColumn<bool>("leftToUser");
        const QSL sourceAndOld{QStringLiteral("src.txt=source"), QStringLiteral("dst.txt=old")};
        const QSL moveArgs{QStringLiteral("%D/src.txt"), QStringLiteral("%D/dst.txt")};
        const QSL aFolder{QStringLiteral("dst.txt/inner=someone's")};
        // A folder put in place of the moved file would be the user's, which
        // the undo leaves: the moved file's first name taken fails it.
        QTest::newRow("Move") << QStringLiteral("Move") << sourceAndOld << moveArgs << QString()
                              << QSL{QStringLiteral("src.txt=again")} << false;
        QTest::newRow("SimpleMoveFile") << QStringLiteral("SimpleMoveFile") << sourceAndOld << moveArgs << QString()
                                        << QSL{QStringLiteral("src.txt=again")} << false;
        QTest::newRow("Delete") << QStringLiteral("Delete") << sourceAndOld << QSL{QStringLiteral("%D/dst.txt")}
                                << QStringLiteral("dst.txt") << aFolder << true;
        QTest::newRow("CopyDirectory") << QStringLiteral("CopyDirectory")
                                       << QSL{QStringLiteral("s/dst.txt=new"), QStringLiteral("t/s/dst.txt=old")}
                                       << QSL{QStringLiteral("%D/s"), QStringLiteral("%D/t/"),
                                              QStringLiteral("forceOverwrite")}
                                       << QStringLiteral("t/s/dst.txt")
                                       << QSL{QStringLiteral("t/s/dst.txt/inner=someone's")} << true;
    }

    // The step replaced or deleted a file named dst.txt, keeping it aside,
    // and something in its way keeps the undo from putting it back: the file
    // kept aside is then the only copy of the old dst.txt, and it outlives
    // the step, named in a warning for the user to find. An undo that leaves
    // the user's entry in the way does its work all the same, and names the
    // copy as one a later start puts back.
    void backupOutlivesAFailedUndo()
    {
        QFETCH(QString, name);
        QFETCH(QSL, before);
        QFETCH(QSL, arguments);
        QFETCH(QString, replaced);
        QFETCH(QSL, laidAfterPerform);
        QFETCH(bool, leftToUser);
        QTemporaryDir dir;
        QVERIFY(OperationCase::lay(dir.path(), before));
        // What the steps replace stays for good.
        const QString kept = before.filter(QStringLiteral("=old")).value(0).section(QLatin1Char('='), 0, 0) +
                             QStringLiteral(".before-edit");
        {
            std::unique_ptr<XoUpdater::UpdateOperation> operation(OperationCase::create(name));
            QVERIFY(operation);
            operation->setArguments(OperationCase::expand(arguments, dir.path()));
            operation->backup();
            QVERIFY2(operation->performOperation(), qPrintable(operation->errorString()));
            QVERIFY(QFileInfo::exists(dir.filePath(kept)));
            if (!replaced.isEmpty() && QFileInfo::exists(dir.filePath(replaced))) {
                QVERIFY(QFile::remove(dir.filePath(replaced)));
            }
            QVERIFY(OperationCase::lay(dir.path(), laidAfterPerform));
            if (leftToUser) {
                QTest::ignoreMessage(QtWarningMsg,
                                     QRegularExpression(QStringLiteral("^Keeping %1 under this name: it could not go "
                                                                       "back to %2\\.$")
                                                            .arg(QRegularExpression::escape(dir.filePath(kept)),
                                                                 QRegularExpression::escape(dir.filePath(replaced)))));
                QVERIFY2(operation->undo(), qPrintable(operation->errorString()));
                QVERIFY(!operation->undoFailed());
                operation->dropRollbackData();
                operation.reset();
                QCOMPARE(OperationCase::readFile(dir.filePath(kept)), QByteArray("old"));
                QCOMPARE(OperationCase::readFile(dir.filePath(replaced + QStringLiteral("/inner"))),
                         QByteArray("someone's"));
                return;
            }
            // As every caller undoes it: the outcome is recorded once.
            QVERIFY(!operation->undo());
            QVERIFY(operation->undoFailed());
            QTest::ignoreMessage(QtWarningMsg,
                                 QRegularExpression(QStringLiteral("^Keeping %1: the undo could not put it back")
                                                        .arg(QRegularExpression::escape(dir.filePath(kept)))));
        }
        QCOMPARE(OperationCase::readFile(dir.filePath(kept)), QByteArray("old"));
    }

    void backupOnAFullDiskSaysWhy_data()
    {
        QTest::addColumn<QString>("name");
        // Below the small disk, "%D", and beside it, "%S".
        QTest::addColumn<QSL>("onDisk");
        QTest::addColumn<QSL>("beside");
        QTest::addColumn<QSL>("arguments");
        QTest::addColumn<QString>("replaced");
        const QSL old{QStringLiteral("dst.txt=old")};
        const QSL source{QStringLiteral("src.txt=source")};
        const QSL copyArgs{QStringLiteral("%S/src.txt"), QStringLiteral("%D/dst.txt")};
        const QString dst = QStringLiteral("dst.txt");
        QTest::newRow("Copy") << QStringLiteral("Copy") << old << source << copyArgs << dst;
        QTest::newRow("Move") << QStringLiteral("Move") << old << source << copyArgs << dst;
        QTest::newRow("Delete") << QStringLiteral("Delete") << old << QSL() << QSL{QStringLiteral("%D/dst.txt")} << dst;
        QTest::newRow("CopyDirectory")
            << QStringLiteral("CopyDirectory") << QSL{QStringLiteral("t/"), QStringLiteral("s/dst.txt=old")}
            << QSL{QStringLiteral("s/dst.txt=new")}
            << QSL{QStringLiteral("%S/s"), QStringLiteral("%D/t"), QStringLiteral("forceOverwrite")}
            << QStringLiteral("s/dst.txt");
        QTest::newRow("SimpleMoveFile") << QStringLiteral("SimpleMoveFile") << old + source << QSL()
                                        << QSL{QStringLiteral("%D/src.txt"), QStringLiteral("%D/dst.txt")} << dst;
    }

    // The run's journal, which names a backup before it is made, cannot take
    // one more record on a full disk: the step replaces nothing, and its
    // text says why instead of only that the backup failed.
    void backupOnAFullDiskSaysWhy()
    {
        QFETCH(QString, name);
        QFETCH(QSL, onDisk);
        QFETCH(QSL, beside);
        QFETCH(QSL, arguments);
        QFETCH(QString, replaced);
        QTemporaryDir dir;
        QTemporaryDir besideDir;
        const SmallDisk disk(dir.path(), QStringLiteral("size=64k"));
        if (!disk.isMounted()) {
            QSKIP(SmallDisk::cannotMount);
        }
        QVERIFY(OperationCase::lay(dir.path(), onDisk));
        QVERIFY(OperationCase::lay(besideDir.path(), beside));
        QString error;
        QVERIFY2(Vantle::KeptAsideJournal::begin(dir.filePath(QStringLiteral("Tool.dat.journal")), &error),
                 qPrintable(error));
        const auto endJournal = qScopeGuard([] { Vantle::KeptAsideJournal::end(); });
        {
            QFile filler(dir.filePath(QStringLiteral("filler")));
            QVERIFY(filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
            const QByteArray block(4096, 'f');
            while (filler.write(block) == block.size()) {
            }
            while (filler.write("f", 1) == 1) {
            }
        }
        // What is left of the journal's last block goes to records shorter
        // than the step's.
        const QString noSpace = QString::fromLocal8Bit(std::strerror(ENOSPC));
        for (int i = 0; i < 1000 && Vantle::KeptAsideJournal::record(dir.filePath(QStringLiteral("a")),
                                                                      dir.filePath(QStringLiteral("a.tmpUpdate")),
                                                                      &error);
             ++i) {
        }
        QVERIFY2(error.contains(noSpace), qPrintable(error));

        {
            std::unique_ptr<XoUpdater::UpdateOperation> operation(OperationCase::create(name));
            QVERIFY(operation);
            QSL expanded = OperationCase::expand(arguments, dir.path());
            expanded.replaceInStrings(QStringLiteral("%S"), besideDir.path());
            operation->setArguments(expanded);
            operation->backup();
            QVERIFY(!operation->performOperation());
            QVERIFY2(operation->errorString().contains(noSpace), qPrintable(operation->errorString()));
            if (operation->error() >= 2) {
                QVERIFY2(operation->undoOperation(), qPrintable(operation->errorString()));
            }
        }
        QCOMPARE(OperationCase::readFile(dir.filePath(replaced)), QByteArray("old"));
    }

    void destinationPathFollowsAFolder()
    {
        QTemporaryDir dir;
        QVERIFY(QDir().mkdir(dir.filePath(QStringLiteral("folder"))));
        XoUpdater::CopyOperation operation;
        operation.setArguments({QStringLiteral("/x/a.txt"), dir.filePath(QStringLiteral("folder"))});
        QCOMPARE(operation.sourcePath(), QStringLiteral("/x/a.txt"));
        QCOMPARE(operation.destinationPath(), dir.filePath(QStringLiteral("folder/a.txt")));
        operation.setArguments({QStringLiteral("/x/a.txt"), dir.filePath(QStringLiteral("file"))});
        QCOMPARE(operation.destinationPath(), dir.filePath(QStringLiteral("file")));
    }

    void foreignBackupValueIsRefused_data()
    {
        QTest::addColumn<QString>("name");
        // What stands before the undo: the step's file at dst.txt.
        QTest::addColumn<QSL>("laid");
        // What the undo leaves: the moves take their file back to its
        // source before they come to what the step replaced.
        QTest::addColumn<QSL>("left");
        QTest::addColumn<QString>("error");
        const QSL atDestination{QStringLiteral("dst.txt=copy")};
        QTest::newRow("Copy") << QStringLiteral("Copy") << atDestination << QSL()
                              << QStringLiteral("Could not restore backup file into %1: ");
        QTest::newRow("Move") << QStringLiteral("Move") << atDestination << QSL{QStringLiteral("src.txt=copy")}
                              << QStringLiteral("Cannot restore backup file for %1: ");
        QTest::newRow("SimpleMoveFile") << QStringLiteral("SimpleMoveFile") << atDestination
                                        << QSL{QStringLiteral("src.txt=copy")}
                                        << QStringLiteral("Cannot restore backup file for %1: ");
    }

    // A stored value was not necessarily written by this program: a backup
    // that does not lie beside its file is neither restored nor deleted. The
    // undo that cannot put back what the step replaced is not done: it
    // fails, saying why, so that the step stays installed with the only copy
    // of what stood at its place.
    void foreignBackupValueIsRefused()
    {
        QFETCH(QString, name);
        QFETCH(QSL, laid);
        QFETCH(QSL, left);
        QFETCH(QString, error);
        QTemporaryDir dir;
        QTemporaryDir elsewhere;
        const QString victim = elsewhere.filePath(QStringLiteral("victim.txt"));
        const QString destination = dir.filePath(QStringLiteral("dst.txt"));
        QVERIFY(OperationCase::writeFile(victim, "keep"));
        QVERIFY(OperationCase::lay(dir.path(), laid));
        {
            std::unique_ptr<XoUpdater::UpdateOperation> operation(OperationCase::create(name));
            QVERIFY(operation);
            operation->setArguments({dir.filePath(QStringLiteral("src.txt")), destination});
            operation->setValue(QStringLiteral("backupOfExistingDestination"), victim);
            QVERIFY(!operation->undoOperation());
            QCOMPARE(operation->error(), int(XoUpdater::UpdateOperation::OperationError));
            QVERIFY2(operation->errorString().startsWith(error.arg(destination)),
                     qPrintable(operation->errorString()));
            QVERIFY2(operation->errorString().contains(victim), qPrintable(operation->errorString()));
            // What the step kept is named once the operation goes.
            QTest::ignoreMessage(QtWarningMsg,
                                 qPrintable(QStringLiteral("Keeping %1: the undo could not put it back in place of %2.")
                                                .arg(victim, destination)));
        }
        QCOMPARE(OperationCase::readFile(victim), QByteArray("keep"));
        QCOMPARE(OperationCase::tree(dir.path()), left);
    }
};

QTEST_GUILESS_MAIN(tst_FileOperations)
#include "tst_fileoperations.moc"
