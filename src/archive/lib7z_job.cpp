/*
 * Runs the blocking archive functions as jobs that report through signals. start() or run() leads
 * to the doStart() of the concrete job, which calls the facade, turns an exception into an error
 * code with a text, and ends with emitResult(). While an item is extracted, ExtractCallbackJobImpl
 * passes the progress on to the job's signal. Inputs are set before the start; results and errors
 * are read once finished has arrived.
 */
#include "archive/lib7z_job.h"

#include "archive/lib7z_facade.h"

#include <QCoreApplication>
#include <QFileDevice>
#include <QMetaObject>
#include <QPointer>

namespace Lib7z {

Job::Job(QObject *parent)
    : QObject(parent)
{
    // A queued connection can deliver finished(Lib7z::Job *) only if the pointer type is known to
    // Qt's meta-type system.
    qRegisterMetaType<Lib7z::Job *>();
}

Job::~Job() = default;

void Job::start()
{
    // The call goes by name, so doStart must remain a slot. Being queued, it returns at once even
    // in the job's own thread, and the work needs a running event loop there.
    QMetaObject::invokeMethod(this, "doStart", Qt::QueuedConnection);
}

void Job::run()
{
    doStart();
}

int Job::error() const
{
    return m_error;
}

QString Job::errorString() const
{
    return m_errorString;
}

void Job::setError(int error)
{
    m_error = error;
}

void Job::setErrorString(const QString &text)
{
    m_errorString = text;
}

void Job::emitResult()
{
    emit finished(this);
}

void Job::emitProgress(qint64 completed, qint64 total)
{
    emit progress(completed, total);
}

// -- listing

struct ListArchiveJob::Private
{
    QPointer<QFileDevice> archive;
    QVector<File> index;
};

ListArchiveJob::ListArchiveJob(QObject *parent)
    : Job(parent)
    , d(new Private)
{
}

// Defined here because Private is incomplete in the header and unique_ptr needs the full type to
// delete it.
ListArchiveJob::~ListArchiveJob() = default;

QFileDevice *ListArchiveJob::archive() const
{
    return d->archive.data();
}

void ListArchiveJob::setArchive(QFileDevice *archive)
{
    d->archive = archive;
}

QVector<File> ListArchiveJob::index() const
{
    return d->index;
}

void ListArchiveJob::doStart()
{
    try {
        if (!d->archive) {
            throw SevenZipException(QCoreApplication::translate("Lib7z::ListArchiveJob",
                                                                "Could not list archive: QIODevice already destroyed."));
        }
        // Assigned only when listArchive() returns, so a failed run leaves the index of an earlier
        // one in place.
        d->index = listArchive(d->archive.data());
    } catch (const SevenZipException &e) {
        setError(1);
        setErrorString(e.message());
    } catch (...) {
        setError(1);
        setErrorString(QCoreApplication::translate("Lib7z::ListArchiveJob", "Unknown exception caught (%1)")
                           .arg(QCoreApplication::translate("Lib7z::ListArchiveJob", "Failed")));
    }
    emitResult();
}

// -- single items

struct ExtractItemJob::Private
{
    explicit Private(ExtractItemJob *job)
        : q(job)
        , callback(job)
    {
    }

    ExtractItemJob *q;
    File item;
    QPointer<QFileDevice> archive;
    QString targetDirectory;
    QPointer<QFileDevice> target;
    // Set with the device: a target that went away must fail the job, not send the item elsewhere.
    bool hasTarget = false;
    ExtractCallbackJobImpl callback;
};

ExtractItemJob::ExtractItemJob(QObject *parent)
    : Job(parent)
    , d(new Private(this))
{
}

ExtractItemJob::~ExtractItemJob() = default;

File ExtractItemJob::item() const
{
    return d->item;
}

void ExtractItemJob::setItem(const File &item)
{
    d->item = item;
}

QFileDevice *ExtractItemJob::archive() const
{
    return d->archive.data();
}

void ExtractItemJob::setArchive(QFileDevice *archive)
{
    d->archive = archive;
}

QString ExtractItemJob::targetDirectory() const
{
    return d->targetDirectory;
}

void ExtractItemJob::setTargetDirectory(const QString &directory)
{
    d->targetDirectory = directory;
    // Pointer and flag change together. The flag alone tells "no device was set" from "the device
    // has died", because the QPointer is null in both cases.
    d->target = nullptr;
    d->hasTarget = false;
}

void ExtractItemJob::setTarget(QFileDevice *device)
{
    d->target = device;
    d->hasTarget = device != nullptr;
}

void ExtractItemJob::doStart()
{
    if (!d->archive) {
        setError(1);
        setErrorString(QCoreApplication::translate("Lib7z::ExtractItemJob",
                                                   "Could not list archive: QIODevice not set or already destroyed."));
        emitResult();
        return;
    }
    try {
        // A device set as target wins over the folder, even if a folder is set too. Without one,
        // the item's path decides between a single entry and the whole archive.
        if (d->hasTarget) {
            if (!d->target) {
                throw SevenZipException(
                    QCoreApplication::translate("Lib7z::ExtractItemJob", "The target device was destroyed."));
            }
            extractFileFromArchive(d->archive.data(), d->item, d->target.data(), &d->callback);
        } else if (!d->item.path.isEmpty()) {
            extractFileFromArchive(d->archive.data(), d->item, d->targetDirectory, &d->callback);
        } else {
            if (d->targetDirectory.isEmpty()) {
                throw SevenZipException(
                    QCoreApplication::translate("Lib7z::ExtractItemJob", "No target directory set."));
            }
            extractArchive(d->archive.data(), d->targetDirectory, &d->callback);
        }
    } catch (const SevenZipException &e) {
        setError(1);
        // The two-argument arg() fills both places in one pass, so a "%2" inside the path is not
        // replaced by the message.
        setErrorString(QCoreApplication::translate("Lib7z::ExtractItemJob", "Error while extracting '%1': %2")
                           .arg(d->item.path, e.message()));
    } catch (...) {
        setError(1);
        setErrorString(QCoreApplication::translate("Lib7z::ExtractItemJob", "Unknown exception caught (%1)")
                           .arg(QCoreApplication::translate("Lib7z::ExtractItemJob", "Failed")));
    }
    emitResult();
}

ExtractCallbackJobImpl::ExtractCallbackJobImpl(ExtractItemJob *job)
    : m_job(job)
{
}

Abi::HRESULT ExtractCallbackJobImpl::setCompleted(quint64 completed, quint64 total)
{
    // emitProgress() is protected; the friend declaration in ExtractItemJob opens it to this
    // class. S_OK lets the extraction go on.
    m_job->emitProgress(qint64(completed), qint64(total));
    return Abi::S_OK;
}

} // namespace Lib7z
