#include "foundation/xojob.h"

#include <QDebug>
#include <QEventLoop>
#include <QMetaType>
#include <QTimer>

class XoJobPrivate
{
public:
    int error = XoJob::NoError;
    QString errorString;
    XoJob::Capabilities capabilities;
    bool autoDelete = true;
    quint64 totalAmount = 100;
    quint64 processedAmount = 0;
    int timeout = -1;
    QTimer *timeoutTimer = nullptr;
    bool started = false;
    bool finished = false;
};

XoJob::XoJob(QObject *parent) : QObject(parent), d(new XoJobPrivate)
{
    qRegisterMetaType<XoJob *>("XoJob*");

    // A child, so that it follows the job into another thread.
    d->timeoutTimer = new QTimer(this);
    connect(d->timeoutTimer, &QTimer::timeout, this, &XoJob::cancel);
    connect(this, &XoJob::finished, this, &XoJob::onFinished);
}

XoJob::~XoJob() = default;

int XoJob::error() const
{
    return d->error;
}

QString XoJob::errorString() const
{
    return d->errorString;
}

XoJob::Capabilities XoJob::capabilities() const
{
    return d->capabilities;
}

bool XoJob::hasCapability(Capability capability) const
{
    return d->capabilities.testFlag(capability);
}

quint64 XoJob::totalAmount() const
{
    return d->totalAmount;
}

quint64 XoJob::processedAmount() const
{
    return d->processedAmount;
}

int XoJob::timeout() const
{
    return d->timeout;
}

void XoJob::setTimeout(int milliseconds)
{
    d->timeout = milliseconds;
}

bool XoJob::autoDelete() const
{
    return d->autoDelete;
}

void XoJob::setAutoDelete(bool autoDelete)
{
    d->autoDelete = autoDelete;
}

void XoJob::waitForStarted()
{
    waitFor(&XoJob::started, d->started || d->finished);
}

void XoJob::waitForFinished()
{
    waitFor(&XoJob::finished, d->finished);
}

void XoJob::waitFor(void (XoJob::*signal)(XoJob *), bool alreadyThere)
{
    if (!d->finished) {
        if (d->timeout < 0) {
            d->timeoutTimer->stop();
        } else {
            d->timeoutTimer->start(d->timeout);
        }
    }
    // The signal has been emitted already and will not come again: a loop
    // waiting for it would never end.
    if (alreadyThere) {
        return;
    }

    QEventLoop loop;
    connect(this, signal, &loop, &QEventLoop::quit);
    // A job cancelled before its queued start never emits started().
    connect(this, &XoJob::finished, &loop, &QEventLoop::quit);
    loop.exec();
}

void XoJob::start()
{
    // A job kept for reuse (autoDelete off) begins a new run once the last
    // one has ended; nothing of that run's outcome carries over.
    if (d->finished) {
        d->finished = false;
        d->started = false;
        d->error = NoError;
        d->errorString.clear();
    }
    QMetaObject::invokeMethod(this, &XoJob::delayedStart, Qt::QueuedConnection);
}

void XoJob::cancel()
{
    if (!hasCapability(Cancelable)) {
        qDebug() << "The current job cannot be canceled, missing \"Cancelable\" capability.";
        return;
    }
    if (d->finished) {
        return;
    }
    doCancel();
    // A derived job that ends itself while stopping has said the last word.
    if (d->finished) {
        return;
    }
    if (d->error == NoError) {
        d->error = Canceled;
        d->errorString = tr("Canceled");
    }
    emitFinished();
}

void XoJob::setCapabilities(Capabilities capabilities)
{
    d->capabilities = capabilities;
}

void XoJob::setError(int error)
{
    d->error = error;
}

void XoJob::setErrorString(const QString &text)
{
    d->errorString = text;
}

void XoJob::setTotalAmount(quint64 total)
{
    if (d->totalAmount == total) {
        return;
    }
    d->totalAmount = total;
    emit progress(this, d->processedAmount, d->totalAmount);
}

void XoJob::setProcessedAmount(quint64 processed)
{
    if (d->processedAmount == processed) {
        return;
    }
    d->processedAmount = processed;
    emit progress(this, d->processedAmount, d->totalAmount);
}

void XoJob::emitFinished()
{
    if (d->finished) {
        return;
    }
    d->finished = true;
    emit finished(this);
}

void XoJob::emitFinishedWithError(int error, const QString &text)
{
    if (d->finished) {
        return;
    }
    d->error = error;
    d->errorString = text;
    emitFinished();
}

void XoJob::onFinished()
{
    d->timeoutTimer->stop();
    if (d->autoDelete) {
        deleteLater();
    }
}

void XoJob::delayedStart()
{
    // Cancelled before the event loop came round: the work must not begin.
    if (d->finished) {
        return;
    }
    doStart();
    d->started = true;
    emit started(this);
}
