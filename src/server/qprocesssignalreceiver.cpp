/*
 * Records the signals of one QProcess so that they can be fetched later in a batch. Each slot
 * turns its signal into a name from Protocol followed by the signal's arguments, and record() adds
 * these to a shared list. takeSignals() hands over the list and empties it, while clearSignals()
 * drops what has gathered. A mutex guards the list in all three, so the fetching side may run in
 * another thread than the slots.
 */
#include "server/qprocesssignalreceiver.h"

#include "server/protocol.h"

namespace Vantle {

// The process becomes the parent and deletes the receiver with itself. A QObject child must live
// in its parent's thread, so construct it there.
QProcessSignalReceiver::QProcessSignalReceiver(QProcess *process)
    : QObject(process)
{
    connect(process, &QProcess::bytesWritten, this, &QProcessSignalReceiver::onBytesWritten);
    connect(process, &QProcess::aboutToClose, this, &QProcessSignalReceiver::onAboutToClose);
    connect(process, &QProcess::readChannelFinished, this, &QProcessSignalReceiver::onReadChannelFinished);
    connect(process, &QProcess::errorOccurred, this, &QProcessSignalReceiver::onError);
    connect(process, &QProcess::readyReadStandardOutput, this, &QProcessSignalReceiver::onReadyReadStandardOutput);
    connect(process, &QProcess::readyReadStandardError, this, &QProcessSignalReceiver::onReadyReadStandardError);
    connect(process, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), this,
        &QProcessSignalReceiver::onFinished);
    connect(process, &QProcess::readyRead, this, &QProcessSignalReceiver::onReadyRead);
    connect(process, &QProcess::started, this, &QProcessSignalReceiver::onStarted);
    connect(process, &QProcess::stateChanged, this, &QProcessSignalReceiver::onStateChanged);
}

QProcessSignalReceiver::~QProcessSignalReceiver() = default;

QVariantList QProcessSignalReceiver::takeSignals()
{
    // Swapping under the lock empties the list in the same step: a signal recorded meanwhile lands
    // in this batch or the next, never in both or neither.
    QMutexLocker locker(&m_mutex);
    QVariantList taken;
    taken.swap(m_signals);
    return taken;
}

void QProcessSignalReceiver::clearSignals()
{
    QMutexLocker locker(&m_mutex);
    m_signals.clear();
}

void QProcessSignalReceiver::record(const QVariantList &values)
{
    QMutexLocker locker(&m_mutex);
    // Appending a list to a list joins their elements, so records lie flat, one after another, and
    // a reader must know from each name how many arguments follow.
    m_signals.append(values);
}

void QProcessSignalReceiver::onBytesWritten(qint64 count)
{
    record({QString::fromLatin1(Protocol::QProcessSignalBytesWritten), count});
}

void QProcessSignalReceiver::onAboutToClose()
{
    record({QString::fromLatin1(Protocol::QProcessSignalAboutToClose)});
}

void QProcessSignalReceiver::onReadChannelFinished()
{
    record({QString::fromLatin1(Protocol::QProcessSignalReadChannelFinished)});
}

void QProcessSignalReceiver::onError(QProcess::ProcessError error)
{
    // Enumerators are stored as plain int, a type QVariant can stream without registration.
    record({QString::fromLatin1(Protocol::QProcessSignalError), int(error)});
}

void QProcessSignalReceiver::onReadyReadStandardOutput()
{
    record({QString::fromLatin1(Protocol::QProcessSignalReadyReadStandardOutput)});
}

void QProcessSignalReceiver::onReadyReadStandardError()
{
    record({QString::fromLatin1(Protocol::QProcessSignalReadyReadStandardError)});
}

void QProcessSignalReceiver::onFinished(int exitCode, QProcess::ExitStatus exitStatus)
{
    // A normal exit with code 3 adds three elements: the name, 3 and 0.
    record({QString::fromLatin1(Protocol::QProcessSignalFinished), exitCode, int(exitStatus)});
}

void QProcessSignalReceiver::onReadyRead()
{
    record({QString::fromLatin1(Protocol::QProcessSignalReadyRead)});
}

void QProcessSignalReceiver::onStarted()
{
    record({QString::fromLatin1(Protocol::QProcessSignalStarted)});
}

void QProcessSignalReceiver::onStateChanged(QProcess::ProcessState newState)
{
    record({QString::fromLatin1(Protocol::QProcessSignalStateChanged), int(newState)});
}

} // namespace Vantle
