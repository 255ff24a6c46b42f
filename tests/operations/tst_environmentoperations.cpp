/*
 * Drives the EnvironmentVariable and RegisterFileType operations through the factory and checks
 * what they leave behind. An operation gets its arguments, is performed and then undone; the
 * effect is read from its stored "oldvalue", from the shared Environment instance, or from a shell
 * started with that instance's overrides. Since the Environment instance is shared by all tests in
 * the process, the tests that set an override each use a variable name of their own. One test
 * writes a performed operation to XML and undoes it through OperationHelper with a prepared
 * environment.
 */
#include "initoperations.h"
#include "foundation/environment.h"
#include "operationcase.h"
#include "operationhelper.h"
#include "operations/updateoperationfactory.h"

#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

// Returns null when the factory has no operation of that name. The factory hands out a raw
// pointer, and the unique_ptr takes ownership at once.
std::unique_ptr<XoUpdater::UpdateOperation> create(const QString &name, const QStringList &arguments)
{
    std::unique_ptr<XoUpdater::UpdateOperation> operation(
        XoUpdater::UpdateOperationFactory::instance().createInstance(name));
    if (operation) {
        operation->setArguments(arguments);
    }
    return operation;
}

XoUpdater::Environment &environment()
{
    return XoUpdater::Environment::instance();
}

// What a program started with the overrides sees for the variable.
QByteArray seenByProgram(const QString &variable)
{
    // "${X+set}" expands to "set" as soon as X exists, even if it is empty, so the result tells
    // three states apart: ":" for unset, "set:" for empty and "set:v" for the value v. arg() fills
    // both %1 places and leaves the %s of printf alone.
    QProcess process;
    environment().applyTo(&process);
    process.start(QStringLiteral("/bin/sh"),
                  {QStringLiteral("-c"), QStringLiteral("printf '%s:%s' \"${%1+set}\" \"$%1\"").arg(variable)});
    process.waitForFinished(10000);
    return process.readAllStandardOutput();
}

} // namespace

class tst_EnvironmentOperations : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { InitOperations::initKeepingTestHandler(); }

    // The two rows are the ends of the accepted range: name and value alone, or with two more
    // arguments, which must not change the outcome.
    void performSetsOverrideForLaterPrograms_data()
    {
        QTest::addColumn<QStringList>("extra");
        QTest::newRow("two arguments") << QStringList();
        QTest::newRow("four arguments") << QStringList{"true", "anything"};
    }

    void performSetsOverrideForLaterPrograms()
    {
        QFETCH(QStringList, extra);
        // The row's count goes into the name, giving VANTLE_TEST_PERFORM_0 and
        // VANTLE_TEST_PERFORM_2, so an override left by one row cannot show up in the next.
        const QString variable = QStringLiteral("VANTLE_TEST_PERFORM_%1").arg(extra.size());
        // Set in the real environment before the perform, because with no override in place this
        // is the value that has to end up in "oldvalue".
        qputenv(qPrintable(variable), "system");

        auto operation = create(QStringLiteral("EnvironmentVariable"), QStringList{variable, "override"} + extra);
        operation->backup();
        QVERIFY2(operation->performOperation(), qPrintable(operation->errorString()));
        QCOMPARE(operation->value(QStringLiteral("oldvalue")).toString(), QStringLiteral("system"));
        QCOMPARE(seenByProgram(variable), QByteArray("set:override"));
        // The installer's own environment stays as it was.
        QCOMPARE(qgetenv(qPrintable(variable)), QByteArray("system"));

        QVERIFY2(operation->undoOperation(), qPrintable(operation->errorString()));
        QCOMPARE(seenByProgram(variable), QByteArray("set:system"));
        qunsetenv(qPrintable(variable));
    }

    // The step that runs programs for the installation hands them the
    // override, and the value from before once it is undone.
    void executeSeesOverride()
    {
        const QString variable = QStringLiteral("VANTLE_TEST_EXECUTE");
        qputenv(qPrintable(variable), "system");
        QTemporaryDir temp;
        const QString seen = temp.filePath(QStringLiteral("seen"));
        // Both placeholders are filled in one arg() call, so a "%1" inside the path would not be
        // replaced in turn. The program writes to a file, which lets the test read the value
        // without going through the operation's output.
        const QStringList command{QStringLiteral("/bin/sh"), QStringLiteral("-c"),
                                  QStringLiteral("printf '%s' \"$%1\" > '%2'").arg(variable, seen)};

        auto operation = create(QStringLiteral("EnvironmentVariable"), {variable, QStringLiteral("from installer")});
        QVERIFY(operation->performOperation());
        auto execute = create(QStringLiteral("Execute"), command);
        QVERIFY2(execute->performOperation(), qPrintable(execute->errorString()));
        QCOMPARE(OperationCase::readFile(seen), QByteArray("from installer"));

        QVERIFY(operation->undoOperation());
        // The same command runs again in a new operation. Its ">" truncates the file, so the text
        // read next can come only from this second run.
        execute = create(QStringLiteral("Execute"), command);
        QVERIFY2(execute->performOperation(), qPrintable(execute->errorString()));
        QCOMPARE(OperationCase::readFile(seen), QByteArray("system"));
        qunsetenv(qPrintable(variable));
    }

    // Unset before: later programs get no such variable after the undo, and
    // one that was empty before gets it empty again.
    void unsetVariableStaysUnset()
    {
        const QString variable = QStringLiteral("VANTLE_TEST_UNSET");
        auto operation = create(QStringLiteral("EnvironmentVariable"), {variable, QStringLiteral("v")});
        QVERIFY(operation->performOperation());
        // A missing value also converts to an empty string, so this line cannot tell unset from
        // empty. The shell checks below do that: ":" here against "set:" for the second variable.
        QCOMPARE(operation->value(QStringLiteral("oldvalue")).toString(), QString());
        QCOMPARE(seenByProgram(variable), QByteArray("set:v"));
        QVERIFY(operation->undoOperation());
        QCOMPARE(seenByProgram(variable), QByteArray(":"));

        const QString empty = QStringLiteral("VANTLE_TEST_EMPTY");
        // An override with an empty value is still an override, so the undo has to put back an
        // empty variable and not remove it.
        environment().setTemporaryValue(empty, QString());
        auto second = create(QStringLiteral("EnvironmentVariable"), {empty, QStringLiteral("v")});
        QVERIFY(second->performOperation());
        QVERIFY(second->undoOperation());
        QCOMPARE(seenByProgram(empty), QByteArray("set:"));
    }

    // The value goes from "first" to "one" to "two", and each operation remembers what it
    // replaced. An undo is accepted only while the current value is the one that operation had
    // set.
    void twoOnOneNameUndoneInReverse()
    {
        const QString variable = QStringLiteral("VANTLE_TEST_TWO");
        environment().setTemporaryValue(variable, QStringLiteral("first"));
        auto one = create(QStringLiteral("EnvironmentVariable"), {variable, QStringLiteral("one")});
        auto two = create(QStringLiteral("EnvironmentVariable"), {variable, QStringLiteral("two")});
        QVERIFY(one->performOperation());
        QVERIFY(two->performOperation());
        QCOMPARE(two->value(QStringLiteral("oldvalue")).toString(), QStringLiteral("one"));

        // The first one's value is gone: its undo must not bring back "first"
        // over the second one's value.
        QVERIFY(!one->undoOperation());
        QCOMPARE(one->errorString(), QStringLiteral("Cannot restore the environment variable VANTLE_TEST_TWO: its "
                                                    "value has changed since."));
        QCOMPARE(environment().value(variable), QStringLiteral("two"));

        QVERIFY(two->undoOperation());
        QCOMPARE(environment().value(variable), QStringLiteral("one"));
        // The same object whose undo was refused above now succeeds, so a refused undo has to keep
        // its "oldvalue".
        QVERIFY(one->undoOperation());
        QCOMPARE(environment().value(variable), QStringLiteral("first"));
    }

    // A maintenance tool later: the override ended with the installer, so
    // the stored operation undoes without complaint and sets nothing.
    void laterProcessUndoChangesNothing()
    {
        const QString variable = QStringLiteral("VANTLE_TEST_LATER");
        auto operation = create(QStringLiteral("EnvironmentVariable"), {variable, QStringLiteral("v")});
        QVERIFY(operation->performOperation());
        QTemporaryDir temp;
        const QString xml = temp.filePath(QStringLiteral("op.xml"));
        QFile file(xml);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // Stored after the perform, so that the XML carries the recorded values along with the
        // arguments. Closing the file afterwards flushes it before the helper reads it.
        file.write(operation->toXml().toString().toUtf8());
        file.close();

        // A copy of the environment: the inserted value reaches the helper run but not this
        // process, where the override "v" from the perform is still in force.
        QProcessEnvironment system = QProcessEnvironment::systemEnvironment();
        system.insert(variable, QStringLiteral("user's own"));
        const OperationHelper::Result result = OperationHelper::run(
            {QStringLiteral("--xml"), xml, QStringLiteral("--env"), variable, QStringLiteral("EnvironmentVariable"),
             QStringLiteral("undo")},
            system);
        QVERIFY2(result.finished, result.errorOutput.constData());
        QCOMPARE(result.steps.size(), 1);
        QVERIFY2(result.steps.first().ok, qPrintable(result.steps.first().text));
        // The undo reports success and still creates no override, so the variable keeps the value
        // it was given above.
        QVERIFY(!result.hasOverride);
        QCOMPARE(result.environmentValue, QStringLiteral("user's own"));
    }

    // One below and one above the accepted range of 2 to 4 arguments.
    void argumentCount_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("one") << QStringList{"NAME"};
        QTest::newRow("five") << QStringList{"NAME", "v", "a", "b", "c"};
    }

    void argumentCount()
    {
        QFETCH(QStringList, arguments);
        auto operation = create(QStringLiteral("EnvironmentVariable"), arguments);
        QVERIFY(!operation->performOperation());
        QCOMPARE(operation->error(), 1);
        QCOMPARE(operation->errorString(), QStringLiteral("Invalid arguments in EnvironmentVariable: %1 arguments "
                                                          "given, 2 to 4 expected.")
                                               .arg(arguments.size()));
        // The count is checked before anything is touched: a refused perform records no old value
        // and sets no override, and the undo is refused as well.
        QVERIFY(!operation->hasValue(QStringLiteral("oldvalue")));
        QVERIFY(!environment().hasTemporaryValue(QStringLiteral("NAME")));
        QVERIFY(!operation->undoOperation());
    }

    // With and without arguments the error is the same, so the platform is reported ahead of any
    // complaint about the argument count.
    void registerFileTypeFails_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("none") << QStringList();
        QTest::newRow("some") << QStringList{"txt", "\"%1\"", "Text", "text/plain"};
    }

    void registerFileTypeFails()
    {
        QFETCH(QStringList, arguments);
        const QString text = QStringLiteral("Registering file types is only supported on Windows.");
        auto operation = create(QStringLiteral("RegisterFileType"), arguments);
        QVERIFY(operation);
        operation->backup();
        QVERIFY(!operation->performOperation());
        QCOMPARE(operation->error(), 128);
        QCOMPARE(operation->errorString(), text);
        QVERIFY(operation->values().isEmpty());

        // A fresh object, so the error text must come from the undo itself and cannot be left over
        // from the failed perform.
        auto undo = create(QStringLiteral("RegisterFileType"), arguments);
        QVERIFY(!undo->undoOperation());
        QCOMPARE(undo->errorString(), text);
        QVERIFY(operation->testOperation());
    }
};

// The operations need no GUI, so a plain core application is enough and the tests run without a
// display.
QTEST_GUILESS_MAIN(tst_EnvironmentOperations)

#include "tst_environmentoperations.moc"
