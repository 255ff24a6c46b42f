#pragma once

#include <QObject>
#include <QString>

#include <memory>

namespace Vantle {

class ProgressCoordinatorPrivate;

// Turns the progress of many senders (the operations of a run, the archive
// download) into one percentage from 0 to 100, and relays the label, detail
// and download texts that the progress page shows.
//
// A run resets it, then registers each sender with the share of the whole
// its work represents; the sender reports fractions from 0 to 1 through a
// progress signal of its own. A rollback switches to undo mode, where the
// percentage counts down from where it stood and the rollback's senders are
// registered afresh.
//
// One per process, a child of the application object. Main thread only and
// not locked: senders on worker threads reach it through queued signals.
class ProgressCoordinator : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(ProgressCoordinator)

public:
    // Created on first use with the application object as its parent.
    static ProgressCoordinator *instance();

    ~ProgressCoordinator() override;

    // signal is the SIGNAL() text of a progressChanged(double)-like signal of
    // sender; partProgressSize is the sender's share as a fraction of 1. A
    // sender registered again keeps its connection and gets the new share.
    // Does not take ownership of sender; a sender destroyed later stays
    // counted with what it had reported until reset() or setUndoMode().
    void registerPartProgress(QObject *sender, const char *signal, double partProgressSize);

public Q_SLOTS:
    // For the registered sender that emitted the signal. A fraction outside
    // 0..1, or one from a sender that was not registered, is logged and
    // changes nothing; a repeated completion counts once.
    void partProgressChanged(double fraction);

    // Back to normal mode at 0 with an empty label; forgets all senders and
    // emits detailTextResetNeeded().
    void reset();
    // Counts down from the rounded current percentage; forgets all senders.
    void setUndoMode();

    QString labelText() const;
    // No signal.
    void setLabelText(const QString &text);

    int progressInPercentage() const;

    // Points the runs add themselves; outside undo mode they raise the
    // percentage at once (at most to 100) and let pending events run.
    void addManualPercentagePoints(int value);
    // Points kept back from the senders' share, added later as manual points.
    void addReservePercentagePoints(int value);

    void emitDetailTextChanged(const QString &text);
    // The text as a detail line, and without line breaks as the label; lets
    // pending events run.
    void emitLabelAndDetailTextChanged(const QString &text);
    void emitDownloadStatus(const QString &status);

Q_SIGNALS:
    void detailTextChanged(const QString &text);
    void detailTextResetNeeded();
    void downloadStatusChanged(const QString &status);

private:
    explicit ProgressCoordinator(QObject *parent);
    // Only the senders' connections to this object; whatever else is
    // connected to it (the core's run signals to reset()) stays.
    void disconnectAllSenders();

    std::unique_ptr<ProgressCoordinatorPrivate> d;
};

} // namespace Vantle
