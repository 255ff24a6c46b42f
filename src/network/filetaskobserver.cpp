/*
 * Turns the bytes a transfer reports into a percentage, a status text, a speed and a running hash.
 * Three separate inputs feed these: the transfer counters drive progress, addSample() the speed
 * and addCheckSumData() the hash, so reporting to one does not update the others. A timer moves
 * the samples into a ring and averages it, so the speed changes only while the event loop runs.
 */
#include "network/filetaskobserver.h"

#include "foundation/fileutils.h"

#include <QTimerEvent>

#include <algorithm>

namespace Vantle {

FileTaskObserver::FileTaskObserver(QCryptographicHash::Algorithm algorithm) : m_hash(algorithm)
{
    init();
}

FileTaskObserver::~FileTaskObserver()
{
    if (m_timerId >= 0) {
        killTimer(m_timerId);
    }
}

void FileTaskObserver::init()
{
    m_hash.reset();
    m_bytesTransfered = 0;
    m_bytesToTransfer = 0;
    m_bytesPerSecond = 0;
    m_currentSpeedBin = 0;
    m_sampleIndex = 0;
    // The old timer must go before a new one starts: timerEvent() does not tell timers apart, and
    // two would close the bins twice as often.
    if (m_timerId >= 0) {
        killTimer(m_timerId);
    }
    m_timerId = -1;
    m_timerInterval = 100;
    m_samples.fill(0);
    m_timerId = startTimer(m_timerInterval, Qt::CoarseTimer);
}

int FileTaskObserver::progressValue() const
{
    if (m_bytesToTransfer <= 0 || m_bytesTransfered > m_bytesToTransfer) {
        return 0;
    }
    // Multiplying first keeps the fraction: 300 of 1200 gives 30000 / 1200 = 25, where 300 / 1200
    // alone would be 0.
    return int(m_bytesTransfered * 100 / m_bytesToTransfer);
}

QString FileTaskObserver::progressText() const
{
    QString text;
    if (m_bytesToTransfer > 0) {
        QString received = humanReadableSize(m_bytesTransfered);
        const QString total = humanReadableSize(m_bytesToTransfer);
        // The unit keeps the space before it, so chopping it off leaves a bare number.
        const QString unit = total.mid(total.indexOf(QLatin1Char(' ')));
        // "1.50 of 10.00 KiB": the unit once when both sizes share it.
        if (received.endsWith(unit)) {
            received.chop(unit.size());
        }
        text = tr("%1 of %2").arg(received, total);
    } else if (m_bytesTransfered > 0) {
        text = tr("%1 received.").arg(humanReadableSize(m_bytesTransfered));
    }
    if (!text.isEmpty()) {
        text += QLatin1Char(' ');
    }
    text += tr("(%1/sec)").arg(humanReadableSize(m_bytesPerSecond));

    if (m_bytesToTransfer > 0 && m_bytesPerSecond > 0) {
        const qint64 seconds = (m_bytesToTransfer - m_bytesTransfered) / m_bytesPerSecond;
        // For example, 3725 seconds split into 1 hour, 2 minutes and a rest of 5.
        const qint64 days = seconds / 86400;
        const qint64 hours = seconds / 3600 - 24 * days;
        const qint64 minutes = seconds / 60 - 1440 * days - 60 * hours;
        const qint64 rest = seconds - 60 * (seconds / 60);

        const QString dayPart = days > 0 ? tr("%n day(s), ", "", int(days)) : QString();
        const QString hourPart = hours > 0 ? tr("%n hour(s), ", "", int(hours)) : QString();
        const QString minutePart = minutes > 0 ? tr("%n minute(s)", "", int(minutes)) : QString();
        // Seconds appear only when there is no minutes part, and a rest of 0 is shown as 1.
        const QString secondPart =
            (rest >= 0 && minutePart.isEmpty()) ? tr("%n second(s)", "", int(std::max<qint64>(rest, 1))) : QString();
        text += tr(" - %1%2%3%4 remaining.").arg(dayPart, hourPart, minutePart, secondPart);
    } else {
        text += tr(" - unknown time remaining.");
    }
    return text;
}

QByteArray FileTaskObserver::checkSum() const
{
    return m_hash.result();
}

void FileTaskObserver::addCheckSumData(const char *data, int length)
{
    m_hash.addData(data, length);
}

void FileTaskObserver::addSample(qint64 bytes)
{
    m_currentSpeedBin += bytes;
}

void FileTaskObserver::setBytesTransfered(qint64 bytes)
{
    m_bytesTransfered = bytes;
}

void FileTaskObserver::addBytesTransfered(qint64 bytes)
{
    m_bytesTransfered += bytes;
}

void FileTaskObserver::setBytesToTransfer(qint64 bytes)
{
    m_bytesToTransfer = bytes;
}

qint64 FileTaskObserver::bytesToTransfer() const
{
    return m_bytesToTransfer;
}

void FileTaskObserver::timerEvent(QTimerEvent *event)
{
    Q_UNUSED(event)
    m_samples[m_sampleIndex % SampleCount] = m_currentSpeedBin;
    ++m_sampleIndex;
    m_currentSpeedBin = 0;

    // Until the ring is full only the filled slots count, so unused zeros do not pull the speed
    // down. Two ticks of 1000 and 3000 bytes average 2000 per 100 ms, which makes 20000 per
    // second.
    const quint32 count = std::min<quint32>(m_sampleIndex, SampleCount);
    qint64 sum = 0;
    for (quint32 i = 0; i < count; ++i) {
        sum += m_samples[i];
    }
    m_bytesPerSecond = qint64((sum / qint64(count)) * (1000.0 / m_timerInterval));
}

} // namespace Vantle
