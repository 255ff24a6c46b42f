/*
 * Holds QProcessWrapper to the behaviour of QProcess by running small shell programs. One test
 * records the signals of a plain QProcess and of the wrapper for the same program and compares the
 * two lists. Others cover failed starts, channels, environment, command splitting and what cancel
 * does in each process state. The detached tests cannot wait on a process object, so their scripts
 * leave files in a temporary folder, which the tests poll.
 */
#include "server/qprocesswrapper.h"

#include "platform/processes.h"
#include "../support/programend.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

using Vantle::QProcessWrapper;

namespace {

// An absolute path needs no PATH lookup, which matters where a test replaces the whole
// environment.
const QString shell = QStringLiteral("/bin/sh");

// Appends every signal of a process-like object to lines, one line each,
// in emission order.
template <typename Process>
void recordSignals(Process *process, QStringList *lines)
{
    // The connections have no context object and last as long as the process, so lines must
    // outlive it. Callers declare the list before the process for that reason.
    QObject::connect(process, &Process::started, [lines] { lines->append(QStringLiteral("started")); });
    // States are logged as numbers: 0 is not running, 1 starting and 2 running.
    QObject::connect(process, &Process::stateChanged, [lines](QProcess::ProcessState state) {
        lines->append(QStringLiteral("stateChanged %1").arg(int(state)));
    });
    QObject::connect(process, &Process::readyRead, [lines] { lines->append(QStringLiteral("readyRead")); });
    QObject::connect(process, &Process::readyReadStandardOutput,
                     [lines] { lines->append(QStringLiteral("readyReadStandardOutput")); });
    QObject::connect(process, &Process::readyReadStandardError,
                     [lines] { lines->append(QStringLiteral("readyReadStandardError")); });
    QObject::connect(process, &Process::readChannelFinished,
                     [lines] { lines->append(QStringLiteral("readChannelFinished")); });
    QObject::connect(process, &Process::aboutToClose, [lines] { lines->append(QStringLiteral("aboutToClose")); });
    QObject::connect(process, &Process::bytesWritten,
                     [lines](qint64 count) { lines->append(QStringLiteral("bytesWritten %1").arg(count)); });
    // finished is overloaded, so the version with the exit status is picked explicitly.
    QObject::connect(process, QOverload<int, QProcess::ExitStatus>::of(&Process::finished),
                     [lines](int code, QProcess::ExitStatus status) {
                         lines->append(QStringLiteral("finished %1 %2").arg(code).arg(int(status)));
                     });
}

// Adds the interpreter line and makes the file executable for its owner. Returns false when
// opening, writing or changing the permissions fails.
bool writeScript(const QString &path, const QByteArray &body)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write("#!/bin/sh\n" + body) < 0) {
        return false;
    }
    // Closing flushes the body, and it matters for execution as well: a program file still open
    // for writing may be refused by the system.
    file.close();
    return file.setPermissions(file.permissions() | QFileDevice::ExeOwner);
}

// A missing file reads as empty, so a polling comparison can start before the file exists.
QByteArray readAllOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class tst_QProcessWrapper : public QObject
{
    Q_OBJECT

private slots:
    void signalsFollowTheProcess_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<int>("exitStatus");

        QTest::newRow("exit 3") << QStringList{"-c", "exit 3"} << 3 << int(QProcess::NormalExit);
        QTest::newRow("output") << QStringList{"-c", "echo out; echo err >&2"} << 0 << int(QProcess::NormalExit);
        // The shell sends the signal to itself through $$. For a crash, the exit code is the
        // signal number.
        QTest::newRow("crash") << QStringList{"-c", "kill -SEGV $$"} << int(SIGSEGV) << int(QProcess::CrashExit);
    }

    // The wrapper emits what a plain QProcess running the same program
    // emits, in the same order, with finished(int) right before
    // finished(int, QProcess::ExitStatus).
    void signalsFollowTheProcess()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        QFETCH(int, exitStatus);

        // The list from the plain process is the reference, so the expected order is not spelled
        // out by hand.
        QStringList plainSignals;
        QProcess plain;
        recordSignals(&plain, &plainSignals);
        plain.start(shell, arguments);
        QVERIFY(TestSupport::waitForProgram(plain, 60000).ended());

        QStringList wrapperSignals;
        QProcessWrapper wrapper;
        recordSignals(&wrapper, &wrapperSignals);
        QSignalSpy shortFinished(&wrapper, QOverload<int>::of(&QProcessWrapper::finished));
        // Both overloads append to one list, which makes their relative order visible; two
        // separate spies would give only counts.
        QStringList order;
        connect(&wrapper, QOverload<int>::of(&QProcessWrapper::finished), this,
                [&order](int code) { order.append(QStringLiteral("finished(int) %1").arg(code)); });
        connect(&wrapper, QOverload<int, QProcess::ExitStatus>::of(&QProcessWrapper::finished), this,
                [&order](int code, QProcess::ExitStatus) {
                    order.append(QStringLiteral("finished(int, ExitStatus) %1").arg(code));
                });
        wrapper.start(shell, arguments);
        QVERIFY(wrapper.waitForStarted(-1));
        // A timeout of -1 waits without limit.
        QVERIFY(wrapper.waitForFinished(-1));

        // Output may arrive in other chunks; the order of the rest is fixed.
        const auto withoutReads = [](QStringList lines) {
            lines.removeAll(QStringLiteral("readyRead"));
            lines.removeAll(QStringLiteral("readyReadStandardOutput"));
            lines.removeAll(QStringLiteral("readyReadStandardError"));
            return lines;
        };
        QCOMPARE(withoutReads(wrapperSignals), withoutReads(plainSignals));
        QCOMPARE(wrapperSignals.first(), QStringLiteral("stateChanged 1"));
        QCOMPARE(wrapperSignals.last(), QStringLiteral("finished %1 %2").arg(exitCode).arg(exitStatus));
        // For the row "exit 3" the list must be "finished(int) 3" followed by "finished(int,
        // ExitStatus) 3".
        QCOMPARE(order, (QStringList{QStringLiteral("finished(int) %1").arg(exitCode),
                                     QStringLiteral("finished(int, ExitStatus) %1").arg(exitCode)}));
        QCOMPARE(shortFinished.count(), 1);
        QCOMPARE(wrapper.exitCode(), exitCode);
        QCOMPARE(int(wrapper.exitStatus()), exitStatus);
        QCOMPARE(wrapper.state(), QProcess::NotRunning);
    }

    void missingProgramReportsFailedStart()
    {
        QTemporaryDir dir;
        QProcessWrapper wrapper;
        QSignalSpy errors(&wrapper, &QProcessWrapper::error);
        QSignalSpy finished(&wrapper, QOverload<int>::of(&QProcessWrapper::finished));
        // The folder is new and empty, so the program cannot exist there.
        wrapper.start(dir.filePath(QStringLiteral("missing")), QStringList());
        QVERIFY(!wrapper.waitForStarted(-1));
        QCOMPARE(errors.count(), 1);
        QCOMPARE(errors.first().first().value<QProcess::ProcessError>(), QProcess::FailedToStart);
        QVERIFY(!wrapper.errorString().isEmpty());
        QCOMPARE(wrapper.state(), QProcess::NotRunning);
        // A program that never started has not finished either; the error signal is the one report
        // of the failure.
        QCOMPARE(finished.count(), 0);
    }

    // Input, output on both channels, merged channels, the working folder
    // and the environment reach the program and come back.
    void channelsFolderAndEnvironment()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QProcessWrapper wrapper;
        QCOMPARE(wrapper.processChannelMode(), QProcessWrapper::SeparateChannels);
        QCOMPARE(wrapper.readChannel(), QProcessWrapper::StandardOutput);
        wrapper.setWorkingDirectory(dir.path());
        QCOMPARE(wrapper.workingDirectory(), dir.path());
        // This replaces the inherited environment instead of adding to it. HOME is therefore
        // absent, and ${HOME-unset} in the script prints "unset".
        wrapper.setEnvironment({QStringLiteral("ONLY=this")});
        QCOMPARE(wrapper.environment(), QStringList{QStringLiteral("ONLY=this")});

        QSignalSpy written(&wrapper, &QProcessWrapper::bytesWritten);
        wrapper.start(shell, {QStringLiteral("-c"),
                              QStringLiteral("read line; echo \"$line|$ONLY|${HOME-unset}|$(pwd)\"; echo err >&2")});
        QVERIFY(wrapper.waitForStarted(-1));
        QCOMPARE(wrapper.write("in\n"), qint64(3));
        // Closing the channel signals end of input once the pending bytes are written.
        wrapper.closeWriteChannel();
        QVERIFY(wrapper.waitForFinished(-1));
        QCOMPARE(written.count(), 1);
        QCOMPARE(wrapper.readAllStandardOutput(), QByteArray("in|this|unset|" + QFile::encodeName(dir.path()) + "\n"));
        // readAll takes from the current read channel. The error output was buffered separately
        // while the program ran, so it can still be selected and read after the end.
        wrapper.setReadChannel(QProcessWrapper::StandardError);
        QCOMPARE(wrapper.readChannel(), QProcessWrapper::StandardError);
        QCOMPARE(wrapper.readAll(), QByteArray("err\n"));

        QProcessWrapper merged;
        merged.setProcessChannelMode(QProcessWrapper::MergedChannels);
        QCOMPARE(merged.processChannelMode(), QProcessWrapper::MergedChannels);
        merged.start(shell, {QStringLiteral("-c"), QStringLiteral("echo out; echo err >&2")});
        QVERIFY(merged.waitForFinished(-1));
        // Both outputs share one channel here, so the text keeps the order in which the shell
        // wrote it, and the separate error channel stays empty.
        QCOMPARE(merged.readAll(), QByteArray("out\nerr\n"));
        QCOMPARE(merged.readAllStandardError(), QByteArray());
    }

    // The command form splits as QProcess does: quotes group blanks, and no
    // shell interprets the rest.
    void commandLineIsSplitWithoutShell()
    {
        QProcessWrapper wrapper;
        // The program gets three arguments: a b, $(id) and a semicolon. echo joins them with
        // single blanks. A shell would have run id and taken the semicolon as the end of the
        // command.
        wrapper.start(QStringLiteral("/bin/echo \"a b\" $(id) ;"));
        QVERIFY(wrapper.waitForFinished(-1));
        QCOMPARE(wrapper.readAllStandardOutput(), QByteArray("a b $(id) ;\n"));
    }

    // A running process is asked to end: it dies of TERM, long before the
    // ten seconds after which it would be killed.
    void cancelTerminatesRunningProcess()
    {
        QProcessWrapper wrapper;
        wrapper.start(QStringLiteral("sleep"), {QStringLiteral("60")});
        QVERIFY(wrapper.waitForStarted(-1));
        QCOMPARE(wrapper.state(), QProcess::Running);
        QSignalSpy finished(&wrapper, QOverload<int, QProcess::ExitStatus>::of(&QProcessWrapper::finished));
        wrapper.cancel();
        // Checked without another wait: cancel must not return before the process has ended and
        // its finished signal is out.
        QCOMPARE(wrapper.state(), QProcess::NotRunning);
        QCOMPARE(finished.count(), 1);
        QCOMPARE(wrapper.exitStatus(), QProcess::CrashExit);
        QCOMPARE(wrapper.exitCode(), int(SIGTERM));
    }

    // What the process started ends with it: nothing of a cancelled step
    // runs on.
    void cancelEndsWhatTheProcessStarted()
    {
        QTemporaryDir dir;
        const QString ids = dir.filePath(QStringLiteral("ids"));
        QProcessWrapper wrapper;
        // The argument after the command string becomes $0, here the path of the ids file. The
        // child's id is written to a second name and then moved, so the file never appears half
        // written. The final wait keeps the shell running until it is cancelled.
        wrapper.start(shell, {QStringLiteral("-c"),
                              QStringLiteral("sleep 60 & echo $! > \"$0.new\" && mv \"$0.new\" \"$0\"; wait"), ids});
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(ids), 30000);
        QFile file(ids);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const int child = file.readAll().trimmed().toInt();
        // The mark is kept along with the id because the system may give the id to another process
        // later. A different mark then still counts as the end of this child.
        const QByteArray mark = Vantle::Platform::processStartMark(child);
        QVERIFY(!mark.isEmpty());
        wrapper.cancel();
        QCOMPARE(wrapper.state(), QProcess::NotRunning);
        // Gone, or ended and waiting for the system to reap it.
        QTRY_VERIFY_WITH_TIMEOUT(Vantle::Platform::processStartMark(child) != mark, 30000);
    }

    // A process still starting gets no TERM: it runs to its own end.
    void cancelLetsStartingProcessFinish()
    {
        QProcessWrapper wrapper;
        // The exit code tells what happened: 7 if TERM arrived, 5 if the script ran through. The
        // sleep is in the background because a shell runs its trap at once during wait, but only
        // after a foreground command has ended.
        wrapper.start(shell, {QStringLiteral("-c"), QStringLiteral("trap 'exit 7' TERM; sleep 0.2 & wait; exit 5")});
        // Nothing has waited for the start or run the event loop since start, so the wrapper still
        // reports Starting.
        QCOMPARE(wrapper.state(), QProcess::Starting);
        wrapper.cancel();
        QCOMPARE(wrapper.state(), QProcess::NotRunning);
        QCOMPARE(wrapper.exitStatus(), QProcess::NormalExit);
        QCOMPARE(wrapper.exitCode(), 5);
    }

    void cancelLeavesEndedProcessAlone()
    {
        QProcessWrapper wrapper;
        wrapper.start(shell, {QStringLiteral("-c"), QStringLiteral("exit 4")});
        QVERIFY(wrapper.waitForFinished(-1));
        // The spies are attached after the end, so they count only what cancel itself emits.
        QSignalSpy errors(&wrapper, &QProcessWrapper::error);
        QSignalSpy finished(&wrapper, QOverload<int>::of(&QProcessWrapper::finished));
        wrapper.cancel();
        QCOMPARE(wrapper.exitCode(), 4);
        QCOMPARE(wrapper.exitStatus(), QProcess::NormalExit);
        QCOMPARE(errors.count(), 0);
        QCOMPARE(finished.count(), 0);
    }

    void startDetached_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<bool>("withArguments");
        QTest::addColumn<bool>("starts");

        // %D stands for the temporary folder, which the test creates later and then fills in.
        QTest::newRow("program and arguments") << "%D/run.sh" << true << true;
        QTest::newRow("one string with blanks is the program") << "%D/my program.sh" << false << true;
        // The whole string is looked up as one file name, blanks included, and no such file
        // exists.
        QTest::newRow("one string is never split") << "/bin/sh %D/run.sh" << false << false;
        QTest::newRow("missing program") << "%D/missing" << true << false;
    }

    // Detached programs run in the caller's current folder; a failed start
    // gives the process id -1.
    void startDetached()
    {
        QFETCH(QString, program);
        QFETCH(bool, withArguments);
        QFETCH(bool, starts);

        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // The script writes its working folder and then its arguments to ran.<process id>, next to
        // itself. Using the folder of $0 keeps the result findable wherever the script runs.
        const QByteArray body = "pwd > \"$(dirname \"$0\")/ran.$$\"; echo \"$@\" >> \"$(dirname \"$0\")/ran.$$\"\n";
        QVERIFY(writeScript(dir.filePath(QStringLiteral("run.sh")), body));
        QVERIFY(writeScript(dir.filePath(QStringLiteral("my program.sh")), body));
        // The working folder differs from the scripts' folder, so the printed path shows which of
        // the two was used.
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("cwd")));
        const QString previous = QDir::currentPath();
        QVERIFY(QDir::setCurrent(dir.filePath(QStringLiteral("cwd"))));

        program.replace(QLatin1String("%D"), dir.path());
        // Starts at 0, so a -1 found later must have been set by the call.
        qint64 pid = 0;
        bool started = false;
        if (withArguments) {
            started = QProcessWrapper::startDetached(program, {QStringLiteral("a b")}, QDir::currentPath(), &pid);
        } else {
            started = QProcessWrapper::startDetached(program);
        }
        // The current folder belongs to the whole process. It is put back before the checks, since
        // a failing one returns early and the temporary folder is then removed.
        QDir::setCurrent(previous);
        QCOMPARE(started, starts);
        if (!starts) {
            if (withArguments) {
                QCOMPARE(pid, qint64(-1));
            }
            return;
        }
        if (withArguments) {
            QVERIFY(pid > 0);
        }
        // A detached program runs on its own, so its file may appear some time after the call
        // returned.
        QTRY_COMPARE(QDir(dir.path()).entryList({QStringLiteral("ran.*")}).size(), 1);
        const QString file = dir.filePath(QDir(dir.path()).entryList({QStringLiteral("ran.*")}).first());
        // The form without arguments still ends in a line break, because echo prints an empty
        // line.
        const QByteArray expected =
            QFile::encodeName(dir.filePath(QStringLiteral("cwd"))) + "\n" + (withArguments ? "a b\n" : "\n");
        // The two lines are written by separate commands, so the file can exist with only the
        // first. The comparison is repeated until both are there.
        QTRY_COMPARE(readAllOf(file), expected);
        if (withArguments) {
            // The file name carries the script's own $$, so this ties the returned id to the
            // program that really ran.
            QCOMPARE(file, dir.filePath(QStringLiteral("ran.%1").arg(pid)));
        }
    }

    void twoArgumentFormUsesCurrentFolder()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QVERIFY(writeScript(dir.filePath(QStringLiteral("run.sh")), "pwd > \"$(dirname \"$0\")/ran\"\n"));
        const QString previous = QDir::currentPath();
        QVERIFY(QDir::setCurrent(dir.path()));
        // No working folder is passed, so the script must inherit the current one, which is the
        // temporary folder at this moment.
        const bool started = QProcessWrapper::startDetached(dir.filePath(QStringLiteral("run.sh")), QStringList());
        QDir::setCurrent(previous);
        QVERIFY(started);
        QTRY_COMPARE(readAllOf(dir.filePath(QStringLiteral("ran"))), QFile::encodeName(dir.path()) + "\n");
    }
};

QTEST_GUILESS_MAIN(tst_QProcessWrapper)

#include "tst_qprocesswrapper.moc"
