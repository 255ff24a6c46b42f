/*
 * Streams a Qt resource through the base class's checksum in small steps, so the event loop keeps
 * running. doDownload() opens the file and starts a zero-interval timer, timerEvent() passes its
 * ticks to readChunk(), and readChunk() stops the timer before it reports completion or an abort.
 * The timer id doubles as the busy flag, so whatever ends a run must kill the timer and set the id
 * back to -1.
 */
#include "network/resourcefiledownloader.h"

#include "foundation/fileutils.h"

#include <QFile>
#include <QFileInfo>
#include <QTimerEvent>

namespace XoUpdater {

namespace {
constexpr qint64 ChunkSize = 32768;
}

class ResourceFileDownloader::Private
{
public:
    int readTimerId = -1;
    QFile resourceFile;
    bool downloaded = false;
};

ResourceFileDownloader::ResourceFileDownloader(QObject *parent)
    : FileDownloader(QStringLiteral("resource"), parent)
    , d(new Private)
{
}

ResourceFileDownloader::~ResourceFileDownloader() = default;

bool ResourceFileDownloader::canDownload() const
{
    const QFileInfo info(Vantle::pathFromUrl(url()));
    return info.exists() && info.isReadable();
}

bool ResourceFileDownloader::isDownloaded() const
{
    return d->downloaded;
}

QString ResourceFileDownloader::downloadedFileName() const
{
    return d->resourceFile.fileName();
}

void ResourceFileDownloader::setDownloadedFileName(const QString &name)
{
    Q_UNUSED(name)
}

ResourceFileDownloader *ResourceFileDownloader::clone(QObject *parent) const
{
    // The clone starts blank: neither the URL nor the state of a read is carried over.
    return new ResourceFileDownloader(parent);
}

void ResourceFileDownloader::cancelDownload()
{
    if (d->readTimerId < 0) {
        return;
    }
    killTimer(d->readTimerId);
    d->readTimerId = -1;
    setDownloadCanceled();
}

void ResourceFileDownloader::doDownload()
{
    if (d->downloaded || d->readTimerId >= 0) {
        return;
    }

    QUrl fileUrl = url();
    fileUrl.setScheme(QStringLiteral("file"));
    d->resourceFile.setFileName(QStringLiteral(":%1").arg(fileUrl.toLocalFile()));

    emit downloadStarted();
    emit downloadProgress(0.0);

    // Whether it opened is looked at by the first read step.
    d->resourceFile.open(QIODevice::ReadOnly);
    d->readTimerId = startTimer(0);
}

void ResourceFileDownloader::timerEvent(QTimerEvent *event)
{
    if (event->timerId() == d->readTimerId) {
        readChunk();
    }
}

void ResourceFileDownloader::readChunk()
{
    if (!d->resourceFile.isOpen()) {
        // Both texts are copied first because onError() closes the file and clears its name.
        const QString path = d->resourceFile.fileName();
        const QString reason = d->resourceFile.errorString();
        onError();
        killTimer(d->readTimerId);
        d->readTimerId = -1;
        emit downloadProgress(1.0);
        setDownloadAborted(tr("Could not read resource file \"%1\". Reason:").arg(path) + QLatin1Char(' ') + reason);
        return;
    }

    // The buffer is not zeroed, so only the first "read" bytes of it may be used.
    QByteArray buffer(int(ChunkSize), Qt::Uninitialized);
    const qint64 read = d->resourceFile.read(buffer.data(), ChunkSize);
    // A failed read is not the end of the data: the hash would cover a
    // truncated resource and still be reported as complete.
    if (read < 0) {
        const QString path = d->resourceFile.fileName();
        const QString reason = d->resourceFile.errorString();
        onError();
        killTimer(d->readTimerId);
        d->readTimerId = -1;
        setDownloadAborted(tr("Could not read resource file \"%1\". Reason:").arg(path) + QLatin1Char(' ') + reason);
        return;
    }

    addSample(read);
    addCheckSumData(buffer.constData(), int(read));

    // Only an empty read ends the run: 70000 bytes take reads of 32768, 32768 and 4464, then one
    // of 0.
    if (read == 0) {
        killTimer(d->readTimerId);
        d->readTimerId = -1;
        setDownloadCompleted();
        return;
    }

    const qint64 position = d->resourceFile.pos();
    const qint64 size = d->resourceFile.size();
    setProgress(position, size);
    emit downloadProgress(size == 0 ? 0.0 : double(position) / double(size));
}

void ResourceFileDownloader::onSuccess()
{
    // The file name is kept, so downloadedFileName() still names the resource after the close.
    d->resourceFile.close();
    d->downloaded = true;
    stopDownloadSpeedTimer();
}

void ResourceFileDownloader::onError()
{
    d->resourceFile.close();
    d->downloaded = false;
    stopDownloadSpeedTimer();
    // With the name cleared, downloadedFileName() is empty after a failure.
    d->resourceFile.setFileName(QString());
}

} // namespace XoUpdater
