/*
 * Copies a file in small steps driven by a zero-interval timer, so that the event loop keeps
 * running during a large copy. doDownload() opens both files and starts the timer, and
 * timerEvent() passes its ticks to copyChunk(), which reads, writes and hashes one chunk. A read
 * of zero bytes ends the copy through setDownloadCompleted(). A failure during the copy, or a
 * cancellation, first stops the timer, then lets onError() discard the files, and only then
 * reports the new state. copyTimerId is -1 while no copy runs, which doDownload() and
 * cancelDownload() rely on.
 */
#include "network/localfiledownloader.h"

#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QTemporaryFile>
#include <QTimerEvent>

#include <sys/stat.h>

namespace XoUpdater {

namespace {
// A file of 70000 bytes takes reads of 32768, 32768 and 4464 bytes, then one of 0 bytes that ends
// the copy.
constexpr qint64 ChunkSize = 32768;

// The same file under another name (a link, a second hard link, another
// spelling of the path): opening the target truncates the source.
bool isSameFile(const QString &a, const QString &b)
{
    struct stat first;
    struct stat second;
    // stat() follows symbolic links, so a link compares equal to its target. It fails for a
    // destination that does not exist yet, which then counts as a different file.
    if (::stat(QFile::encodeName(a).constData(), &first) != 0
        || ::stat(QFile::encodeName(b).constData(), &second) != 0) {
        return false;
    }
    // Inode numbers are unique only within one device, so both values must match.
    return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}
} // namespace

class LocalFileDownloader::Private
{
public:
    // The files are children of the downloader but are deleted earlier, in onSuccess() or
    // onError(). QPointer becomes null at that moment, so later checks and deletes never see a
    // dangling pointer.
    QPointer<QFile> source;
    QPointer<QFile> destination;
    // The requested name before the copy, the actual one after success. Empty asks for a temporary
    // file.
    QString destinationFileName;
    bool downloaded = false;
    int copyTimerId = -1;
};

LocalFileDownloader::LocalFileDownloader(QObject *parent)
    : FileDownloader(QStringLiteral("file"), parent)
    , d(new Private)
{
}

LocalFileDownloader::~LocalFileDownloader()
{
    if (isAutoRemoveDownloadedFile() && !d->destinationFileName.isEmpty()) {
        QFile::remove(d->destinationFileName);
    }
}

bool LocalFileDownloader::canDownload() const
{
    const QFileInfo info(url().toLocalFile());
    return info.exists() && info.isReadable();
}

bool LocalFileDownloader::isDownloaded() const
{
    return d->downloaded;
}

QString LocalFileDownloader::downloadedFileName() const
{
    return d->destinationFileName;
}

void LocalFileDownloader::setDownloadedFileName(const QString &name)
{
    d->destinationFileName = name;
}

// Passes on the parent only: neither the destination name nor the state of a copy is carried over.
LocalFileDownloader *LocalFileDownloader::clone(QObject *parent) const
{
    return new LocalFileDownloader(parent);
}

void LocalFileDownloader::cancelDownload()
{
    if (d->copyTimerId < 0) {
        return;
    }
    killTimer(d->copyTimerId);
    d->copyTimerId = -1;
    onError();
    setDownloadCanceled();
}

void LocalFileDownloader::doDownload()
{
    // A second call during a copy or after a success does nothing, whereas a failed or cancelled
    // copy may be started again.
    if (d->downloaded || d->copyTimerId >= 0) {
        return;
    }

    const QString sourcePath = url().toLocalFile();
    d->source = new QFile(sourcePath, this);
    if (!d->source->open(QIODevice::ReadOnly)) {
        onError();
        setDownloadAborted(tr("Cannot open source file '%1' for reading.").arg(QFileInfo(sourcePath).fileName()));
        return;
    }

    // Must come before the destination is opened, since Truncate would already have emptied the
    // source.
    if (!d->destinationFileName.isEmpty() && isSameFile(sourcePath, d->destinationFileName)) {
        const QString name = QFileInfo(sourcePath).fileName();
        onError();
        setDownloadAborted(tr("Cannot copy '%1' onto itself.").arg(name));
        return;
    }

    if (!d->destinationFileName.isEmpty()) {
        d->destination = new QFile(d->destinationFileName, this);
        d->destination->open(QIODevice::ReadWrite | QIODevice::Truncate);
    } else {
        d->destination = new QTemporaryFile(this);
        d->destination->open(QIODevice::ReadWrite);
    }

    // Covers both branches above, which do not look at the result of open() themselves.
    if (!d->destination->isOpen()) {
        const QString name = QFileInfo(d->destination->fileName()).fileName();
        onError();
        setDownloadAborted(tr("Cannot open destination file '%1' for writing.").arg(name));
        return;
    }

    runDownloadSpeedTimer();
    // The id is stored before downloadStarted() is emitted, so a slot that cancels from that
    // signal finds a running copy to stop.
    d->copyTimerId = startTimer(0);
    emit downloadStarted();
    emit downloadProgress(0.0);
}

void LocalFileDownloader::timerEvent(QTimerEvent *event)
{
    if (event->timerId() == downloadSpeedTimerId()) {
        emitDownloadSpeed();
        emitDownloadStatus();
        emitDownloadProgress();
        emitEstimatedDownloadTime();
    } else if (event->timerId() == d->copyTimerId && d->source && d->destination) {
        copyChunk();
    }
}

void LocalFileDownloader::copyChunk()
{
    QByteArray buffer(int(ChunkSize), Qt::Uninitialized);
    const qint64 read = d->source->read(buffer.data(), ChunkSize);

    // A failed read must not pass for the end of the data: completing here
    // would report a truncated copy as a finished download.
    if (read < 0) {
        killTimer(d->copyTimerId);
        d->copyTimerId = -1;
        // Name and reason are copied out first because onError() deletes the file object they come
        // from.
        const QString name = QFileInfo(d->source->fileName()).fileName();
        const QString reason = d->source->errorString();
        onError();
        setDownloadAborted(tr("Reading from %1 failed: %2").arg(name, reason));
        return;
    }

    qint64 written = 0;
    // write() may take fewer bytes than offered, so the rest is offered again from the new offset.
    // At the end of the data read is 0 and the loop is skipped.
    while (written < read) {
        const qint64 count = d->destination->write(buffer.constData() + written, read - written);
        if (count < 0) {
            killTimer(d->copyTimerId);
            d->copyTimerId = -1;
            const QString name = d->destination->fileName();
            const QString reason = d->destination->errorString();
            onError();
            setDownloadAborted(tr("Writing to %1 failed: %2").arg(name, reason));
            return;
        }
        written += count;
    }

    addSample(read);
    addCheckSumData(buffer.constData(), int(read));

    QString tooLarge;
    // pos() is the number of bytes read so far, so the limit is held against the real data and not
    // against a size announced beforehand. The current chunk has already been written by then.
    if (exceedsMaximumSize(d->source->pos(), &tooLarge)) {
        killTimer(d->copyTimerId);
        d->copyTimerId = -1;
        onError();
        setDownloadAborted(tooLarge);
        return;
    }

    if (read == 0) {
        // QFile buffers its writes, so a full disk may show up only here. Completion therefore
        // waits for the flush to succeed.
        const bool flushed = d->destination->flush();
        killTimer(d->copyTimerId);
        d->copyTimerId = -1;
        if (!flushed) {
            const QString name = d->destination->fileName();
            const QString reason = d->destination->errorString();
            onError();
            setDownloadAborted(tr("Writing to %1 failed: %2").arg(name, reason));
            return;
        }
        setDownloadCompleted();
        return;
    }

    const qint64 position = d->source->pos();
    const qint64 size = d->source->size();
    setProgress(position, size);
    // After the first chunk of a 65536-byte file this reports 32768 / 65536 = 0.5. A size of 0 is
    // caught to avoid dividing by zero.
    emit downloadProgress(size == 0 ? 0.0 : double(position) / double(size));
}

void LocalFileDownloader::onSuccess()
{
    d->downloaded = true;
    // For a temporary file this is where the generated name is recorded, so it must be read before
    // the object is deleted.
    d->destinationFileName = d->destination->fileName();
    // A QTemporaryFile removes its file when destroyed, so this has to be switched off before the
    // delete below.
    if (auto *temporary = qobject_cast<QTemporaryFile *>(d->destination.data())) {
        temporary->setAutoRemove(false);
    }
    d->destination->close();
    delete d->destination;
    delete d->source;
    stopDownloadSpeedTimer();
}

// Also forgets the requested name, so a retry writes to a temporary file unless the name is set
// again. A temporary file still has its auto-removal on here and disappears with its object.
void LocalFileDownloader::onError()
{
    d->downloaded = false;
    d->destinationFileName.clear();
    delete d->destination;
    delete d->source;
    stopDownloadSpeedTimer();
}

} // namespace XoUpdater
