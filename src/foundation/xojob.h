#pragma once

#include <QObject>
#include <QString>

#include <memory>

class XoJobPrivate;

// Base of the asynchronous jobs. A job lives in the thread that created it.
// start() only schedules the work; the job ends with exactly one finished()
// that carries error() and errorString() (0 and empty on success, 1 after a
// cancel, codes of the derived job's own from 150276 on). Errors are values,
// never exceptions. Unless autoDelete is switched off, the job deletes itself
// (deleteLater) once finished, so receivers of finished() must read its
// results in their slot.
class XoJob : public QObject
{
    Q_OBJECT
    Q_PROPERTY(int timeout READ timeout WRITE setTimeout)
    Q_PROPERTY(bool autoDelete READ autoDelete WRITE setAutoDelete)

public:
    enum Error { NoError = 0, Canceled = 1 };

    enum Capability { Cancelable = 0x1 };
    Q_DECLARE_FLAGS(Capabilities, Capability)

    explicit XoJob(QObject *parent = nullptr);
    ~XoJob() override;

    int error() const;
    QString errorString() const;

    Capabilities capabilities() const;
    // True when every bit of capability is set; for the empty flag only when
    // the job has no capability at all.
    bool hasCapability(Capability capability) const;

    quint64 totalAmount() const;
    quint64 processedAmount() const;

    // Milliseconds after which a wait cancels the job; negative: never.
    int timeout() const;
    void setTimeout(int milliseconds);

    bool autoDelete() const;
    void setAutoDelete(bool autoDelete);

    // Block in a nested event loop until started() or finished(). With a
    // timeout the job is cancelled when it elapses before the job finishes,
    // also after waitForStarted() has returned. Both waits end when the job
    // finishes, and return at once when it has finished (or, for
    // waitForStarted(), started) already.
    void waitForStarted();
    void waitForFinished();

signals:
    void started(XoJob *job);
    void finished(XoJob *job);
    void infoMessage(XoJob *job, const QString &message);
    void progress(XoJob *job, qulonglong processed, qulonglong total);

public slots:
    // Schedules doStart() on the job's event loop and returns at once. On a
    // job that has finished, a new run begins with error and text cleared.
    void start();
    // For a Cancelable job: doCancel(), then finished() with error Canceled
    // unless an error was set before. Otherwise, and after the job finished,
    // nothing happens.
    void cancel();

protected:
    // Begin the work; called from the event loop after start().
    virtual void doStart() = 0;
    // Stop the work; called by cancel(). finished() follows without the
    // derived job's help.
    virtual void doCancel() = 0;

    void setCapabilities(Capabilities capabilities);
    // Store only; nothing is emitted.
    void setError(int error);
    void setErrorString(const QString &text);

    // Emit progress() when the value changes.
    void setTotalAmount(quint64 total);
    void setProcessedAmount(quint64 processed);

    // The end of the job: finished() keeping error and text as they are, or
    // after storing the given ones. Calls after the first end are ignored.
    void emitFinished();
    void emitFinishedWithError(int error, const QString &text);

private slots:
    void onFinished();
    void delayedStart();

private:
    void waitFor(void (XoJob::*signal)(XoJob *), bool alreadyThere);

    std::unique_ptr<XoJobPrivate> d;
};

Q_DECLARE_OPERATORS_FOR_FLAGS(XoJob::Capabilities)
