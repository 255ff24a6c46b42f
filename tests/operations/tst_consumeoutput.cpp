/*
 * Runs the ConsumeOutput operation against small shell scripts and checks the installer value it
 * stores, the error it reports and how many times it started the program. Each test writes its
 * scripts into a fresh temporary directory, builds the operation through the factory, performs it
 * and then compares the results. The scripts append an x to a file named runs in that directory,
 * and this is how starts are counted across processes. Expected warnings have to be announced
 * before the operation is performed.
 */
#include "initoperations.h"
#include "core/packagemanagercore.h"
#include "operations/updateoperationfactory.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using Vantle::PackageManagerCore;

namespace {

// An executable sh script in dir; "%D" in the body stands for dir.
QString script(const QTemporaryDir &dir, const QString &name, QString body)
{
    // Returns an empty string if the file can't be created. The body is taken by value because
    // replace() edits it in place.
    const QString path = dir.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        return QString();
    }
    file.write("#!/bin/sh\n" + body.replace(QLatin1String("%D"), dir.path()).toUtf8());
    // Closing flushes the text and releases the write handle; Linux can refuse to execute a file
    // that is still open for writing.
    file.close();
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

// The caller owns the operation, but the core is handed over as a raw pointer, so it must outlive
// the operation. A null core leaves the "installer" value unset, which the "no core" row relies
// on.
std::unique_ptr<XoUpdater::UpdateOperation> consumeOutput(PackageManagerCore *core, const QStringList &arguments)
{
    std::unique_ptr<XoUpdater::UpdateOperation> operation(
        XoUpdater::UpdateOperationFactory::instance().createInstance(QStringLiteral("ConsumeOutput")));
    if (core) {
        operation->setValue(QStringLiteral("installer"), QVariant::fromValue(core));
    }
    operation->setArguments(arguments);
    return operation;
}

// Counts starts, not successes: two runs leave "x\nx\n", which gives 2. If no script ever ran, the
// file is missing and the result is 0.
int runCount(const QTemporaryDir &dir)
{
    QFile file(dir.filePath(QStringLiteral("runs")));
    return file.open(QIODevice::ReadOnly) ? file.readAll().count('x') : 0;
}

} // namespace

// Qt Test calls each private slot as a test and feeds it the rows of the slot with the same name
// plus _data.
class tst_ConsumeOutput : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { InitOperations::initKeepingTestHandler(); }

    void storesOutput_data()
    {
        QTest::addColumn<QString>("body");
        QTest::addColumn<QStringList>("programArguments");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<int>("runs");
        QTest::addColumn<bool>("warnsEmpty");

        QTest::newRow("version with line break") << "echo x >> %D/runs\necho 1.2.3\n" << QStringList() << "1.2.3\n"
                                                 << 1 << false;
        // The shell's printf reuses its format for each argument, giving "a b|", "|" and "c|". The
        // result shows that the space doesn't split an argument and that the empty one isn't
        // dropped.
        QTest::newRow("arguments passed in order")
            << "echo x >> %D/runs\nprintf '%s|' \"$@\"\n" << QStringList{"a b", "", "c"} << "a b||c|" << 1 << false;
        // The first run only creates the file seen and prints nothing; the second finds it and
        // prints, so two runs are expected.
        QTest::newRow("second run prints")
            << "echo x >> %D/runs\nif [ -f %D/seen ]; then echo second; else touch %D/seen; fi\n" << QStringList()
            << "second\n" << 2 << false;
        // Text on stderr doesn't count as output, so this ends with an empty value and a warning
        // after three runs.
        QTest::newRow("silent three runs") << "echo x >> %D/runs\necho oops >&2\n" << QStringList() << "" << 3
                                           << true;
        QTest::newRow("variables expanded") << "echo x >> %D/runs\nprintf '@TargetDir@/bin'\n" << QStringList()
                                            << "/opt/app/bin" << 1 << false;
        // The doubled backslash leaves \000 for the shell's printf, which writes a real NUL byte
        // between ab and cd.
        QTest::newRow("cut at the first NUL") << "echo x >> %D/runs\nprintf 'ab\\000cd'\n" << QStringList() << "ab"
                                              << 1 << false;
    }

    void storesOutput()
    {
        QFETCH(QString, body);
        QFETCH(QStringList, programArguments);
        QFETCH(QString, expected);
        QFETCH(int, runs);
        QFETCH(bool, warnsEmpty);

        QTemporaryDir temp;
        const QString program = script(temp, QStringLiteral("query.sh"), body);
        PackageManagerCore core;
        core.setValue(QStringLiteral("TargetDir"), QStringLiteral("/opt/app"));
        // A preset value makes the silent row meaningful: an empty result then proves that the
        // operation overwrote the key.
        core.setValue(QStringLiteral("Result"), QStringLiteral("unset"));
        if (warnsEmpty) {
            QTest::ignoreMessage(QtWarningMsg,
                                 qPrintable(QStringLiteral("Cannot get any query output from executable: '%1'")
                                                .arg(program)));
        }
        auto operation = consumeOutput(&core, QStringList{QStringLiteral("Result"), program} + programArguments);
        QElapsedTimer timer;
        timer.start();
        QVERIFY2(operation->performOperation(), qPrintable(operation->errorString()));
        QCOMPARE(core.value(QStringLiteral("Result")), expected);
        QCOMPARE(runCount(temp), runs);
        // With two runs only the first was silent, so at least 500 ms must pass; with three silent
        // runs it is 1500 ms. Only a lower bound is checked, so a slow machine can't fail it.
        if (runs > 1) {
            // A pause follows every run that printed nothing.
            QVERIFY(timer.elapsed() >= 500 * (warnsEmpty ? runs : runs - 1));
        }
        // Undo must succeed yet leave the stored value as it is.
        QVERIFY(operation->undoOperation());
        QCOMPARE(core.value(QStringLiteral("Result")), expected);
    }

    void failures_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("withCore");
        QTest::addColumn<int>("errorCode");
        QTest::addColumn<QString>("errorText");
        QTest::addColumn<int>("runs");

        QTest::newRow("one argument") << QStringList{"Result"} << true << 1
                                      << "Invalid arguments in ConsumeOutput: 1 arguments given, at least 2 "
                                         "expected(<to be saved installer key name>, <executable>, [argument1], "
                                         "[argument2], ...)."
                                      << 0;
        // Here %D is still literal; failures() replaces it in both the arguments and the expected
        // text once the temporary directory exists.
        QTest::newRow("no core") << QStringList{"Result", "%D/print.sh"} << false << 128
                                 << "Needed installer object in ConsumeOutput operation is empty." << 0;
        QTest::newRow("empty key") << QStringList{"", "%D/print.sh"} << true << 128
                                   << "Can not save the output of %D/print.sh to an empty installer key value." << 0;
        QTest::newRow("missing program") << QStringList{"Result", "%D/missing"} << true << 128
                                         << "File '%D/missing' does not exist or is not an executable binary." << 0;
        QTest::newRow("not executable") << QStringList{"Result", "%D/plain.txt"} << true << 128
                                        << "File '%D/plain.txt' does not exist or is not an executable binary." << 0;
        // One run is expected, so a crash is not retried the way empty output is.
        QTest::newRow("crash") << QStringList{"Result", "%D/crash.sh"} << true << 128
                               << "Running '%D/crash.sh' resulted in a crash." << 1;
    }

    void failures()
    {
        QFETCH(QStringList, arguments);
        QFETCH(bool, withCore);
        QFETCH(int, errorCode);
        QFETCH(QString, errorText);
        QFETCH(int, runs);

        QTemporaryDir temp;
        script(temp, QStringLiteral("print.sh"), QStringLiteral("echo x >> %D/runs\necho printed\n"));
        // The shell sends the signal to itself after printing, so output exists at the time of the
        // crash. The final check in this test shows that "partial" isn't stored.
        script(temp, QStringLiteral("crash.sh"), QStringLiteral("echo x >> %D/runs\necho partial\nkill -SEGV $$\n"));
        // This file exists but gets no execute permission, unlike the ones made by script().
        QFile plain(temp.filePath(QStringLiteral("plain.txt")));
        QVERIFY(plain.open(QIODevice::WriteOnly));
        plain.close();
        for (QString &argument : arguments) {
            argument.replace(QLatin1String("%D"), temp.path());
        }
        // Only the crash row starts a program, so a nonzero run count also selects the row that
        // must warn.
        if (runs > 0) {
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("crashed with exit code")));
        }

        PackageManagerCore core;
        auto operation = consumeOutput(withCore ? &core : nullptr, arguments);
        QVERIFY(!operation->performOperation());
        QCOMPARE(operation->error(), errorCode);
        QCOMPARE(operation->errorString(), errorText.replace(QLatin1String("%D"), temp.path()));
        QCOMPARE(runCount(temp), runs);
        // The key was never set here, so its absence shows that no failure path writes even an
        // empty value.
        QVERIFY(!core.containsValue(QStringLiteral("Result")));
    }

    // Slow by nature: three runs of 10 s, each killed, then an empty value.
    void hangingProgramIsKilledThreeTimes()
    {
        QTemporaryDir temp;
        // exec replaces the shell with sleep, so the kill hits the sleeping process itself;
        // otherwise a child could survive and keep the output pipe open.
        const QString program =
            script(temp, QStringLiteral("hang.sh"), QStringLiteral("echo x >> %D/runs\nexec sleep 60\n"));
        PackageManagerCore core;
        core.setValue(QStringLiteral("Result"), QStringLiteral("unset"));
        // Each ignoreMessage() call covers one message, so three kills need three calls.
        for (int i = 0; i < 3; ++i) {
            QTest::ignoreMessage(QtWarningMsg,
                                 qPrintable(QStringLiteral("%1 process is still running, need to kill it.").arg(program)));
        }
        QTest::ignoreMessage(QtWarningMsg,
                             qPrintable(QStringLiteral("Cannot get any query output from executable: '%1'").arg(program)));
        auto operation = consumeOutput(&core, {QStringLiteral("Result"), program});
        QVERIFY2(operation->performOperation(), qPrintable(operation->errorString()));
        // QString treats null and empty as equal, so this accepts either.
        QCOMPARE(core.value(QStringLiteral("Result")), QString());
        QCOMPARE(runCount(temp), 3);
    }
};

// Supplies a main() with a QCoreApplication, so the tests need no display.
QTEST_GUILESS_MAIN(tst_ConsumeOutput)

#include "tst_consumeoutput.moc"
