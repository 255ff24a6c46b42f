#pragma once

#include "network/observer.h"

#include <QCryptographicHash>

#include <array>

namespace Vantle {

// Watches one transfer: counts and hashes the bytes, measures the speed over
// the last five seconds (50 ticks of 100 ms) and turns this into a percentage
// and a status text. Belongs to the thread that creates it; not locked.
class FileTaskObserver : public Observer
{
    Q_OBJECT

public:
    explicit FileTaskObserver(QCryptographicHash::Algorithm algorithm);
    ~FileTaskObserver() override;

    // What the constructor does: zero counts, speed ring and hash, and start
    // the speed timer.
    void init();

    // 0 while the total is unknown or exceeded.
    int progressValue() const override;
    QString progressText() const override;

    // The raw hash over every byte handed in so far.
    QByteArray checkSum() const;
    void addCheckSumData(const char *data, int length);

    void addSample(qint64 bytes);
    void setBytesTransfered(qint64 bytes);
    void addBytesTransfered(qint64 bytes);
    // -1 (or any value up to 0): unknown.
    void setBytesToTransfer(qint64 bytes);
    qint64 bytesToTransfer() const;

protected:
    // One speed tick; the timer id is not checked.
    void timerEvent(QTimerEvent *event) override;

private:
    static constexpr int SampleCount = 50;

    int m_timerId = -1;
    int m_timerInterval = 100;
    qint64 m_bytesTransfered = 0;
    qint64 m_bytesToTransfer = 0;
    std::array<qint64, SampleCount> m_samples{};
    quint32 m_sampleIndex = 0;
    qint64 m_bytesPerSecond = 0;
    qint64 m_currentSpeedBin = 0;
    QCryptographicHash m_hash;
};

} // namespace Vantle
