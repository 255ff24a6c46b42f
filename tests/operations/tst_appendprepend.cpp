#include "operationcase.h"

#include "operations/appendfileoperation.h"
#include "operations/prependfileoperation.h"

#include <QtTest>

#include <csignal>

#include <sys/resource.h>

using QSL = QStringList;
using XoUpdater::UpdateOperation;

namespace {

const QString noError;
const QSL nothing;
// No backup name fits beside a file of this name: its suffix makes it longer
// than a file name may be, so backing it up fails also for root.
const QString longName(250, QLatin1Char('n'));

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

    void undoNeedsTheBackup_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("AppendFile") << QStringLiteral("AppendFile");
        QTest::newRow("PrependFile") << QStringLiteral("PrependFile");
    }
    void undoNeedsTheBackup()
    {
        QFETCH(QString, name);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("f.txt"));
        QVERIFY(OperationCase::writeFile(path, "a"));
        std::unique_ptr<UpdateOperation> operation(OperationCase::create(name));
        operation->setArguments({path, QStringLiteral("b")});
        operation->backup();
        QVERIFY(operation->performOperation());
        const QByteArray edited = OperationCase::readFile(path);
        QVERIFY(QFile::remove(operation->value(QStringLiteral("backupOfFile")).toString()));

        QVERIFY(!operation->undoOperation());
        QCOMPARE(operation->error(), 128);
        QCOMPARE(operation->errorString(), QStringLiteral("Cannot find backup file for %1.").arg(path));
        QCOMPARE(OperationCase::readFile(path), edited);
    }

    // The stored backup value is read back from disk: a path that does not
    // lie beside the file is not renamed over it.
    void undoRefusesAForeignBackup()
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
        QVERIFY(!stored->undoOperation());
        QCOMPARE(stored->errorString(), QStringLiteral("Could not restore backup file for %1: %2 is no backup of this "
                                                       "file.")
                                            .arg(path, foreign));
        QCOMPARE(OperationCase::readFile(path), QByteArray("mine"));
        QCOMPARE(OperationCase::readFile(foreign), QByteArray("theirs"));
    }
};

QTEST_GUILESS_MAIN(tst_AppendPrepend)
#include "tst_appendprepend.moc"
