/*
 * Follows a job through its life: queued start, a single end, cancelling, timeout, waiting and
 * deletion. TestJob does no real work; its mode decides when it ends, and it logs doStart, started
 * and finished in one list, so the tests can compare whole sequences. As start() only queues the
 * work, the tests turn the event loop with QTRY_COMPARE or one of the wait methods before they
 * look. Jobs on the stack that are started have auto-delete switched off, since the deferred
 * delete would otherwise hit an object that was not made with new.
 */
#include "foundation/xojob.h"

#include <QPointer>
#include <QSignalSpy>
#include <QTimer>
#include <QtTest>

namespace {

class TestJob : public XoJob
{
    Q_OBJECT

public:
    enum Mode {
        Never,       // works until cancelled
        Immediately, // finishes inside doStart()
        Later        // finishes on the next turn of the event loop
    };

    // The logging connections are made here, ahead of those a test adds, so the log is already up
    // to date when a test's own slot runs.
    explicit TestJob(Mode mode, XoJob::Capabilities capabilities = XoJob::Cancelable) : m_mode(mode)
    {
        setCapabilities(capabilities);
        connect(this, &XoJob::started, this, [this] { events << QStringLiteral("started"); });
        connect(this, &XoJob::finished, this, [this] { events << QStringLiteral("finished"); });
    }

    using XoJob::emitFinished;
    using XoJob::emitFinishedWithError;
    using XoJob::setError;
    using XoJob::setErrorString;
    using XoJob::setProcessedAmount;
    using XoJob::setTotalAmount;

    void report(const QString &message) { emit infoMessage(this, message); }

    QStringList events;
    // Tells whether cancel() got as far as doCancel(), which the finished signal alone would not
    // show.
    int cancelCalls = 0;

protected:
    // With Never neither branch is taken, so the job stays running until a test ends or cancels
    // it.
    void doStart() override
    {
        events << QStringLiteral("doStart");
        if (m_mode == Immediately) {
            emitFinished();
        } else if (m_mode == Later) {
            // The zero timer fires only after doStart() has returned, so started comes before
            // finished. With the job as context, a job destroyed earlier is not called.
            QTimer::singleShot(0, this, [this] { emitFinished(); });
        }
    }

    // Only counts. The finished signal seen after a cancel therefore comes from XoJob::cancel()
    // itself, not from the subclass.
    void doCancel() override { ++cancelCalls; }

private:
    Mode m_mode;
};

} // namespace

class tst_XoJob : public QObject
{
    Q_OBJECT

private slots:
    void startIsQueued()
    {
        TestJob job(TestJob::Later);
        job.setAutoDelete(false);
        job.start();
        // start() has returned, yet not even doStart() has run; that needs a turn of the event
        // loop.
        QCOMPARE(job.events, QStringList());
        QTRY_COMPARE(job.events, QStringList({"doStart", "started", "finished"}));
        QCOMPARE(job.error(), int(XoJob::NoError));
        QCOMPARE(job.errorString(), QString());
    }

    void finishingInsideDoStartComesBeforeStarted()
    {
        TestJob job(TestJob::Immediately);
        job.setAutoDelete(false);
        job.start();
        // The started signal follows the return of doStart(), so a job that ends inside it reports
        // finished first.
        QTRY_COMPARE(job.events, QStringList({"doStart", "finished", "started"}));
    }

    void finishedIsEmittedExactlyOnce()
    {
        TestJob job(TestJob::Never);
        job.setAutoDelete(false);
        QSignalSpy finished(&job, &XoJob::finished);
        job.start();
        QTRY_COMPARE(job.events, QStringList({"doStart", "started"}));

        // The first end wins: 150277 and "Broken" stay, and the three calls after it change
        // neither the error nor the signal count, nor do they reach doCancel().
        job.emitFinishedWithError(150277, QStringLiteral("Broken"));
        job.cancel();
        job.emitFinished();
        job.emitFinishedWithError(150300, QStringLiteral("Later"));

        QCOMPARE(finished.count(), 1);
        QCOMPARE(finished.at(0).at(0).value<XoJob *>(), &job);
        QCOMPARE(job.error(), 150277);
        QCOMPARE(job.errorString(), QStringLiteral("Broken"));
        QCOMPARE(job.cancelCalls, 0);
    }

    void cancel_data()
    {
        QTest::addColumn<bool>("cancelable");
        QTest::addColumn<int>("earlierError");
        QTest::addColumn<int>("expectedError");
        QTest::addColumn<QString>("expectedText");
        QTest::newRow("cancelable") << true << 0 << 1 << "Canceled";
        // An error recorded earlier is kept: the job ends with 150278 and its own text, not with 1
        // and "Canceled".
        QTest::newRow("cancelable, failed before") << true << 150278 << 150278 << "Earlier failure";
        QTest::newRow("not cancelable") << false << 0 << 0 << "";
    }

    void cancel()
    {
        QFETCH(bool, cancelable);
        QFETCH(int, earlierError);
        QFETCH(int, expectedError);
        QFETCH(QString, expectedText);
        TestJob job(TestJob::Never, cancelable ? XoJob::Cancelable : XoJob::Capabilities());
        job.setAutoDelete(false);
        QSignalSpy finished(&job, &XoJob::finished);
        job.start();
        QTRY_COMPARE(job.events, QStringList({"doStart", "started"}));
        // Recording an error does not end the job; it is still running when cancel() is called
        // below.
        if (earlierError) {
            job.setError(earlierError);
            job.setErrorString(QStringLiteral("Earlier failure"));
        }

        if (!cancelable) {
            // Has to be announced before the call that prints it. The test also fails if the
            // message does not appear, so the refusal must be logged.
            QTest::ignoreMessage(QtDebugMsg, "The current job cannot be canceled, missing \"Cancelable\" capability.");
        }
        job.cancel();

        QCOMPARE(finished.count(), cancelable ? 1 : 0);
        QCOMPARE(job.cancelCalls, cancelable ? 1 : 0);
        QCOMPARE(job.error(), expectedError);
        QCOMPARE(job.errorString(), expectedText);
    }

    void cancelBeforeTheQueuedStartKeepsTheWorkFromBeginning()
    {
        TestJob job(TestJob::Never);
        job.setAutoDelete(false);
        job.start();
        job.cancel();
        QCOMPARE(job.events, QStringList({"finished"}));
        // Delivers the start that was queued before the cancel. It has to find the job ended and
        // do nothing, so the log still holds one entry.
        QCoreApplication::processEvents();
        QCOMPARE(job.events, QStringList({"finished"}));
        QCOMPARE(job.error(), int(XoJob::Canceled));
    }

    void startAfterTheEndBeginsANewRun()
    {
        TestJob job(TestJob::Immediately);
        job.setAutoDelete(false);
        QSignalSpy finished(&job, &XoJob::finished);
        job.start();
        QTRY_COMPARE(finished.count(), 1);
        // Cancelling a job that has already ended leaves its error at NoError.
        job.cancel();
        QCOMPARE(job.error(), int(XoJob::NoError));

        job.setError(150278);
        job.setErrorString(QStringLiteral("Old"));
        job.start();
        // Checked before the event loop turns: start() itself clears the old error, not the queued
        // part of it.
        QCOMPARE(job.error(), int(XoJob::NoError));
        QVERIFY(job.errorString().isEmpty());
        job.waitForFinished();
        QCOMPARE(finished.count(), 2);
        // The second started is in the log although the wait is for finished: both are emitted
        // within the same queued call, which returns before the wait can.
        QCOMPARE(job.events, QStringList({"doStart", "finished", "started", "doStart", "finished", "started"}));
    }

    void hasCapability()
    {
        TestJob plain(TestJob::Never, XoJob::Capabilities());
        QVERIFY(!plain.hasCapability(XoJob::Cancelable));
        // A capability of 0 counts as present only when the job has none at all, so the cancelable
        // job below answers no.
        QVERIFY(plain.hasCapability(XoJob::Capability(0)));
        TestJob cancelable(TestJob::Never);
        QCOMPARE(cancelable.capabilities(), XoJob::Capabilities(XoJob::Cancelable));
        QVERIFY(cancelable.hasCapability(XoJob::Cancelable));
        QVERIFY(!cancelable.hasCapability(XoJob::Capability(0)));
    }

    void progressIsEmittedOnChangesOnly()
    {
        TestJob job(TestJob::Never);
        QSignalSpy progress(&job, &XoJob::progress);
        QCOMPARE(job.totalAmount(), quint64(100));
        QCOMPARE(job.processedAmount(), quint64(0));

        // Six calls, two signals: 100 and 0 are already the values, 40 gives (40, 100), its repeat
        // nothing, 200 gives (40, 200), and its repeat nothing.
        job.setTotalAmount(100);
        job.setProcessedAmount(0);
        job.setProcessedAmount(40);
        job.setProcessedAmount(40);
        job.setTotalAmount(200);
        job.setTotalAmount(200);

        QCOMPARE(progress.count(), 2);
        QCOMPARE(progress.at(0).at(1).toULongLong(), 40ULL);
        QCOMPARE(progress.at(0).at(2).toULongLong(), 100ULL);
        QCOMPARE(progress.at(1).at(1).toULongLong(), 40ULL);
        QCOMPARE(progress.at(1).at(2).toULongLong(), 200ULL);
        QCOMPARE(job.totalAmount(), quint64(200));
        QCOMPARE(job.processedAmount(), quint64(40));
    }

    // The signals carry the job; receivers in other threads get them queued.
    void signalsCanBeQueued()
    {
        TestJob job(TestJob::Never);
        job.setAutoDelete(false);
        // A queued connection copies its arguments into an event and can do so only for registered
        // types; an unregistered one would lose the signal.
        QVERIFY(QMetaType::type("XoJob*") != QMetaType::UnknownType);
        QObject receiver;
        QList<XoJob *> jobs;
        QStringList messages;
        QList<qulonglong> amounts;
        // The receiver lives in this same thread, so the queued type is asked for explicitly; a
        // default connection would call the lambda at once.
        connect(
            &job, &XoJob::infoMessage, &receiver,
            [&](XoJob *sender, const QString &message) {
                jobs << sender;
                messages << message;
            },
            Qt::QueuedConnection);
        connect(
            &job, &XoJob::progress, &receiver,
            [&](XoJob *sender, qulonglong processed, qulonglong total) {
                jobs << sender;
                amounts << processed << total;
            },
            Qt::QueuedConnection);
        // Looks the signals up by their written signature, so renaming a parameter type, even to
        // an alias, would fail here.
        for (const char *signal : {"started(XoJob*)", "finished(XoJob*)", "infoMessage(XoJob*,QString)",
                                   "progress(XoJob*,qulonglong,qulonglong)"}) {
            QVERIFY2(job.metaObject()->indexOfSignal(signal) >= 0, signal);
        }

        job.report(QStringLiteral("Fetching"));
        job.setProcessedAmount(7);
        QCOMPARE(messages, QStringList());
        QTRY_COMPARE(messages, QStringList(QStringLiteral("Fetching")));
        // Processed comes first, then the total, which is still at its default of 100.
        QTRY_COMPARE(amounts, QList<qulonglong>({7, 100}));
        QCOMPARE(jobs, QList<XoJob *>({&job, &job}));
    }

    void properties()
    {
        TestJob job(TestJob::Never);
        QCOMPARE(job.property("timeout").toInt(), -1);
        QCOMPARE(job.property("autoDelete").toBool(), true);
        QVERIFY(job.setProperty("timeout", 10000));
        QVERIFY(job.setProperty("autoDelete", false));
        QCOMPARE(job.timeout(), 10000);
        QCOMPARE(job.autoDelete(), false);
    }

    void autoDelete_data()
    {
        QTest::addColumn<bool>("autoDelete");
        QTest::newRow("on") << true;
        QTest::newRow("off") << false;
    }

    void autoDelete()
    {
        QFETCH(bool, autoDelete);
        // The QPointer turns null when the job is deleted, which is how the test notices the
        // auto-delete.
        QPointer<TestJob> job = new TestJob(TestJob::Later);
        job->setAutoDelete(autoDelete);
        QSignalSpy finished(job.data(), &XoJob::finished);
        job->start();
        QTRY_COMPARE(finished.count(), 1);
        // A plain processEvents() does not carry out deferred deletes, so they are asked for by
        // type.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
        QCOMPARE(job.isNull(), autoDelete);
        // Frees the job in the "off" case; in the "on" case the pointer is null and delete does
        // nothing.
        delete job.data();
    }

    void waitForFinishedReturnsWhenTheJobEnds()
    {
        TestJob job(TestJob::Later);
        job.setAutoDelete(false);
        job.start();
        job.waitForFinished();
        QCOMPARE(job.events, QStringList({"doStart", "started", "finished"}));
    }

    void waitForFinishedCancelsAfterTheTimeout()
    {
        // Made on the heap with auto-delete left on. The job still has to exist right after
        // waitForFinished(), because it is used below.
        QPointer<TestJob> job = new TestJob(TestJob::Never);
        job->setTimeout(50);
        QSignalSpy finished(job.data(), &XoJob::finished);
        int error = -1;
        QString text;
        // Copies the error while the signal is being emitted, when the job is sure to exist.
        connect(job.data(), &XoJob::finished, this, [&](XoJob *sender) {
            error = sender->error();
            text = sender->errorString();
        });
        job->start();
        job->waitForFinished();

        QCOMPARE(finished.count(), 1);
        QCOMPARE(error, int(XoJob::Canceled));
        QCOMPARE(text, QStringLiteral("Canceled"));
        QCOMPARE(job->cancelCalls, 1);
        // Auto-deleted once the event loop comes round.
        QTRY_VERIFY(job.isNull());
    }

    void timeoutOutlivesWaitForStarted()
    {
        TestJob job(TestJob::Never);
        job.setAutoDelete(false);
        job.setTimeout(50);
        QSignalSpy finished(&job, &XoJob::finished);
        job.start();
        job.waitForStarted();
        QCOMPARE(job.events, QStringList({"doStart", "started"}));
        QCOMPARE(finished.count(), 0);
        // Nothing waits on the job any more, yet the 50 ms limit still applies and cancels it from
        // the event loop.
        QTRY_COMPARE(finished.count(), 1);
        QCOMPARE(job.error(), int(XoJob::Canceled));
    }

    // The signals will not come again; waiting for them must not hang. A
    // stand-in for the lost signal ends the wait if it does.
    void waitingOnAFinishedJobReturnsAtOnce_data()
    {
        QTest::addColumn<int>("timeout");
        QTest::newRow("no timeout") << -1;
        QTest::newRow("timeout") << 20;
    }

    void waitingOnAFinishedJobReturnsAtOnce()
    {
        QFETCH(int, timeout);
        TestJob job(TestJob::Later);
        job.setAutoDelete(false);
        job.setTimeout(timeout);
        QSignalSpy finished(&job, &XoJob::finished);
        job.start();
        QTRY_COMPARE(finished.count(), 1);

        bool hung = false;
        QTimer rescue;
        rescue.setInterval(5000);
        // If a wait hangs, this emits both signals by hand after 5 seconds, so the test ends with
        // a failure instead of blocking the run.
        connect(&rescue, &QTimer::timeout, &job, [&] {
            hung = true;
            emit job.started(&job);
            emit job.finished(&job);
        });
        rescue.start();
        job.waitForStarted();
        job.waitForFinished();
        rescue.stop();

        QVERIFY(!hung);
        QCOMPARE(finished.count(), 1);
        // With the 20 ms timeout this also shows that the limit does not cancel a job that has
        // already ended.
        QCOMPARE(job.error(), int(XoJob::NoError));
    }
};

QTEST_GUILESS_MAIN(tst_XoJob)
#include "tst_xojob.moc"
