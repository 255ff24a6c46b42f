/*
 * Checks the Settings operation, which sets, removes and extends keys of an ini file, by comparing
 * files and folder trees after the perform and after the undo. A table of cases goes through
 * OperationCase::run(); later slots drive operations directly where a case needs two steps, a
 * stored form read back, a separate helper process or a file QSettings cannot read. The rule
 * behind them is that an undo takes back what the step wrote and leaves what the user had or
 * changed since. RunSteps objects say which steps belong to one run, and a step is dropped from
 * its run before its object is replaced.
 */
#include "initoperations.h"
#include "operationcase.h"
#include "operationhelper.h"
#include "runsteps.h"
#include "settingslockcase.h"

#include "app/init.h"

#include <QtTest>

using QSL = QStringList;
using XoUpdater::UpdateOperation;

class tst_SettingsOperation : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // The tests that call QTest::ignoreMessage() depend on QtTest's own message handler still
        // being installed after this.
        InitOperations::initKeepingTestHandler();
    }

    void cases_data()
    {
        // QtTest matches the streamed values to these columns by position and type, so a row has
        // to give all of them; none and noError hold the places that have nothing to say.
        OperationCase::addColumns();
        const QVariantMap none;
        const QString noError;
        const QString file = QStringLiteral("path=%D/s.ini");

        // The slash in grp/k makes k an entry of the section [grp]. Both folders and the file are
        // the step's own, so the undo leaves an empty tree.
        QTest::newRow("set makes the folders, undo removes them")
            << QSL{} << QSL{"path=%D/cfg/sub/s.ini", "method=set", "key=grp/k", "value=v"} << none << true << 0
            << noError << QSL{"cfg/", "cfg/sub/", "cfg/sub/s.ini=[grp]\nk=v\n"} << QSL{} << noError << QSL{}
            << QSL{};
        // A key without a group is written under [General], QSettings' section for the top level.
        // The folder d/ was there before the step, so the undo takes only the file.
        QTest::newRow("set in an existing folder leaves it")
            << QSL{"d/"} << QSL{"path=%D/d/s.ini", "method=set", "key=k", "value=v"} << none << true << 0 << noError
            << QSL{"d/", "d/s.ini=[General]\nk=v\n"} << QSL{} << noError << QSL{"d/"} << QSL{"d/"};
        QTest::newRow("undo of set puts the old value back")
            << QSL{"s.ini=[grp]\nk=old\nother=1\n"} << QSL{file, "method=set", "key=grp/k", "value=new"} << none
            << true << 0 << noError << QSL{"s.ini=[grp]\nk=new\nother=1\n"} << QSL{} << noError
            << QSL{"s.ini=[grp]\nk=old\nother=1\n"} << QSL{"s.ini=[grp]\nk=old\nother=1\n"};
        QTest::newRow("undo of set over the file's only key keeps the file")
            << QSL{"s.ini=[General]\nk=old\n"} << QSL{file, "method=set", "key=k", "value=new"} << none << true << 0
            << noError << QSL{"s.ini=[General]\nk=new\n"} << QSL{} << noError << QSL{"s.ini=[General]\nk=old\n"}
            << QSL{"s.ini=[General]\nk=old\n"};
        // The undo leaves no key here, yet the file stays as an empty one, because it was there
        // before the step; where the step made the file, as in the first row, it goes.
        QTest::newRow("undo that empties the user's own file keeps it")
            << QSL{"s.ini="} << QSL{file, "method=set", "key=k", "value=v"} << none << true << 0 << noError
            << QSL{"s.ini=[General]\nk=v\n"} << QSL{} << noError << QSL{"s.ini="} << QSL{"s.ini="};
        QTest::newRow("arguments in any order")
            << QSL{} << QSL{"value=v", "key=k", file, "method=set"} << none << true << 0 << noError
            << QSL{"s.ini=[General]\nk=v\n"} << QSL{} << noError << QSL{} << QSL{};
        // QSettings writes the key grp/sub/x as sub\x in the section [grp]. Removing grp takes
        // both entries and with them the section, while [other] stays.
        QTest::newRow("remove takes sub-keys and needs no value, undo puts them back")
            << QSL{"s.ini=[grp]\nk=1\nsub\\x=2\n\n[other]\ny=3\n"} << QSL{file, "method=remove", "key=grp"} << none
            << true << 0 << noError << QSL{"s.ini=[other]\ny=3\n"} << QSL{} << noError
            << QSL{"s.ini=[grp]\nk=1\nsub\\x=2\n\n[other]\ny=3\n"}
            << QSL{"s.ini=[grp]\nk=1\nsub\\x=2\n\n[other]\ny=3\n"};
        // The key k was "mine", is removed and is then set to "later"; putting the old value back
        // would overwrite the newer one, so the undo leaves the key alone.
        QTest::newRow("undo of remove keeps a key set since")
            << QSL{"s.ini=[General]\nk=mine\nother=1\n"} << QSL{file, "method=remove", "key=k"} << none << true << 0
            << noError << QSL{"s.ini=[General]\nother=1\n"} << QSL{"+s.ini=[General]\nk=later\nother=1\n"}
            << noError << QSL{"s.ini=[General]\nk=later\nother=1\n"}
            << QSL{"s.ini=[General]\nk=later\nother=1\n"};
        // No file is written when there is no key to remove, but the folder for it is made, and
        // the undo has to take that back.
        QTest::newRow("remove of a missing key in a new folder: undo removes the folder")
            << QSL{} << QSL{"path=%D/cfg/s.ini", "method=remove", "key=k"} << none << true << 0 << noError
            << QSL{"cfg/"} << QSL{} << noError << QSL{} << QSL{};
        QTest::newRow("add to a missing key stores one text")
            << QSL{} << QSL{file, "method=add_array_value", "key=k", "value=a"} << none << true << 0 << noError
            << QSL{"s.ini=[General]\nk=a\n"} << QSL{} << noError << QSL{} << QSL{};
        QTest::newRow("add to one text makes a list")
            << QSL{"s.ini=[General]\nk=a\n"} << QSL{file, "method=add_array_value", "key=k", "value=b"} << none
            << true << 0 << noError << QSL{"s.ini=[General]\nk=a, b\n"} << QSL{} << noError
            << QSL{"s.ini=[General]\nk=a\n"} << QSL{"s.ini=[General]\nk=a\n"};
        // The key is taken out of the file between perform and undo, so there is nothing left to
        // take "a" from; the undo changes nothing and does not fail.
        QTest::newRow("undo of add leaves a key that is no list")
            << QSL{"s.ini=[General]\nother=1\n"} << QSL{file, "method=add_array_value", "key=k", "value=a"} << none
            << true << 0 << noError << QSL{"s.ini=[General]\nk=a\nother=1\n"}
            << QSL{"s.ini=[General]\nother=1\n"} << noError << QSL{"s.ini=[General]\nother=1\n"}
            << QSL{"s.ini=[General]\nother=1\n"};
        // Of a, b, a only the first a goes, leaving b, a. The undo gives back the exact old order,
        // which appending the value again (b, a, a) would not.
        QTest::newRow("remove a value: its first occurrence only")
            << QSL{"s.ini=[General]\nk=a, b, a\n"} << QSL{file, "method=remove_array_value", "key=k", "value=a"}
            << none << true << 0 << noError << QSL{"s.ini=[General]\nk=b, a\n"} << QSL{} << noError
            << QSL{"s.ini=[General]\nk=a, b, a\n"} << QSL{"s.ini=[General]\nk=a, b, a\n"};
        // The step left k=b, and the file says b, c at the undo. That is no longer the step's
        // result, so a is not put back.
        QTest::newRow("undo of a removed value keeps a list changed since")
            << QSL{"s.ini=[General]\nk=a, b\n"} << QSL{file, "method=remove_array_value", "key=k", "value=a"}
            << none << true << 0 << noError << QSL{"s.ini=[General]\nk=b\n"}
            << QSL{"+s.ini=[General]\nk=b, c\n"} << noError << QSL{"s.ini=[General]\nk=b, c\n"}
            << QSL{"s.ini=[General]\nk=b, c\n"};
        QTest::newRow("remove a value from a missing key")
            << QSL{"s.ini=[General]\nother=1\n"} << QSL{file, "method=remove_array_value", "key=k", "value=a"}
            << none << true << 0 << noError << QSL{"s.ini=[General]\nother=1\n"} << QSL{} << noError
            << QSL{"s.ini=[General]\nother=1\n"} << QSL{"s.ini=[General]\nother=1\n"};
        // Unlike remove, this method cannot work without a value. The case fails before anything
        // is written, so the tree stays empty.
        QTest::newRow("remove a value needs the value")
            << QSL{} << QSL{file, "method=remove_array_value", "key=k"} << none << false << 1
            << "Missing argument(s) 'value' calling 'Settings' with arguments 'path=%D/s.ini; "
               "method=remove_array_value; key=k'. Give them as name=value arguments: \"value=...\"."
            << QSL{} << QSL{} << noError << QSL{} << QSL{};
        // An argument with nothing after its equals sign counts as not given, and all the missing
        // names come in one message.
        QTest::newRow("empty texts are missing")
            << QSL{} << QSL{"path=", "method=", "key=", "value="} << none << false << 1
            << "Missing argument(s) 'path; method; key; value' calling 'Settings' with arguments 'path=; method=; "
               "key=; value='. Give them as name=value arguments: \"path=...\", \"method=...\", \"key=...\", "
               "\"value=...\"."
            << QSL{} << QSL{} << noError << QSL{} << QSL{};
        // All four arguments are there, so this gets past the check for missing ones and fails on
        // the method's name alone.
        QTest::newRow("methods are case-sensitive")
            << QSL{} << QSL{file, "method=Set", "key=k", "value=v"} << none << false << 1
            << "Current method argument calling 'Settings' with arguments 'path=%D/s.ini; method=Set; key=k; "
               "value=v' is not supported. Please use set, remove, add_array_value or remove_array_value."
            << QSL{} << QSL{} << noError << QSL{} << QSL{};
        // Here the arguments are complete and the write itself fails, which gives the error code
        // 128 instead of the 1 of the argument errors above.
        QTest::newRow("a folder is no settings file")
            << QSL{"d/"} << QSL{"path=%D/d", "method=set", "key=k", "value=v"} << none << false << 128
            << "Could not write the settings file %D/d: access error." << QSL{"d/"} << QSL{} << noError << QSL{"d/"}
            << QSL{"d/"};
    }

    void cases()
    {
        OperationCase::run(QStringLiteral("Settings"));
    }

    // Two adds on a fresh key: one text, then a list; the undos take them
    // back in turn and, with the last key, the file.
    void twoAddsUndoneInTurn()
    {
        QTemporaryDir temp;
        QVERIFY(temp.isValid());
        const QString path = temp.filePath(QStringLiteral("s.ini"));
        std::unique_ptr<UpdateOperation> first(OperationCase::create(QStringLiteral("Settings")));
        first->setArguments({QStringLiteral("path=") + path, QStringLiteral("method=add_array_value"),
                             QStringLiteral("key=k"), QStringLiteral("value=a")});
        // Cloned before the first one is performed, so it takes over nothing that a perform
        // records; its own arguments then replace the copied ones.
        std::unique_ptr<UpdateOperation> second(first->clone());
        second->setArguments({QStringLiteral("path=") + path, QStringLiteral("method=add_array_value"),
                              QStringLiteral("key=k"), QStringLiteral("value=b")});
        QVERIFY(first->performOperation());
        QVERIFY(second->performOperation());
        QCOMPARE(OperationCase::readFile(path), QByteArray("[General]\nk=a, b\n"));
        // Undone in reverse: the list a, b becomes the text a, and the first step's undo then
        // removes the last key and the file that step made.
        QVERIFY(second->undoOperation());
        QCOMPARE(OperationCase::readFile(path), QByteArray("[General]\nk=a\n"));
        QVERIFY(first->undoOperation());
        QVERIFY(!QFileInfo::exists(path));
        QCOMPARE(OperationCase::tree(temp.path()), QSL{});
    }

    // A file one step made and another step wrote to goes with whichever
    // undo leaves it without a key, with the folders made for it, also when
    // the one that made it goes first (two components removed in either
    // order); read back from the stored form, the steps know it as the
    // product's too, and so does the last in a process of its own, which
    // reads what the first removal's data file says of it.
    void fileTheProductMadeGoesWithTheLastUndo_data()
    {
        // The rows set lastApart only together with readBack, since the separate process starts
        // from the stored form.
        QTest::addColumn<bool>("makerFirst");
        QTest::addColumn<bool>("readBack");
        QTest::addColumn<bool>("lastApart");
        QTest::newRow("the maker undone first") << true << false << false;
        QTest::newRow("the maker undone last") << false << false << false;
        QTest::newRow("the maker undone first, read back") << true << true << false;
        QTest::newRow("the maker undone first, the other in a process of its own") << true << true << true;
        QTest::newRow("the maker undone last, in a process of its own") << false << true << true;
    }

    void fileTheProductMadeGoesWithTheLastUndo()
    {
        QFETCH(bool, makerFirst);
        QFETCH(bool, readBack);
        QFETCH(bool, lastApart);
        QTemporaryDir temp;
        QVERIFY(temp.isValid());
        const QString path = temp.filePath(QStringLiteral("cfg/s.ini"));
        std::unique_ptr<UpdateOperation> maker(OperationCase::create(QStringLiteral("Settings")));
        maker->setArguments({QStringLiteral("path=") + path, QStringLiteral("method=set"), QStringLiteral("key=a"),
                             QStringLiteral("value=1")});
        std::unique_ptr<UpdateOperation> other(OperationCase::create(QStringLiteral("Settings")));
        other->setArguments({QStringLiteral("path=") + path, QStringLiteral("method=set"), QStringLiteral("key=b"),
                             QStringLiteral("value=2")});
        // The run that installs both, and the one that removes them: an
        // undone step leaves it.
        RunSteps run;
        run.add(maker.get());
        run.add(other.get());
        maker->backup();
        QVERIFY(maker->performOperation());
        other->backup();
        QVERIFY(other->performOperation());
        RunSteps removal;
        if (readBack) {
            // Stored after the performs, so the texts hold what the steps recorded while they
            // worked.
            const QString makerXml = maker->toXml().toString();
            const QString otherXml = other->toXml().toString();
            // Taken out before reset() destroys the objects, since the run was given plain
            // pointers.
            run.drop(maker.get());
            run.drop(other.get());
            maker.reset(OperationCase::create(QStringLiteral("Settings")));
            other.reset(OperationCase::create(QStringLiteral("Settings")));
            QVERIFY(maker->fromXml(makerXml));
            QVERIFY(other->fromXml(otherXml));
            removal.add(maker.get());
            removal.add(other.get());
        }
        // With the steps read back, run is empty and removal holds them; an undone step has to
        // leave the set it is in.
        RunSteps &undoing = readBack ? removal : run;
        QVERIFY((makerFirst ? maker : other)->undoOperation());
        undoing.drop((makerFirst ? maker : other).get());
        // The other step's key is still in the file: with the maker undone first, a is gone and
        // b=2 remains.
        QVERIFY(QFileInfo::exists(path));
        UpdateOperation *last = (makerFirst ? other : maker).get();
        if (lastApart) {
            // As the data file the first removal wrote names it.
            undoing.drop(last);
            QFile stored(temp.filePath(QStringLiteral("last.xml")));
            QVERIFY(stored.open(QIODevice::WriteOnly));
            // The helper opens the file by its name, so the text has to have left this object's
            // buffer first.
            QVERIFY(stored.write(last->toXml().toString().toUtf8()) > 0 && stored.flush());
            stored.close();
            const OperationHelper::Result undone =
                OperationHelper::run({QStringLiteral("--xml"), stored.fileName(), QStringLiteral("Settings"),
                                      QStringLiteral("undo")});
            QVERIFY2(undone.finished && undone.steps.size() == 1 && undone.steps.first().ok,
                     undone.errorOutput.constData());
            // The stored step lies in the same temporary folder whose tree has to be empty below.
            QVERIFY(stored.remove());
        } else {
            QVERIFY(last->undoOperation());
        }
        QCOMPARE(OperationCase::tree(temp.path()).join(QLatin1Char(' ')), QString());
    }

    // What the steps of one run made is no knowledge of another run's, in
    // one process as in two: the user's own empty file at the place of a
    // file a step of another installation made (still installed there, or
    // read back from its data file), and that was removed since, stays
    // with the undo of the step that wrote a key to it.
    void otherRunsFileIsNoneOfThisRuns_data()
    {
        QTest::addColumn<bool>("readBack");
        QTest::newRow("the other run's step installed") << false;
        QTest::newRow("the other run's step read back") << true;
    }
    void otherRunsFileIsNoneOfThisRuns()
    {
        QFETCH(bool, readBack);
        QTemporaryDir temp;
        QVERIFY(temp.isValid());
        const QString path = temp.filePath(QStringLiteral("s.ini"));
        RunSteps other;
        std::unique_ptr<UpdateOperation> maker(OperationCase::create(QStringLiteral("Settings")));
        other.add(maker.get());
        maker->setArguments({QStringLiteral("path=") + path, QStringLiteral("method=set"), QStringLiteral("key=a"),
                             QStringLiteral("value=1")});
        maker->backup();
        QVERIFY2(maker->performOperation(), qPrintable(maker->errorString()));
        if (readBack) {
            const QString xml = maker->toXml().toString();
            other.drop(maker.get());
            maker.reset(OperationCase::create(QStringLiteral("Settings")));
            QVERIFY(maker->fromXml(xml));
            // The step read back still counts to the other run, not to the one made below.
            other.add(maker.get());
        }
        // Removed by the user, or by the other installation's removal in a
        // process of its own.
        QVERIFY(QFile::remove(path));
        // An empty file at the same path is now the user's. Judged by its path alone, it would
        // look like the one the maker made.
        QVERIFY(OperationCase::writeFile(path, QByteArray()));

        // The other run and its step are still alive here, so two runs exist side by side in this
        // process.
        RunSteps run;
        std::unique_ptr<UpdateOperation> step(OperationCase::create(QStringLiteral("Settings")));
        run.add(step.get());
        step->setArguments({QStringLiteral("path=") + path, QStringLiteral("method=set"), QStringLiteral("key=b"),
                            QStringLiteral("value=2")});
        step->backup();
        QVERIFY2(step->performOperation(), qPrintable(step->errorString()));
        QVERIFY2(step->undoOperation(), qPrintable(step->errorString()));
        // The undo took out the only key, b, and the file is empty again; it stays, since no step
        // of this run made it.
        QVERIFY(QFileInfo(path).isFile());
        QCOMPARE(OperationCase::tree(temp.path()), QSL{QStringLiteral("s.ini=")});
    }

    // A file QSettings cannot read whole would lose what it did not
    // understand in a rewrite: neither perform nor undo writes it.
    void unreadableFileIsLeftAsItIs_data()
    {
        QTest::addColumn<QString>("method");
        QTest::newRow("set") << QStringLiteral("set");
        QTest::newRow("remove") << QStringLiteral("remove");
        QTest::newRow("add_array_value") << QStringLiteral("add_array_value");
        QTest::newRow("remove_array_value") << QStringLiteral("remove_array_value");
    }

    void unreadableFileIsLeftAsItIs()
    {
        QFETCH(QString, method);
        QTemporaryDir temp;
        QVERIFY(temp.isValid());
        const QString path = temp.filePath(QStringLiteral("s.ini"));
        // The first line is neither a section nor key=value, which QSettings reports as a format
        // error, though grp/k after it is well formed. A rewrite would lose both notes.
        const QByteArray mine("# my settings\n[grp]\nk=1\n; a note\n");
        QVERIFY(OperationCase::writeFile(path, mine));
        std::unique_ptr<UpdateOperation> operation(OperationCase::create(QStringLiteral("Settings")));
        operation->setArguments({QStringLiteral("path=") + path, QStringLiteral("method=") + method,
                                 QStringLiteral("key=grp/k"), QStringLiteral("value=v")});
        operation->backup();
        QVERIFY(!operation->performOperation());
        QCOMPARE(operation->errorString(),
                 QStringLiteral("Could not read the settings file %1: format error. It is left as it is.").arg(path));
        QCOMPARE(OperationCase::readFile(path), mine);
        // Announced before the undo, because QtTest fails the test if an expected message does not
        // come.
        QTest::ignoreMessage(QtWarningMsg, qPrintable(QStringLiteral("Could not update the settings file %1: format "
                                                                     "error.").arg(path)));
        // The undo after a failed perform reports success, with a warning in place of an error,
        // and the file stays byte for byte.
        QVERIFY(operation->undoOperation());
        QCOMPARE(OperationCase::readFile(path), mine);
    }

    void usersFileAtTheLockNameStays_data()
    {
        SettingsLockCase::addRows();
    }

    // See SettingsLockCase.
    void usersFileAtTheLockNameStays()
    {
        // The function only prepares the operation for the path it is given and hands over its
        // ownership; it does not perform it.
        SettingsLockCase::run([](const QString &path) {
            std::unique_ptr<UpdateOperation> operation(OperationCase::create(QStringLiteral("Settings")));
            operation->setArguments({QStringLiteral("path=") + path, QStringLiteral("method=set"),
                                     QStringLiteral("key=k"), QStringLiteral("value=v")});
            operation->backup();
            return operation;
        });
    }

    // A file QSettings cannot read may show no keys; the undo keeps it.
    void undoKeepsUnreadableFile()
    {
        QTemporaryDir temp;
        QVERIFY(temp.isValid());
        const QString path = temp.filePath(QStringLiteral("s.ini"));
        std::unique_ptr<UpdateOperation> operation(OperationCase::create(QStringLiteral("Settings")));
        operation->setArguments({QStringLiteral("path=") + path, QStringLiteral("method=set"), QStringLiteral("key=k"),
                                 QStringLiteral("value=v")});
        QVERIFY(operation->performOperation());
        // The section header is never closed, so QSettings reports a format error. The step itself
        // made this file, so a file that merely seemed to hold no keys could pass for one to
        // delete.
        QVERIFY(OperationCase::writeFile(path, "[General]\nk=v\n[broken\n"));
        QTest::ignoreMessage(QtWarningMsg, qPrintable(QStringLiteral("Could not update the settings file %1: format "
                                                                     "error.").arg(path)));
        QVERIFY(operation->undoOperation());
        QVERIFY(QFileInfo(path).isFile());
    }
};

QTEST_GUILESS_MAIN(tst_SettingsOperation)

#include "tst_settingsoperation.moc"
