/*
 * Holds the settings, checksum, progress and speed figures shared by a download, and turns them
 * into signals. The code that moves the data feeds it through addSample, setProgress and
 * addCheckSumData, three independent inputs that must each be supplied. On each timer tick
 * emitDownloadSpeed closes a sample and updates the speed, which the status text and the time
 * estimate then read, so it has to run before them. A transfer ends through setDownloadCompleted,
 * which checks the hash first, or through setDownloadAborted or setDownloadCanceled.
 */
#include "network/filedownloader.h"
#include "network/transferlimits.h"

#include "foundation/fileutils.h"
#include "network/filedownloaderproxyfactory.h"

#include <QBasicTimer>
#include <QCryptographicHash>

#include <algorithm>

namespace XoUpdater {

namespace {
// At the 100 ms tick, 50 samples average the speed over the last five seconds.
constexpr int SampleCount = 50;
}

class FileDownloader::Private
{
public:
    explicit Private(const QString &scheme)
        : scheme(scheme)
    {
    }

    ~Private() { speedTimer.stop(); }

    QUrl url;
    QString scheme;
    QCryptographicHash hash{QCryptographicHash::Sha1};
    // Empty means that no checksum is compared at the end.
    QByteArray assumedSha1 = QByteArray("");
    QString errorString;
    bool autoRemove = true;
    bool followRedirects = false;
    qint64 maximumSize = 0;
    QBasicTimer speedTimer;
    int tickInterval = 100;
    qint64 bytesReceived = 0;
    // Zero or less counts as an unknown total: the status then shows no "of" part and no remaining
    // time.
    qint64 bytesToReceive = 0;
    // A ring indexed by tickCount; once full, each tick overwrites the oldest sample.
    qint64 samples[SampleCount] = {};
    qint64 currentBin = 0;
    quint32 tickCount = 0;
    qint64 downloadSpeed = 0;
    QAuthenticator authenticator;
    std::unique_ptr<FileDownloaderProxyFactory> proxyFactory;
};

FileDownloader::FileDownloader(const QString &scheme, QObject *parent)
    : QObject(parent)
    , d(new Private(scheme))
{
}

FileDownloader::~FileDownloader() = default;

QUrl FileDownloader::url() const
{
    return d->url;
}

void FileDownloader::setUrl(const QUrl &url)
{
    d->url = url;
}

QString FileDownloader::scheme() const
{
    return d->scheme;
}

void FileDownloader::setScheme(const QString &scheme)
{
    d->scheme = scheme;
}

void FileDownloader::download()
{
    // Queued, so this returns before doDownload runs, and the object's thread needs an event loop.
    // The method is found by its name at run time, so renaming it breaks this without a compile
    // error.
    QMetaObject::invokeMethod(this, "doDownload", Qt::QueuedConnection);
}

QByteArray FileDownloader::sha1Sum() const
{
    return d->hash.result();
}

QByteArray FileDownloader::assumedSha1Sum() const
{
    return d->assumedSha1;
}

void FileDownloader::setAssumedSha1Sum(const QByteArray &sha1)
{
    d->assumedSha1 = sha1;
}

QString FileDownloader::errorString() const
{
    return d->errorString;
}

bool FileDownloader::isAutoRemoveDownloadedFile() const
{
    return d->autoRemove;
}

void FileDownloader::setAutoRemoveDownloadedFile(bool autoRemove)
{
    d->autoRemove = autoRemove;
}

bool FileDownloader::followRedirects() const
{
    return d->followRedirects;
}

void FileDownloader::setFollowRedirects(bool follow)
{
    d->followRedirects = follow;
}

QAuthenticator FileDownloader::authenticator() const
{
    return d->authenticator;
}

void FileDownloader::setAuthenticator(const QAuthenticator &authenticator)
{
    // Setting equal credentials again emits nothing, unless the stored ones are still null.
    if (d->authenticator.isNull() || d->authenticator != authenticator) {
        d->authenticator = authenticator;
        emit authenticatorChanged(authenticator);
    }
}

qint64 FileDownloader::maximumSize() const
{
    return d->maximumSize;
}

void FileDownloader::setMaximumSize(qint64 bytes)
{
    // A negative limit becomes 0, which exceedsMaximumSize takes as no limit.
    d->maximumSize = qMax<qint64>(0, bytes);
}

// A size equal to the limit still passes. error is written only when the result is true, and must
// not be null then.
bool FileDownloader::exceedsMaximumSize(qint64 bytes, QString *error) const
{
    if (d->maximumSize <= 0 || bytes <= d->maximumSize) {
        return false;
    }
    *error = Vantle::TransferLimits::tooLargeText(d->url, d->maximumSize);
    return true;
}

void FileDownloader::setProxyFactory(FileDownloaderProxyFactory *factory)
{
    // Takes ownership and deletes the factory held before; null clears it.
    d->proxyFactory.reset(factory);
}

FileDownloaderProxyFactory *FileDownloader::proxyFactory() const
{
    // Gives out a clone, so the held factory stays owned here.
    return d->proxyFactory ? d->proxyFactory->clone() : nullptr;
}

void FileDownloader::cancelDownload()
{
}

void FileDownloader::setDownloadCompleted()
{
    // result() is the raw 20-byte digest, so the expected value must be raw bytes too, not hex
    // text.
    if (!d->assumedSha1.isEmpty() && d->assumedSha1 != d->hash.result()) {
        onError();
        setDownloadAborted(tr("Cryptographic hashes do not match."));
        return;
    }
    onSuccess();
    emit downloadCompleted();
    emit downloadStatus(tr("Download finished."));
}

void FileDownloader::setDownloadAborted(const QString &error)
{
    // Stored before the signals, so that a slot calling errorString() already sees this error.
    d->errorString = error;
    emit downloadStatus(error);
    emit downloadAborted(error);
}

void FileDownloader::setDownloadCanceled()
{
    emit downloadCanceled();
    emit downloadStatus(tr("Download canceled."));
}

void FileDownloader::runDownloadSpeedTimer()
{
    // Starting a running timer would restart its interval and delay the tick.
    if (!d->speedTimer.isActive()) {
        d->speedTimer.start(d->tickInterval, this);
    }
}

void FileDownloader::stopDownloadSpeedTimer()
{
    d->speedTimer.stop();
}

int FileDownloader::downloadSpeedTimerId() const
{
    return d->speedTimer.timerId();
}

void FileDownloader::addSample(qint64 sample)
{
    // Bytes gather here until emitDownloadSpeed moves them into the ring.
    d->currentBin += sample;
}

void FileDownloader::setProgress(qint64 bytesReceived, qint64 bytesToReceive)
{
    d->bytesReceived = bytesReceived;
    d->bytesToReceive = bytesToReceive;
}

void FileDownloader::addCheckSumData(const QByteArray &data)
{
    d->hash.addData(data);
}

void FileDownloader::addCheckSumData(const char *data, int length)
{
    d->hash.addData(data, length);
}

void FileDownloader::resetCheckSumData()
{
    d->hash.reset();
}

// Must run once per tick interval, since the result assumes each sample covers exactly that time.
void FileDownloader::emitDownloadSpeed()
{
    d->samples[d->tickCount % SampleCount] = d->currentBin;
    d->currentBin = 0;
    ++d->tickCount;

    // Until the ring is full, only the filled slots count, so the unused zeros don't pull the
    // average down. The increment above keeps n at 1 or more.
    const quint32 n = std::min<quint32>(d->tickCount, SampleCount);
    qint64 sum = 0;
    for (quint32 i = 0; i < n; ++i) {
        sum += d->samples[i];
    }
    // Scales bytes per tick to bytes per second: an average of 2048 at 100 ms gives 20480.
    d->downloadSpeed = qint64((sum / qint64(n)) * (1000.0 / d->tickInterval));
    emit downloadSpeed(d->downloadSpeed);
}

void FileDownloader::emitDownloadStatus()
{
    QString status;
    if (d->bytesToReceive > 0) {
        QString received = Vantle::humanReadableSize(d->bytesReceived, 2);
        const QString total = Vantle::humanReadableSize(d->bytesToReceive, 2);
        // The unit is taken with its leading blank and dropped from the received size when both
        // match: "1.50 MiB" and "3.00 MiB" give "1.50 of 3.00 MiB".
        const QString unit = total.mid(total.indexOf(QLatin1Char(' ')));
        if (received.endsWith(unit)) {
            received.chop(unit.size());
        }
        status = tr("%1 of %2").arg(received, total);
    } else if (d->bytesReceived > 0) {
        status = tr("%1 downloaded.").arg(Vantle::humanReadableSize(d->bytesReceived, 2));
    }

    status += QLatin1Char(' ') + tr("(%1/sec)").arg(Vantle::humanReadableSize(d->downloadSpeed, 2));

    // Also keeps a speed of zero out of the division below.
    if (d->bytesToReceive < 1 || d->downloadSpeed < 1) {
        status += tr(" - unknown time remaining.");
    } else {
        // 93784 seconds split into 1 day, 2 hours, 3 minutes and 4 seconds.
        const qint64 left = (d->bytesToReceive - d->bytesReceived) / d->downloadSpeed;
        const qint64 days = left / 86400;
        const qint64 hours = left / 3600 - 24 * days;
        const qint64 minutes = left / 60 - 1440 * days - 60 * hours;
        const qint64 seconds = left % 60;

        const QString dayPart = days > 0 ? tr("%n day(s), ", "", int(days)) : QString();
        const QString hourPart = hours > 0 ? tr("%n hour(s), ", "", int(hours)) : QString();
        const QString minutePart = minutes > 0 ? tr("%n minute(s)", "", int(minutes)) : QString();
        // Seconds show only when there are no minutes, and as at least 1, so the text never lacks
        // a number: 0 left reads as 1 second.
        const QString secondPart = (seconds >= 0 && minutePart.isEmpty())
            ? tr("%n second(s)", "", int(std::max<qint64>(seconds, 1)))
            : QString();
        status += tr(" - %1%2%3%4 remaining.").arg(dayPart, hourPart, minutePart, secondPart);
    }
    emit downloadStatus(status);
}

void FileDownloader::emitDownloadProgress()
{
    emit downloadProgress(qlonglong(d->bytesReceived), qlonglong(d->bytesToReceive));
}

void FileDownloader::emitEstimatedDownloadTime()
{
    if (d->bytesToReceive > 0 && d->downloadSpeed > 0) {
        emit estimatedDownloadTime(int((d->bytesToReceive - d->bytesReceived) / d->downloadSpeed));
    } else {
        // -1 tells receivers that the time is unknown.
        emit estimatedDownloadTime(-1);
    }
}

} // namespace XoUpdater
