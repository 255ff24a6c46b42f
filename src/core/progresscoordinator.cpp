/*
 * Adds up weighted progress reports into one percentage: a base of completed work plus the pending
 * points of senders still under way. A report finds its sender's entry through sender(), replaces
 * that entry's pending points and, at a fraction of 1, moves them into the base. Manual and
 * reserved points shrink what the senders share. Registration has to come before the first report;
 * reset() and setUndoMode() drop all registrations, so the next phase registers again.
 */
#include "core/progresscoordinator.h"

#include <QCoreApplication>
#include <QDebug>
#include <QPointer>
#include <QVector>

namespace Vantle {

namespace {

// A sender as the coordinator knows it. The guard turns null when the sender
// is destroyed; its entry stays, so what it reported keeps counting.
struct Part
{
    QPointer<QObject> sender;
    double size = 0.0;
    // The points its unfinished work contributes now; 0 once it completed.
    double pending = 0.0;
    // Whether it has reported anything that counted yet.
    bool reported = false;
};

} // namespace

class ProgressCoordinatorPrivate
{
public:
    // A linear table: lookups cost no more than the sum over all senders
    // that every report needs anyway, and a destroyed sender whose address
    // is reused cannot be mistaken for the new one.
    QVector<Part> parts;
    QString labelText;
    double currentPercentage = 0.0;
    // Outside undo mode this holds the points of completed senders alone, and manual points are
    // added at each calculation. In undo mode it starts at undoBase, which already contains them.
    double basePercentage = 0.0;
    int manualPoints = 0;
    int reservedPoints = 0;
    bool undo = false;
    double undoBase = 0.0;

    Part *find(const QObject *sender)
    {
        for (Part &part : parts) {
            if (part.sender && part.sender.data() == sender) {
                return &part;
            }
        }
        return nullptr;
    }

    // Leaves out the reporting sender, whose pending points are about to be replaced; including
    // them would count its work twice.
    double othersPending(const QObject *sender) const
    {
        double sum = 0.0;
        for (const Part &part : parts) {
            if (part.sender.isNull() || part.sender.data() != sender) {
                sum += part.pending;
            }
        }
        return sum;
    }
};

ProgressCoordinator::ProgressCoordinator(QObject *parent) : QObject(parent), d(new ProgressCoordinatorPrivate) {}

ProgressCoordinator::~ProgressCoordinator() = default;

ProgressCoordinator *ProgressCoordinator::instance()
{
    // The application object deletes the coordinator as its child. The guard then turns null, and
    // a later call creates a new one instead of returning a dangling pointer.
    static QPointer<ProgressCoordinator> coordinator;
    if (!coordinator) {
        coordinator = new ProgressCoordinator(QCoreApplication::instance());
    }
    return coordinator;
}

void ProgressCoordinator::registerPartProgress(QObject *sender, const char *signal, double partProgressSize)
{
    if (Part *part = d->find(sender)) {
        part->size = partProgressSize;
    } else {
        Part added;
        added.sender = sender;
        added.size = partProgressSize;
        d->parts.append(added);
    }
    // The signal comes as text from the callers; a second registration must
    // not deliver every report twice.
    connect(sender, signal, this, SLOT(partProgressChanged(double)),
            Qt::ConnectionType(Qt::AutoConnection | Qt::UniqueConnection));
}

void ProgressCoordinator::partProgressChanged(double fraction)
{
    if (fraction < 0 || fraction > 1) {
        qWarning().noquote() << "The fraction is outside from possible value:" << QString::number(fraction, 'g', 6);
        return;
    }
    if (fraction == 0) {
        return;
    }

    QObject *origin = sender();
    Part *part = d->find(origin);
    // Pending is also 0 before the first report, so the reported flag is what lets a sender count
    // whose first report is already 1.
    if (fraction == 1 && part && part->reported && part->pending == 0) {
        return;
    }
    const double size = part ? part->size : 0.0;
    // Also catches a share registered as 0, and ensures that part is not null further down.
    if (size == 0) {
        qWarning() << "It seems that this sender was not registered in the right way:" << origin;
        return;
    }

    double partPercentage;
    double newPercentage;
    if (d->undo) {
        // With undoBase 60, a share of 0.5 and a fraction of 1 this is 30, which takes a base of
        // 60 down to 30.
        partPercentage = size * d->undoBase * fraction;
        newPercentage = d->basePercentage - partPercentage + d->othersPending(origin);
    } else {
        // With 10 manual and 5 reserved points, 85 are left to share. A share of 0.5 at fraction
        // 0.5 gives 21.25; with an empty base and no other sender the total is 31.25, shown as 31.
        partPercentage = size * (100 - d->manualPoints - d->reservedPoints) * fraction;
        newPercentage = d->manualPoints + d->basePercentage + partPercentage + d->othersPending(origin);
    }

    if (newPercentage < 0) {
        qDebug() << newPercentage << "is smaller than 0 - this should not happen more than once";
        newPercentage = 0;
    } else if (newPercentage > 100) {
        qDebug() << newPercentage << "is bigger than 100 - this should not happen more than once";
        newPercentage = 100;
    }

    const int shown = qRound(d->currentPercentage);
    const int next = qRound(newPercentage);
    if ((!d->undo && shown > next) || (d->undo && shown < next)) {
        qDebug() << "Something is wrong with the calculation of the progress.";
    }
    d->currentPercentage = newPercentage;

    part->reported = true;
    if (fraction == 1) {
        d->basePercentage += d->undo ? -partPercentage : partPercentage;
        // The points are in the base now; left pending, they would count twice in other senders'
        // reports.
        part->pending = 0;
    } else {
        part->pending = partPercentage;
    }
}

void ProgressCoordinator::disconnectAllSenders()
{
    for (const Part &part : qAsConst(d->parts)) {
        if (part.sender) {
            QObject::disconnect(part.sender.data(), nullptr, this, nullptr);
        }
    }
    d->parts.clear();
}

void ProgressCoordinator::reset()
{
    disconnectAllSenders();
    d->labelText.clear();
    d->undoBase = 0;
    d->undo = false;
    d->manualPoints = 0;
    d->reservedPoints = 0;
    d->basePercentage = 0;
    d->currentPercentage = 0;
    emit detailTextResetNeeded();
}

void ProgressCoordinator::setUndoMode()
{
    d->undo = true;
    disconnectAllSenders();
    // Rounded so that the countdown starts from the number progressInPercentage() already
    // returned: 41.6 becomes 42.
    d->undoBase = qRound(d->currentPercentage);
    d->basePercentage = d->undoBase;
}

QString ProgressCoordinator::labelText() const
{
    return d->labelText;
}

void ProgressCoordinator::setLabelText(const QString &text)
{
    d->labelText = text;
}

int ProgressCoordinator::progressInPercentage() const
{
    return qRound(d->currentPercentage);
}

void ProgressCoordinator::addManualPercentagePoints(int value)
{
    d->manualPoints += value;
    if (d->undo) {
        return;
    }
    // Shows the points without waiting for a report. The next report calculates afresh from
    // manualPoints, so they are not added twice.
    d->currentPercentage = qMin(100.0, d->currentPercentage + value);
    QCoreApplication::processEvents();
}

void ProgressCoordinator::addReservePercentagePoints(int value)
{
    d->reservedPoints += value;
}

void ProgressCoordinator::emitDetailTextChanged(const QString &text)
{
    emit detailTextChanged(text);
}

void ProgressCoordinator::emitLabelAndDetailTextChanged(const QString &text)
{
    // Emitted before the label changes: a directly connected slot that calls labelText() still
    // gets the previous label.
    emit detailTextChanged(text);
    d->labelText = QString(text).remove(QLatin1Char('\n'));
    QCoreApplication::processEvents();
}

void ProgressCoordinator::emitDownloadStatus(const QString &status)
{
    emit downloadStatusChanged(status);
}

} // namespace Vantle
