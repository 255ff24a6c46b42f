#pragma once

// Asynchronous listing and single-item extraction of archives.

#include "archive/lib7z_extractcallback.h"
#include "archive/lib7z_file.h"

#include <QObject>
#include <QRunnable>

#include <memory>

class QFileDevice;

namespace Lib7z {

// Base of the archive jobs. start() runs the work later from the job's thread's event loop; run() runs it
// at once (for a thread pool, which deletes the job afterwards unless autoDelete is turned off).
// finished(this) is emitted exactly once per start, whatever happened; a failure leaves error 1 and a
// text. The error is not reset between starts.
class Job : public QObject, public QRunnable
{
    Q_OBJECT
public:
    explicit Job(QObject *parent = nullptr);
    ~Job() override;

    void start();
    void run() override;

    int error() const;
    bool hasError() const { return error() != 0; }
    QString errorString() const;

Q_SIGNALS:
    void finished(Lib7z::Job *job);
    // May be emitted from the archive library's threads: connect queued where the receiver cares.
    void progress(qint64 completed, qint64 total);

protected:
    void setError(int error);
    void setErrorString(const QString &text);
    void emitResult();
    void emitProgress(qint64 completed, qint64 total);

private Q_SLOTS:
    virtual void doStart() = 0;

private:
    int m_error = 0;
    QString m_errorString;
};

// Lists the archive on a device.
class ListArchiveJob : public Job
{
    Q_OBJECT
public:
    explicit ListArchiveJob(QObject *parent = nullptr);
    ~ListArchiveJob() override;

    // Null once the device has been destroyed.
    QFileDevice *archive() const;
    // Does not take ownership; the device must be open for reading.
    void setArchive(QFileDevice *archive);
    // The entries of the last successful run.
    QVector<File> index() const;

private:
    void doStart() override;

    struct Private;
    std::unique_ptr<Private> d;
};

// Extracts one entry into a device or a folder; an entry without path extracts the whole archive into
// the folder.
class ExtractItemJob : public Job
{
    Q_OBJECT
public:
    explicit ExtractItemJob(QObject *parent = nullptr);
    ~ExtractItemJob() override;

    File item() const;
    void setItem(const File &item);
    // Null once the device has been destroyed. Does not take ownership.
    QFileDevice *archive() const;
    void setArchive(QFileDevice *archive);
    QString targetDirectory() const;
    // Also clears the target device.
    void setTargetDirectory(const QString &directory);
    // Does not take ownership. A target device that is destroyed before the job runs fails the job.
    void setTarget(QFileDevice *device);

private:
    friend class ExtractCallbackJobImpl;
    void doStart() override;

    struct Private;
    std::unique_ptr<Private> d;
};

// The callback of an ExtractItemJob: reports progress through the job.
class ExtractCallbackJobImpl : public ExtractCallback
{
public:
    explicit ExtractCallbackJobImpl(ExtractItemJob *job);

protected:
    Abi::HRESULT setCompleted(quint64 completed, quint64 total) override;

private:
    ExtractItemJob *m_job;
};

} // namespace Lib7z

Q_DECLARE_METATYPE(Lib7z::Job *)
