/*
 * Checks how the ProgressCoordinator singleton turns the fractions that several senders report
 * into one whole percentage. A test registers small Sender objects with a share, emits fractions
 * from them and reads the percentage after each step. The coordinator lives for the whole run, so
 * init resets it before each test and data row. Other tests cover undo counting, ignored and
 * queued reports, reset itself and the label and detail texts.
 */
#include "core/progresscoordinator.h"

#include <QtConcurrent>
#include <QtTest>

#include <memory>

using Vantle::ProgressCoordinator;

namespace {

// Emits the signal that the coordinator is given by its string signature. The second signal,
// without an argument, lets a test trigger reset through a connection.
class Sender : public QObject
{
    Q_OBJECT

public:
    void report(double fraction) { emit progressChanged(fraction); }

signals:
    void progressChanged(double fraction);
    void other();
};

// Counts the warnings while it lives; the test's own handler sees none.
class WarningCount
{
public:
    // Zeroes the shared counter and keeps the handler it replaces for the destructor to put back.
    // A second object alive at the same time would zero the first one's count.
    WarningCount()
    {
        s_count = 0;
        m_previous = qInstallMessageHandler(&WarningCount::handle);
    }
    ~WarningCount() { qInstallMessageHandler(m_previous); }
    int count() const { return s_count; }

private:
    // Static because Qt takes a plain function pointer, hence the static count. Messages of other
    // types are dropped while this handler is installed.
    static void handle(QtMsgType type, const QMessageLogContext &, const QString &)
    {
        if (type == QtWarningMsg) {
            ++s_count;
        }
    }
    static int s_count;
    QtMessageHandler m_previous;
};

int WarningCount::s_count = 0;

} // namespace

class tst_ProgressCoordinator : public QObject
{
    Q_OBJECT

private:
    ProgressCoordinator *coordinator() const { return ProgressCoordinator::instance(); }

    // The caller owns the sender and must hold on to it, since destroying it ends its connection.
    // A report of 1.0 contributes the whole share.
    std::unique_ptr<Sender> registered(double share)
    {
        auto sender = std::make_unique<Sender>();
        coordinator()->registerPartProgress(sender.get(), SIGNAL(progressChanged(double)), share);
        return sender;
    }

private slots:
    void init() { coordinator()->reset(); }

    void oneInstance()
    {
        QCOMPARE(ProgressCoordinator::instance(), coordinator());
        QCOMPARE(coordinator()->parent(), QCoreApplication::instance());
    }

    // A report replaces the sender's earlier one: 0.4 of a 0.5 share gives 20, then 1.0 gives 50,
    // not 70. The second sender adds 25 and then 50 on top.
    void workedExample()
    {
        auto first = registered(0.5);
        auto second = registered(0.5);

        first->report(0.4);
        QCOMPARE(coordinator()->progressInPercentage(), 20);
        first->report(1.0);
        QCOMPARE(coordinator()->progressInPercentage(), 50);
        second->report(0.5);
        QCOMPARE(coordinator()->progressInPercentage(), 75);
        second->report(1.0);
        QCOMPARE(coordinator()->progressInPercentage(), 100);
    }

    // Repeating 1.0 must not add the share again. The half report gives 25 + 12.5 = 37.5, shown as
    // 38, and completion gives 50, so no rounding error is carried on.
    void completionCountsOnce()
    {
        auto first = registered(0.25);
        auto second = registered(0.25);
        first->report(1.0);
        first->report(1.0);
        QCOMPARE(coordinator()->progressInPercentage(), 25);
        second->report(0.5);
        QCOMPARE(coordinator()->progressInPercentage(), 38);
        second->report(1.0);
        QCOMPARE(coordinator()->progressInPercentage(), 50);
    }

    // With 0.25 as the new share a full report gives 25; keeping the first share would give 50,
    // adding both 75.
    void registeringAgainChangesTheShareOnly()
    {
        auto sender = registered(0.5);
        coordinator()->registerPartProgress(sender.get(), SIGNAL(progressChanged(double)), 0.25);
        sender->report(1.0);
        QCOMPARE(coordinator()->progressInPercentage(), 25);
    }

    // Ten reserved points leave 90 for the senders: half of a full share is 45, all of it 90.
    // Manual points then fill the gap, and five more are cut off at 100.
    void reservedPointsAreAddedLater()
    {
        coordinator()->addReservePercentagePoints(10);
        auto sender = registered(1.0);
        sender->report(0.5);
        QCOMPARE(coordinator()->progressInPercentage(), 45);
        sender->report(1.0);
        QCOMPARE(coordinator()->progressInPercentage(), 90);
        coordinator()->addManualPercentagePoints(10);
        QCOMPARE(coordinator()->progressInPercentage(), 100);
        coordinator()->addManualPercentagePoints(5);
        QCOMPARE(coordinator()->progressInPercentage(), 100);
    }

    // Twenty points given before any report leave 80 to share out, so a full report on a 0.5 share
    // gives 20 + 40 = 60.
    void manualPointsReduceTheSendersShare()
    {
        coordinator()->addManualPercentagePoints(20);
        QCOMPARE(coordinator()->progressInPercentage(), 20);
        auto sender = registered(0.5);
        sender->report(1.0);
        QCOMPARE(coordinator()->progressInPercentage(), 60);
    }

    // Undo runs from 62 down to 0. Half of a 0.5 share takes off 15.5, and 46.5 shows as 47; the
    // whole share takes off 31, and repeating 1.0 takes off nothing more.
    void undoCountsDownFromTheRoundedPercentage()
    {
        auto forward = registered(1.0);
        forward->report(0.624);
        QCOMPARE(coordinator()->progressInPercentage(), 62);

        coordinator()->setUndoMode();
        // The forward sender is forgotten: its reports change nothing now.
        forward->report(0.9);
        QCOMPARE(coordinator()->progressInPercentage(), 62);

        auto first = registered(0.5);
        auto second = registered(0.5);
        first->report(0.5);
        QCOMPARE(coordinator()->progressInPercentage(), 47);
        first->report(1.0);
        QCOMPARE(coordinator()->progressInPercentage(), 31);
        first->report(1.0);
        QCOMPARE(coordinator()->progressInPercentage(), 31);
        second->report(1.0);
        QCOMPARE(coordinator()->progressInPercentage(), 0);

        // Manual points move the counter only, not the percentage.
        coordinator()->addManualPercentagePoints(10);
        QCOMPARE(coordinator()->progressInPercentage(), 0);
    }

    // An empty warning means that the report must pass silently. A share of 0 is answered like a
    // missing registration, while a fraction of 0 draws no warning even from an unknown sender.
    void ignoredReports_data()
    {
        QTest::addColumn<bool>("known");
        QTest::addColumn<double>("share");
        QTest::addColumn<double>("fraction");
        QTest::addColumn<QString>("warning");

        QTest::newRow("above 1") << true << 0.5 << 1.5 << "The fraction is outside from possible value: 1.5";
        QTest::newRow("below 0") << true << 0.5 << -0.1 << "The fraction is outside from possible value: -0.1";
        QTest::newRow("unregistered") << false << 0.0 << 0.5
                                      << "It seems that this sender was not registered in the right way:";
        QTest::newRow("share 0") << true << 0.0 << 0.5
                                 << "It seems that this sender was not registered in the right way:";
        QTest::newRow("zero, unregistered") << false << 0.0 << 0.0 << QString();
        QTest::newRow("zero") << true << 0.5 << 0.0 << QString();
    }

    void ignoredReports()
    {
        QFETCH(bool, known);
        QFETCH(double, share);
        QFETCH(double, fraction);
        QFETCH(QString, warning);

        auto counted = registered(0.5);
        counted->report(0.5);
        QCOMPARE(coordinator()->progressInPercentage(), 25);

        Sender sender;
        if (known) {
            coordinator()->registerPartProgress(&sender, SIGNAL(progressChanged(double)), share);
        } else {
            // Reaches the slot as a signal would, without being registered.
            connect(&sender, SIGNAL(progressChanged(double)), coordinator(), SLOT(partProgressChanged(double)));
        }
        if (warning.isEmpty()) {
            WarningCount warnings;
            sender.report(fraction);
            QCOMPARE(warnings.count(), 0);
        } else {
            // Escaped so that the text is matched literally. It may match just a part of the
            // message, and the test fails if the message does not arrive.
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QRegularExpression::escape(warning)));
            sender.report(fraction);
        }
        QCOMPARE(coordinator()->progressInPercentage(), 25);

        // What the counted sender reports next is not disturbed.
        counted->report(1.0);
        QCOMPARE(coordinator()->progressInPercentage(), 50);
    }

    // The first 25 points outlive their sender, and the new one adds its own 25. It may be
    // allocated at the freed address, so the two must not be mixed up.
    void destroyedSenderKeepsWhatItReported()
    {
        auto gone = registered(0.5);
        gone->report(0.5);
        gone.reset();
        auto sender = registered(0.5);
        sender->report(0.5);
        QCOMPARE(coordinator()->progressInPercentage(), 50);
    }

    void reportsFromAWorkerThreadArriveQueued()
    {
        auto sender = registered(1.0);
        Sender *raw = sender.get();
        // Signals emitted in the worker are queued for the coordinator's thread, so they take
        // effect once QTRY_COMPARE runs the event loop. The later fraction replaces the earlier
        // one: 60, not 90.
        QFuture<void> done = QtConcurrent::run([raw] {
            raw->report(0.3);
            raw->report(0.6);
        });
        done.waitForFinished();
        QCOMPARE(coordinator()->progressInPercentage(), 0);
        QTRY_COMPARE(coordinator()->progressInPercentage(), 60);
    }

    void resetForgetsSendersButKeepsOtherConnections()
    {
        Sender driver;
        connect(&driver, &Sender::other, coordinator(), &ProgressCoordinator::reset);
        QSignalSpy resets(coordinator(), &ProgressCoordinator::detailTextResetNeeded);

        auto sender = registered(1.0);
        sender->report(0.5);
        coordinator()->setLabelText(QStringLiteral("Installing"));
        emit driver.other();
        QCOMPARE(resets.count(), 1);
        QCOMPARE(coordinator()->progressInPercentage(), 0);
        QCOMPARE(coordinator()->labelText(), QString());

        WarningCount warnings;
        // A sender still connected but no longer registered would cause a warning, so a count of 0
        // shows that reset also cut the connection.
        sender->report(0.8);
        QCOMPARE(coordinator()->progressInPercentage(), 0);
        QCOMPARE(warnings.count(), 0);

        // The reset connection survived the reset's own disconnection.
        emit driver.other();
        QCOMPARE(resets.count(), 2);
    }

    void resetSignalsAlsoWhenNothingWasRegistered()
    {
        QSignalSpy resets(coordinator(), &ProgressCoordinator::detailTextResetNeeded);
        coordinator()->reset();
        QCOMPARE(resets.count(), 1);
    }

    void texts()
    {
        QSignalSpy details(coordinator(), &ProgressCoordinator::detailTextChanged);
        QSignalSpy downloads(coordinator(), &ProgressCoordinator::downloadStatusChanged);

        // The detail signal carries the text with its line breaks, while the label gets it with
        // them removed and no space in their place.
        coordinator()->emitLabelAndDetailTextChanged(QStringLiteral("first line\nsecond line\n"));
        QCOMPARE(details.count(), 1);
        QCOMPARE(details.at(0).at(0).toString(), QStringLiteral("first line\nsecond line\n"));
        QCOMPARE(coordinator()->labelText(), QStringLiteral("first linesecond line"));

        coordinator()->emitDetailTextChanged(QStringLiteral("detail"));
        QCOMPARE(details.count(), 2);
        QCOMPARE(details.at(1).at(0).toString(), QStringLiteral("detail"));
        QCOMPARE(coordinator()->labelText(), QStringLiteral("first linesecond line"));

        coordinator()->setLabelText(QStringLiteral("label"));
        QCOMPARE(coordinator()->labelText(), QStringLiteral("label"));
        QCOMPARE(details.count(), 2);

        coordinator()->emitDownloadStatus(QStringLiteral("1 MiB of 2 MiB"));
        QCOMPARE(downloads.count(), 1);
        QCOMPARE(downloads.at(0).at(0).toString(), QStringLiteral("1 MiB of 2 MiB"));
    }
};

QTEST_GUILESS_MAIN(tst_ProgressCoordinator)

#include "tst_progresscoordinator.moc"
