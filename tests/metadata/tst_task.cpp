/*
 * Tests the life cycle of a Task: which calls change its state, which signals they send and which
 * error they leave behind. ScriptedTask supplies the hooks the base class calls and makes its
 * reporting functions public, so a test can play the worker from outside. Its run hook returns
 * without reporting an end, hence a task stays running until the test calls reportDone(), stop()
 * or pause(). Tasks on the stack switch automatic deletion off first; the last test covers that
 * deletion with tasks on the heap.
 */
#include "metadata/task.h"

#include <QPointer>
#include <QtTest>

namespace {

// A task whose hooks answer as configured and record how often they ran.
class ScriptedTask : public XoUpdater::Task
{
public:
    // By default the hooks agree, so a test needs to pass nothing but the capability bits.
    ScriptedTask(int capabilities, bool stopResult = true, bool pauseResult = true, bool resumeResult = true)
        : Task(QStringLiteral("Scripted"), capabilities)
        , stopResult(stopResult)
        , pauseResult(pauseResult)
        , resumeResult(resumeResult)
    {
    }

    // The hook results are public and can change later: stateCalls() lets the prelude succeed and
    // sets the result under test afterwards.
    bool stopResult;
    bool pauseResult;
    bool resumeResult;
    int runs = 0;

    using Task::reportDone;
    using Task::reportError;
    using Task::reportProgress;

protected:
    // Counts and returns without reportDone(), which leaves the task running when run() comes
    // back.
    void doRun() override
    {
        ++runs;
    }
    bool doStop() override { return stopResult; }
    bool doPause() override { return pauseResult; }
    bool doResume() override { return resumeResult; }
};

enum State { Idle, Running, Paused, Stopped, Finished };

// Reduces the flags to one state. The order matters because flags can overlap: a task that was
// paused and then stopped has both set and is reported as Stopped here.
State stateOf(const XoUpdater::Task &task)
{
    if (task.isFinished()) {
        return Finished;
    }
    if (task.isStopped()) {
        return Stopped;
    }
    if (task.isPaused()) {
        return Paused;
    }
    return task.isRunning() ? Running : Idle;
}

} // namespace

// Needed to use State as a test column and fetch it again. The macro has to stand at global scope,
// outside the unnamed namespace.
Q_DECLARE_METATYPE(State)

class tst_Task : public QObject
{
    Q_OBJECT

private slots:
    // Each row brings a task into a state with the prelude, makes one call and names the state,
    // error and signal expected. The error codes seen are 2 for pause, 3 for resume and 4 for
    // stop.
    void stateCalls_data()
    {
        QTest::addColumn<int>("capabilities");
        QTest::addColumn<bool>("hookResult");
        // Calls before the one under test: "run", "pause", "stop", "done".
        QTest::addColumn<QStringList>("prelude");
        QTest::addColumn<QString>("call");
        QTest::addColumn<State>("state");
        QTest::addColumn<int>("errorCode");
        QTest::addColumn<QString>("errorText");
        // Names the one signal the call may send. Empty means none of the four watched signals.
        QTest::addColumn<QString>("signal");

        const int all = XoUpdater::Task::Pausable | XoUpdater::Task::Stoppable;
        // The capability is checked before the state: without it, even a task that was not started
        // reports an error. With it, the next row shows the same call is silently ignored.
        QTest::newRow("stop without capability, never run")
            << 0 << true << QStringList() << "stop" << Idle << 4 << "Scripted cannot be stopped" << "error";
        QTest::newRow("stop unstarted") << all << true << QStringList() << "stop" << Idle << 0 << "" << "";
        QTest::newRow("stop running") << all << true << QStringList{"run"} << "stop" << Stopped << 0 << ""
                                      << "stopped";
        // A hook that refuses leaves the task running and gives another text than a missing
        // capability, though the code is 4 in both cases.
        QTest::newRow("stop refused") << all << false << QStringList{"run"} << "stop" << Running << 4
                                      << "Cannot stop task Scripted" << "error";
        QTest::newRow("stop finished") << all << true << QStringList{"run", "done"} << "stop" << Finished << 0 << ""
                                       << "";
        QTest::newRow("pause without capability") << int(XoUpdater::Task::Stoppable) << true << QStringList{"run"}
                                                  << "pause" << Running << 2 << "Scripted cannot be paused"
                                                  << "error";
        QTest::newRow("pause unstarted") << all << true << QStringList() << "pause" << Idle << 0 << "" << "";
        QTest::newRow("pause running") << all << true << QStringList{"run"} << "pause" << Paused << 0 << ""
                                       << "paused";
        QTest::newRow("pause refused") << all << false << QStringList{"run"} << "pause" << Running << 2
                                       << "Cannot pause task Scripted" << "error";
        QTest::newRow("resume unpaused") << all << true << QStringList{"run"} << "resume" << Running << 0 << ""
                                         << "";
        QTest::newRow("resume paused") << all << true << QStringList{"run", "pause"} << "resume" << Running << 0
                                       << "" << "resumed";
        QTest::newRow("resume refused keeps paused") << all << false << QStringList{"run", "pause"} << "resume"
                                                     << Paused << 3 << "Cannot resume task Scripted" << "error";
        QTest::newRow("run twice") << all << true << QStringList{"run"} << "run" << Running << 0 << "" << "";
        QTest::newRow("run after done") << all << true << QStringList{"run", "done"} << "run" << Finished << 0 << ""
                                        << "";
        // A stopped task does not start again through run(), just as a finished one does not.
        QTest::newRow("run after stop") << all << true << QStringList{"run", "stop"} << "run" << Stopped << 0 << ""
                                        << "";
    }

    void stateCalls()
    {
        QFETCH(int, capabilities);
        QFETCH(bool, hookResult);
        QFETCH(QStringList, prelude);
        QFETCH(QString, call);
        QFETCH(State, state);
        QFETCH(int, errorCode);
        QFETCH(QString, errorText);
        QFETCH(QString, signal);

        // The prelude always succeeds; the hook result applies to the call under test.
        ScriptedTask task(capabilities);
        // The task lives on the stack, so a deletion scheduled at its end must not happen.
        task.setAutoDelete(false);
        for (const QString &step : qAsConst(prelude)) {
            // "done" goes through the reporting function directly; the other steps are called by
            // name as slots.
            if (step == QLatin1String("done")) {
                task.reportDone();
            } else {
                // invokeMethod() returns false for a name it cannot call, so a misspelt step fails
                // the row instead of being skipped.
                QVERIFY(QMetaObject::invokeMethod(&task, qPrintable(step)));
            }
        }
        // Set after the prelude, otherwise a refusing hook would already stop the task from
        // reaching its starting state.
        task.stopResult = task.pauseResult = task.resumeResult = hookResult;

        // The spies start after the prelude and count nothing but the call under test. The
        // overload is spelled out because error is also the name of a getter.
        QSignalSpy errors(&task, QOverload<int, const QString &>::of(&XoUpdater::Task::error));
        QSignalSpy stopped(&task, &XoUpdater::Task::stopped);
        QSignalSpy paused(&task, &XoUpdater::Task::paused);
        QSignalSpy resumed(&task, &XoUpdater::Task::resumed);
        const int runsBefore = task.runs;

        QVERIFY(QMetaObject::invokeMethod(&task, qPrintable(call)));

        QCOMPARE(stateOf(task), state);
        QCOMPARE(task.error(), errorCode);
        QCOMPARE(task.errorString(), errorText);
        // All four signals are compared, so an extra one fails the row as much as a missing one.
        QCOMPARE(errors.count(), signal == QLatin1String("error") ? 1 : 0);
        QCOMPARE(stopped.count(), signal == QLatin1String("stopped") ? 1 : 0);
        QCOMPARE(paused.count(), signal == QLatin1String("paused") ? 1 : 0);
        QCOMPARE(resumed.count(), signal == QLatin1String("resumed") ? 1 : 0);
        if (call == QLatin1String("run")) {
            // In each row that tests "run" the prelude has run the task before, so the hook must
            // not be reached a second time.
            QCOMPARE(task.runs, runsBefore);
        }
    }

    void firstRunEmitsStartedButNoProgress()
    {
        ScriptedTask task(0);
        task.setAutoDelete(false);
        QSignalSpy started(&task, &XoUpdater::Task::started);
        QSignalSpy progress(&task, &XoUpdater::Task::progressValue);
        task.run();
        QCOMPARE(task.runs, 1);
        QCOMPARE(started.count(), 1);
        QCOMPARE(progress.count(), 0);
        QCOMPARE(task.progressText(), QString());
        QVERIFY(task.isRunning());
    }

    void pausedTaskThatIsStoppedStaysPausedAndResumes()
    {
        ScriptedTask task(XoUpdater::Task::Pausable | XoUpdater::Task::Stoppable);
        task.setAutoDelete(false);
        task.run();
        task.pause();
        // Stopping does not clear the paused flag, so both are set afterwards while isRunning() is
        // false.
        task.stop();
        QVERIFY(task.isStopped());
        QVERIFY(task.isPaused());
        QVERIFY(!task.isRunning());
        // Resuming clears both flags at once: the stopped task is running again.
        task.resume();
        QVERIFY(task.isRunning());
        QVERIFY(!task.isPaused());
        QVERIFY(!task.isStopped());
    }

    void progressIsStoredOnlyWhenThePercentageChanges()
    {
        ScriptedTask task(0);
        task.setAutoDelete(false);
        QSignalSpy values(&task, &XoUpdater::Task::progressValue);
        QSignalSpy texts(&task, QOverload<const QString &>::of(&XoUpdater::Task::progressText));
        task.reportProgress(50, QStringLiteral("A"));
        // The same percentage again: the whole report is dropped, including its new text, so "A"
        // stays.
        task.reportProgress(50, QStringLiteral("B"));
        QCOMPARE(values.count(), 1);
        QCOMPARE(texts.count(), 1);
        QCOMPARE(task.progressPercent(), 50);
        QCOMPARE(task.progressText(), QStringLiteral("A"));
    }

    void errorKeepsRunningUntilDone()
    {
        ScriptedTask task(0);
        task.setAutoDelete(false);
        task.run();
        // An error reported with a text alone gets code 5. It does not end the task, and a later
        // error replaces it.
        task.reportError(QStringLiteral("broken"));
        QVERIFY(task.isRunning());
        QCOMPARE(task.error(), 5);
        QCOMPARE(task.errorString(), QStringLiteral("broken"));
        task.reportError(42, QStringLiteral("custom"));
        QCOMPARE(task.error(), 42);

        QSignalSpy values(&task, &XoUpdater::Task::progressValue);
        QSignalSpy finished(&task, &XoUpdater::Task::finished);
        task.reportDone();
        QCOMPARE(values.count(), 1);
        QCOMPARE(task.progressText(), QStringLiteral("Scripted done"));
        QCOMPARE(finished.count(), 1);
        // Finishing wipes the earlier error 42 and its text, so a finished task reads as free of
        // errors.
        QCOMPARE(task.error(), 0);
        QCOMPARE(task.errorString(), QString());
        QVERIFY(task.isFinished());
        QVERIFY(!task.isRunning());
    }

    void doneAtHundredEmitsOnlyFinished()
    {
        ScriptedTask task(0);
        task.setAutoDelete(false);
        task.run();
        // Progress already stands at 100 before the spies start. reportDone() then has no change
        // to announce and also keeps this text instead of "Scripted done".
        task.reportProgress(100, QStringLiteral("all there"));
        QSignalSpy values(&task, &XoUpdater::Task::progressValue);
        QSignalSpy finished(&task, &XoUpdater::Task::finished);
        task.reportDone();
        QCOMPARE(values.count(), 0);
        QCOMPARE(finished.count(), 1);
        QCOMPARE(task.progressText(), QStringLiteral("all there"));
    }

    void autoDelete_data()
    {
        QTest::addColumn<bool>("autoDelete");
        QTest::addColumn<QString>("ending");
        // Two settings times four endings give eight rows, named for example "on: done" or "off:
        // stop".
        for (bool autoDelete : {true, false}) {
            const char *prefix = autoDelete ? "on: " : "off: ";
            QTest::addRow("%sdone", prefix) << autoDelete << "done";
            QTest::addRow("%sstop", prefix) << autoDelete << "stop";
            QTest::addRow("%serror", prefix) << autoDelete << "error";
            QTest::addRow("%sstop without capability", prefix) << autoDelete << "refusedStop";
        }
    }

    void autoDelete()
    {
        QFETCH(bool, autoDelete);
        QFETCH(QString, ending);

        // For "refusedStop" the task gets no capability, so stop() takes its error path. The other
        // endings get a task that can be stopped.
        auto *task = new ScriptedTask(ending == QLatin1String("refusedStop") ? 0 : int(XoUpdater::Task::Stoppable));
        QPointer<ScriptedTask> guard(task);
        task->setAutoDelete(autoDelete);
        task->run();
        if (ending == QLatin1String("done")) {
            task->reportDone();
        } else if (ending == QLatin1String("error")) {
            task->reportError(QStringLiteral("x"));
        } else {
            task->stop();
        }
        // The object must outlive the call that ended it. Deletion is expected later, through the
        // event queue.
        QVERIFY(guard);
        // No event loop runs here, so pending deletions have to be delivered by hand and by their
        // type.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCOMPARE(guard.isNull(), autoDelete);
        // Frees the task in the "off" rows. In the "on" rows the guard is null by now, and
        // deleting null does nothing.
        delete guard.data();
    }
};

QTEST_GUILESS_MAIN(tst_Task)
#include "tst_task.moc"
