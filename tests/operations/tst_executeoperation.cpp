/*
 * Runs the Execute operation against real programs and checks its argument grammar, its exit code
 * handling, its output signal and its cancelling. Before each test and data row, init() builds a
 * temporary folder with a script that appends its working folder and arguments to a log there and
 * then exits, crashes or prints as its first argument says. The grammar test performs an
 * operation, carries it through XML and undoes the copy, comparing the log after each stage. The
 * later tests run the operation on a pool thread or on the main thread, and the cancel tests wait
 * for a marker file before they cancel, so that the program is known to be running.
 */
#include "initoperations.h"
#include "app/init.h"
#include "foundation/environment.h"
#include "operations/updateoperation.h"
#include "operations/updateoperationfactory.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QtConcurrent>
#include <QtTest>

#include <memory>

using QSL = QStringList;
using XoUpdater::UpdateOperation;

namespace {

// Records where and with what it was called, one line per call, then acts
// on its first argument.
const QByteArray runScript = R"SH(#!/bin/sh
dir=$(dirname "$0")
{ printf '%s' "$(pwd)"; for a in "$@"; do printf ' [%s]' "$a"; done; echo; } >> "$dir/log"
case "$1" in
exit=*) exit "${1#exit=}" ;;
segv) kill -SEGV $$ ;;
err) echo out; echo "to stderr" >&2; exit "${2:-0}" ;;
esac
exit 0
)SH";

// Fills in paths known only at run time: %D is the row's temporary folder, and %C is the current
// folder, where a program runs if no working folder is given.
QString expand(QString text, const QString &dir)
{
    return text.replace(QLatin1String("%D"), dir).replace(QLatin1String("%C"), QDir::currentPath());
}

// The list is taken by value, so the loop rewrites a copy and the caller's row data keeps its
// placeholders.
QStringList expand(QStringList texts, const QString &dir)
{
    for (QString &text : texts) {
        text = expand(text, dir);
    }
    return texts;
}

// One entry per call of the script, in call order. A missing log gives an empty list, which is how
// a row states that the script did not run; the empty piece after the last newline is dropped.
QStringList logLines(const QString &dir)
{
    QFile file(dir + QStringLiteral("/log"));
    if (!file.open(QIODevice::ReadOnly)) {
        return QStringList();
    }
    return QString::fromLocal8Bit(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

std::unique_ptr<UpdateOperation> createExecute()
{
    return std::unique_ptr<UpdateOperation>(
        XoUpdater::UpdateOperationFactory::instance().createInstance(QStringLiteral("Execute")));
}

// The signal and the cancel slot are reached through QObject, which the operation's own type does
// not offer directly. The pointer is not owning and is valid only as long as the operation lives.
QObject *objectOf(const std::unique_ptr<UpdateOperation> &operation)
{
    return dynamic_cast<QObject *>(operation.get());
}

} // namespace

class tst_ExecuteOperation : public QObject
{
    Q_OBJECT

private:
    // Replaced in init(); destroying the old object removes its folder, so no log or marker file
    // reaches the next row.
    std::unique_ptr<QTemporaryDir> m_temp;
    QString m_path;

private slots:
    void initTestCase()
    {
        InitOperations::initKeepingTestHandler();
    }

    void init()
    {
        // A fresh folder with the script for every test and row.
        m_temp = std::make_unique<QTemporaryDir>();
        QVERIFY(m_temp->isValid());
        m_path = m_temp->path();
        QFile script(m_temp->filePath(QStringLiteral("run.sh")));
        QVERIFY(script.open(QIODevice::WriteOnly));
        // QCOMPARE needs the same type on both sides, hence the qint64. A short write would leave
        // a cut-off script and confusing failures later.
        QCOMPARE(script.write(runScript), qint64(runScript.size()));
        // Closed before use: the buffered text must be on disk, and Linux refuses to execute a
        // file that is still open for writing.
        script.close();
        QVERIFY(script.setPermissions(script.permissions() | QFileDevice::ExeOwner));
        QVERIFY(QDir(m_path).mkdir(QStringLiteral("wd")));
    }

    // Each row gives the arguments, the expected result of the perform and the log lines the undo
    // adds. An "undoLog" entry that starts with "!" means that the undo must fail with the text
    // after the mark.
    void grammar_data()
    {
        QTest::addColumn<QSL>("arguments");
        QTest::addColumn<bool>("performs");
        QTest::addColumn<int>("errorCode");
        QTest::addColumn<QString>("errorText"); // a trailing "*" matches any rest
        QTest::addColumn<QSL>("performLog");
        QTest::addColumn<QVariant>("exitCode"); // invalid: not written; "written": any value
        QTest::addColumn<QSL>("undoLog");       // the lines the undo adds

        // An invalid QVariant equals what value() returns for a name that was not stored, so it
        // stands for "no ExitCode" in a plain comparison.
        const QVariant unset;
        const QVariant written(QStringLiteral("written"));
        // The brackets in the log show where an argument begins and ends: "a b" arrives as one
        // argument.
        QTest::newRow("program and arguments")
            << QSL{"%D/run.sh", "a b", "c"} << true << 0 << "" << QSL{"%C [a b] [c]"} << QVariant(0) << QSL{};
        QTest::newRow("allowed exit code")
            << QSL{"{0,3}", "%D/run.sh", "exit=3"} << true << 0 << "" << QSL{"%C [exit=3]"} << QVariant(3) << QSL{};
        // The code list is an option and does not appear in the message, which quotes only the
        // program and its arguments. The exit code is stored although the perform fails.
        QTest::newRow("exit code not allowed")
            << QSL{"{0,3}", "%D/run.sh", "exit=1"} << false << 128
            << "Execution failed(Unexpected exit code: 1): \"%D/run.sh exit=1\"" << QSL{"%C [exit=1]"} << QVariant(1)
            << QSL{};
        // A given list replaces the default instead of adding to it: 0 is a failure here because
        // only -1 is listed.
        QTest::newRow("only -1 allowed")
            << QSL{"{-1}", "%D/run.sh"} << false << 128 << "Execution failed(Unexpected exit code: 0): \"%D/run.sh\""
            << QSL{"%C"} << QVariant(0) << QSL{};
        // A list without numbers is not taken as an option, so "{}" becomes the program and the
        // real script path its argument. The "*" covers the system's own reason, which varies.
        QTest::newRow("{} is a program name")
            << QSL{"{}", "%D/run.sh"} << false << 128 << "Execution failed: Could not start: \"{} %D/run.sh\"(*"
            << QSL{} << written << QSL{};
        QTest::newRow("{1,} is a program name")
            << QSL{"{1,}", "%D/run.sh"} << false << 128 << "Execution failed: Could not start: \"{1,} %D/run.sh\"(*"
            << QSL{} << written << QSL{};
        // The option is recognised in mixed case and after the program, and is removed from the
        // arguments: the script sees only "a".
        QTest::newRow("working folder in any case and place")
            << QSL{"%D/run.sh", "WorkingDirectory=%D/wd", "a"} << true << 0 << "" << QSL{"%D/wd [a]"} << QVariant(0)
            << QSL{};
        QTest::newRow("working folder given twice")
            << QSL{"workingdirectory=%D/wd", "%D/run.sh", "workingdirectory=%D/wd", "a"} << true << 0 << ""
            << QSL{"%D/wd [a]"} << QVariant(0) << QSL{};
        // The custom message replaces the whole generated text; the exit code is still stored.
        QTest::newRow("error message")
            << QSL{"%D/run.sh", "exit=2", "errormessage=Setup could not finish"} << false << 128
            << "Setup could not finish" << QSL{"%C [exit=2]"} << QVariant(2) << QSL{};
        // This option counts only at the end of a command. Between other arguments it is passed on
        // to the program.
        QTest::newRow("showStandardError elsewhere is an argument")
            << QSL{"%D/run.sh", "--showStandardError", "a"} << true << 0 << ""
            << QSL{"%C [--showStandardError] [a]"} << QVariant(0) << QSL{};
        // A final "&" is removed and the program is not waited for, so success means that it
        // started and there is no exit code to store.
        QTest::newRow("detached") << QSL{"%D/run.sh", "d", "&"} << true << 0 << "" << QSL{"%C [d]"} << unset
                                  << QSL{};
        // With nothing before it, "&" is taken as the program name and fails to start.
        QTest::newRow("detached needs a program")
            << QSL{"&"} << false << 128 << "Execution failed: Could not start: \"&\"(*" << QSL{} << written
            << QSL{};
        // The first marker splits the perform command from the undo command. A second one is an
        // ordinary argument of the undo command, as the log line shows.
        QTest::newRow("undo command")
            << QSL{"%D/run.sh", "a", "UNDOEXECUTE", "%D/run.sh", "UNDOEXECUTE", "c"} << true << 0 << ""
            << QSL{"%C [a]"} << QVariant(0) << QSL{"%C [UNDOEXECUTE] [c]"};
        // Options belong to their own side of the marker: the perform runs in the current folder
        // with code 0, while the undo accepts 4 and runs in wd.
        QTest::newRow("undo command with its own options")
            << QSL{"%D/run.sh", "UNDOEXECUTE", "{4}", "%D/run.sh", "exit=4", "workingdirectory=%D/wd"} << true << 0
            << "" << QSL{"%C"} << QVariant(0) << QSL{"%D/wd [exit=4]"};
        QTest::newRow("missing program")
            << QSL{"%D/missing", "a"} << false << 128 << "Execution failed: Could not start: \"%D/missing a\"(*"
            << QSL{} << written << QSL{};
        // 11 is the number of SIGSEGV, which QProcess reports as the exit code of the killed
        // shell. Listing it as allowed does not turn a crash into a success.
        QTest::newRow("crash") << QSL{"{0,11}", "%D/run.sh", "segv"} << false << 128
                               << "Execution failed(Crash): \"%D/run.sh segv\"" << QSL{"%C [segv]"} << QVariant(11)
                               << QSL{};
        // The code is checked before the crash, so the same signal without a list is reported as
        // an unexpected exit code.
        QTest::newRow("crash with a disallowed code")
            << QSL{"%D/run.sh", "segv"} << false << 128 << "Execution failed(Unexpected exit code: 11): \"%D/run.sh segv\""
            << QSL{"%C [segv]"} << QVariant(11) << QSL{};
        // The arguments go to the program without a shell in between. If one did read them,
        // "touch" would create the file x, which grammar() looks for.
        QTest::newRow("shell text arrives verbatim")
            << QSL{"%D/run.sh", "; touch %D/x", "$(id)", "`id`"} << true << 0 << ""
            << QSL{"%C [; touch %D/x] [$(id)] [`id`]"} << QVariant(0) << QSL{};
        QTest::newRow("no arguments")
            << QSL{} << false << 1 << "Invalid arguments in Execute: 0 arguments given, at least 1 expected."
            << QSL{} << unset << QSL{};
        QTest::newRow("options only")
            << QSL{"workingdirectory=%D/wd", "{0}"} << false << 1
            << "Invalid arguments in Execute: the command \"workingdirectory=%D/wd {0}\" names no program." << QSL{}
            << unset << QSL{};
        QTest::newRow("marker first")
            << QSL{"UNDOEXECUTE", "%D/run.sh"} << false << 1
            << "Invalid arguments in Execute: the command \"\" names no program." << QSL{} << unset << QSL{};
        // The perform does not look at the undo command, so it succeeds; the missing program is
        // noticed only when the undo runs.
        QTest::newRow("undo command of options only")
            << QSL{"%D/run.sh", "UNDOEXECUTE", "--showStandardError"} << true << 0 << "" << QSL{"%C"} << QVariant(0)
            << QSL{"!Invalid arguments in Execute: the command \"--showStandardError\" names no program."};
    }

    // Perform, the stored form, then undo; each call of the script shows
    // where it ran and the arguments it got.
    void grammar()
    {
        QFETCH(QSL, arguments);
        QFETCH(bool, performs);
        QFETCH(int, errorCode);
        QFETCH(QString, errorText);
        QFETCH(QSL, performLog);
        QFETCH(QVariant, exitCode);
        QFETCH(QSL, undoLog);
        const QString dir = m_path;

        std::unique_ptr<UpdateOperation> operation = createExecute();
        operation->setArguments(expand(arguments, dir));
        operation->backup();
        const bool performed = operation->performOperation();
        QVERIFY2(performed == performs, qPrintable(operation->errorString()));
        if (!performs) {
            QCOMPARE(operation->error(), errorCode);
            const QString expected = expand(errorText, dir);
            // The "*" is cut off and the rest must match as a prefix: for the missing program that
            // is everything up to the opening bracket. The closing bracket is checked separately.
            if (expected.endsWith(QLatin1Char('*'))) {
                QVERIFY2(operation->errorString().startsWith(expected.chopped(1)), qPrintable(operation->errorString()));
                QVERIFY(operation->errorString().endsWith(QLatin1Char(')')));
            } else {
                QCOMPARE(operation->errorString(), expected);
            }
        }
        // Retried because a detached program writes its log line after the perform has returned.
        // For the other rows the first comparison already matches.
        QTRY_COMPARE(logLines(dir), expand(performLog, dir));
        // For a program that could not start, the row asks only that some code was stored, without
        // fixing which.
        if (exitCode == QVariant(QStringLiteral("written"))) {
            QVERIFY(operation->hasValue(QStringLiteral("ExitCode")));
        } else {
            QCOMPARE(operation->value(QStringLiteral("ExitCode")), exitCode);
        }
        QVERIFY(!QFileInfo::exists(dir + QStringLiteral("/x")));

        // The stored form keeps the exit code with its type.
        std::unique_ptr<UpdateOperation> stored = createExecute();
        QVERIFY(stored->fromXml(operation->toXml().toString()));
        QCOMPARE(stored->arguments(), operation->arguments());
        QCOMPARE(stored->values(), operation->values());

        // With refused arguments there is nothing to undo. After any other failure the test goes
        // on, since the undo of a failed perform has to work too.
        if (!performs && errorCode == UpdateOperation::InvalidArgumentsError) {
            return;
        }
        const bool undoFails = !undoLog.isEmpty() && undoLog.first().startsWith(QLatin1Char('!'));
        // Undone through the copy read from XML, which shows that the undo needs nothing beyond
        // the stored form.
        const bool undone = stored->undoOperation();
        if (undoFails) {
            QVERIFY(!undone);
            QCOMPARE(stored->error(), int(UpdateOperation::InvalidArgumentsError));
            QCOMPARE(stored->errorString(), expand(undoLog.first().mid(1), dir));
            QCOMPARE(logLines(dir), expand(performLog, dir));
        } else {
            QVERIFY2(undone, qPrintable(stored->errorString()));
            // The script appends, so the log holds the perform's lines followed by the undo's. No
            // retry is needed, as the undo commands in the table are waited for.
            QCOMPARE(logLines(dir), expand(performLog + undoLog, dir));
        }
    }

    // Output reaches outputTextChanged; once a command asked for merged
    // output, the same object's undo merges too.
    void outputAndMergedChannels()
    {
        const QString script = m_temp->filePath(QStringLiteral("run.sh"));
        std::unique_ptr<UpdateOperation> operation = createExecute();
        // The option ends the perform command, just before the marker; the undo command does not
        // have it. The script gets "err" alone, so it prints on both channels and exits with 0.
        operation->setArguments({script, QStringLiteral("err"), QStringLiteral("--showStandardError"),
                                 QStringLiteral("UNDOEXECUTE"), script, QStringLiteral("err")});
        QSignalSpy output(objectOf(operation), SIGNAL(outputTextChanged(QString)));
        QVERIFY2(operation->performOperation(), qPrintable(operation->errorString()));
        QStringList texts;
        // The text may arrive in one signal or in several, so the pieces are joined before
        // comparing.
        for (const QList<QVariant> &arguments : qAsConst(output)) {
            texts.append(arguments.first().toString());
        }
        QCOMPARE(texts.join(QString()), QStringLiteral("out\nto stderr\n"));

        output.clear();
        QVERIFY2(operation->undoOperation(), qPrintable(operation->errorString()));
        texts.clear();
        for (const QList<QVariant> &arguments : qAsConst(output)) {
            texts.append(arguments.first().toString());
        }
        QCOMPARE(texts.join(QString()), QStringLiteral("out\nto stderr\n"));

        // A fresh object from the stored form does not merge.
        std::unique_ptr<UpdateOperation> stored = createExecute();
        QVERIFY(stored->fromXml(operation->toXml().toString()));
        QSignalSpy storedOutput(objectOf(stored), SIGNAL(outputTextChanged(QString)));
        QVERIFY(stored->undoOperation());
        // The merging is remembered in the object and not in the XML: the copy emits "out" alone,
        // and the line from standard error does not appear.
        QCOMPARE(storedOutput.count(), 1);
        QCOMPARE(storedOutput.first().first().toString(), QStringLiteral("out\n"));
    }

    // As the core runs a step: on a pool thread, while the main thread
    // waits. Output arrives, and the overrides of the environment reach the
    // program on top of the rest of it.
    void runsOnPoolThreadWithEnvironment()
    {
        XoUpdater::Environment::instance().setTemporaryValue(QStringLiteral("VANTLE_EXECUTE_OVERRIDE"),
                                                             QStringLiteral("overridden"));
        std::unique_ptr<UpdateOperation> operation = createExecute();
        // Prints the override next to two inherited variables, so a run that passed on only the
        // overrides would show empty fields for PATH and HOME.
        operation->setArguments({QStringLiteral("/bin/sh"), QStringLiteral("-c"),
                                 QStringLiteral("echo \"$VANTLE_EXECUTE_OVERRIDE|$PATH|$HOME\"")});
        // The spy records on the emitting thread; it is read only after the
        // run has ended.
        QSignalSpy output(objectOf(operation), SIGNAL(outputTextChanged(QString)));
        // The lambda holds a reference to the operation, so the operation must outlive the run.
        // QTRY_VERIFY keeps the main thread's events going while it waits.
        QFuture<bool> future = QtConcurrent::run([&operation] { return operation->performOperation(); });
        QTRY_VERIFY(future.isFinished());
        QVERIFY2(future.result(), qPrintable(operation->errorString()));
        QCOMPARE(output.count(), 1);
        QCOMPARE(output.first().first().toString(),
                 QStringLiteral("overridden|%1|%2\n")
                     .arg(QString::fromLocal8Bit(qgetenv("PATH")), QString::fromLocal8Bit(qgetenv("HOME"))));
    }

    void cancelEndsRunOnPoolThread()
    {
        const QString started = m_temp->filePath(QStringLiteral("started"));
        std::unique_ptr<UpdateOperation> operation = createExecute();
        // "exec" replaces the shell with sleep, so the signal hits the sleeping program itself and
        // leaves no child behind.
        operation->setArguments({QStringLiteral("/bin/sh"), QStringLiteral("-c"),
                                 QStringLiteral("touch '%1'; exec sleep 60").arg(started)});
        QFuture<bool> future = QtConcurrent::run([&operation] { return operation->performOperation(); });
        QTRY_VERIFY(QFileInfo::exists(started));
        // Called by name through the meta-object; the check also fails if no such slot can be
        // invoked.
        QVERIFY(QMetaObject::invokeMethod(objectOf(operation), "cancelOperation"));
        QTRY_VERIFY(future.isFinished());
        QVERIFY(!future.result());
        QCOMPARE(operation->error(), int(UpdateOperation::OperationError));
        // 15 is SIGTERM, the signal that ended the program. It is not the allowed code 0, so the
        // perform fails.
        QCOMPARE(operation->value(QStringLiteral("ExitCode")).toInt(), 15);
    }

    // The undo of a rollback after a cancelled perform still runs.
    void cancelDoesNotReachTheNextRun()
    {
        const QString started = m_temp->filePath(QStringLiteral("started"));
        std::unique_ptr<UpdateOperation> operation = createExecute();
        operation->setArguments({QStringLiteral("/bin/sh"), QStringLiteral("-c"),
                                 QStringLiteral("touch '%1'; exec sleep 60").arg(started),
                                 QStringLiteral("UNDOEXECUTE"), m_temp->filePath(QStringLiteral("run.sh")),
                                 QStringLiteral("undone")});
        QFuture<bool> future = QtConcurrent::run([&operation] { return operation->performOperation(); });
        QTRY_VERIFY(QFileInfo::exists(started));
        QVERIFY(QMetaObject::invokeMethod(objectOf(operation), "cancelOperation"));
        QTRY_VERIFY(future.isFinished());
        QVERIFY(!future.result());
        // The same object is used again on purpose: a cancel request still remembered from the
        // perform would stop this undo.
        future = QtConcurrent::run([&operation] { return operation->undoOperation(); });
        QTRY_VERIFY(future.isFinished());
        QVERIFY2(future.result(), qPrintable(operation->errorString()));
        // The perform ran /bin/sh and not the logging script, so the one line here comes from the
        // undo.
        QCOMPARE(logLines(m_path), QStringList{QDir::currentPath() + QStringLiteral(" [undone]")});
    }

    // On the main thread the run keeps the event loop going, and a cancel
    // that arrives through it ends the program.
    void cancelEndsRunOnMainThread()
    {
        const QString started = m_temp->filePath(QStringLiteral("started"));
        std::unique_ptr<UpdateOperation> operation = createExecute();
        operation->setArguments({QStringLiteral("/bin/sh"), QStringLiteral("-c"),
                                 QStringLiteral("touch '%1'; exec sleep 60").arg(started)});
        QTimer poll;
        QObject *object = objectOf(operation);
        // performOperation() blocks this thread, so the timer can fire only if the run processes
        // events. If it did not, sleep would end by itself after 60 seconds with code 0 and the
        // perform would succeed. The timer may send several cancels before the program is gone,
        // and repeated ones must do no harm.
        connect(&poll, &QTimer::timeout, this, [&started, object] {
            if (QFileInfo::exists(started)) {
                QMetaObject::invokeMethod(object, "cancelOperation");
            }
        });
        poll.start(20);
        QVERIFY(!operation->performOperation());
        QCOMPARE(operation->error(), int(UpdateOperation::OperationError));
        QCOMPARE(operation->value(QStringLiteral("ExitCode")).toInt(), 15);
    }

    // The slow case: a program that ignores TERM is killed ten seconds later.
    void cancelKillsProgramIgnoringTerm()
    {
        const QString started = m_temp->filePath(QStringLiteral("started"));
        std::unique_ptr<UpdateOperation> operation = createExecute();
        // The trap is set before the marker file is created, so TERM is already ignored when the
        // cancel arrives. The sleep commands inherit this, and the loop goes on.
        operation->setArguments({QStringLiteral("/bin/sh"), QStringLiteral("-c"),
                                 QStringLiteral("trap '' TERM; touch '%1'; while :; do sleep 1; done").arg(started)});
        QFuture<bool> future = QtConcurrent::run([&operation] { return operation->performOperation(); });
        QTRY_VERIFY(QFileInfo::exists(started));
        QVERIFY(QMetaObject::invokeMethod(objectOf(operation), "cancelOperation"));
        // The default wait of QTRY_VERIFY is five seconds, shorter than the ten that pass before
        // the kill.
        QTRY_VERIFY_WITH_TIMEOUT(future.isFinished(), 30000);
        QVERIFY(!future.result());
        // 9 is SIGKILL, so the program did not end by the first signal. The message reports it as
        // an unexpected exit code, as for a crash with a code that is not allowed.
        QCOMPARE(operation->value(QStringLiteral("ExitCode")).toInt(), 9);
        QCOMPARE(operation->errorString(), QStringLiteral("Execution failed(Unexpected exit code: 9): \"/bin/sh -c "
                                                          "trap '' TERM; touch '%1'; while :; do sleep 1; done\"")
                                               .arg(started));
    }
};

QTEST_GUILESS_MAIN(tst_ExecuteOperation)

#include "tst_executeoperation.moc"
