/*
 * Runs a named piece of work through a small state machine and reports its course by signals.
 * run() calls doRun() directly; reportDone() ends the work as finished, and reportError() stores
 * and emits a failure. stop(), pause() and resume() ask the matching do-method and change the
 * state only when it agrees. A task that has finished or stopped cannot be run again.
 */
#include "metadata/task.h"

#include <QDebug>

namespace XoUpdater {

struct Task::Private
{
    int capabilities = 0;
    QString name;
    int errorCode = NoError;
    QString errorText;
    bool running = false;
    bool finished = false;
    bool paused = false;
    bool stopped = false;
    int progressPercent = 0;
    QString progressText;
    bool autoDelete = true;
};

Task::Task(const QString &name, int capabilities, QObject *parent)
    : QObject(parent)
    , d(new Private)
{
    d->capabilities = capabilities;
    d->name = name;
}

Task::~Task() = default;

QString Task::name() const
{
    return d->name;
}

int Task::capabilities() const
{
    return d->capabilities;
}

int Task::error() const
{
    return d->errorCode;
}

QString Task::errorString() const
{
    return d->errorText;
}

bool Task::isRunning() const
{
    return d->running;
}

bool Task::isFinished() const
{
    return d->finished;
}

bool Task::isPaused() const
{
    return d->paused;
}

bool Task::isStopped() const
{
    return d->stopped;
}

int Task::progressPercent() const
{
    return d->progressPercent;
}

QString Task::progressText() const
{
    return d->progressText;
}

bool Task::autoDelete() const
{
    return d->autoDelete;
}

void Task::setAutoDelete(bool autoDelete)
{
    d->autoDelete = autoDelete;
}

void Task::run()
{
    if (d->running) {
        qDebug() << "Trying to start an already started task";
        return;
    }
    if (d->finished || d->stopped) {
        qDebug() << "Trying to start a finished or canceled task";
        return;
    }
    d->stopped = false;
    d->finished = false;
    d->running = true;
    emit started();
    reportProgress(0, tr("%1 started").arg(d->name));
    doRun();
}

void Task::stop()
{
    if (!(d->capabilities & Stoppable)) {
        reportError(CannotStop, tr("%1 cannot be stopped").arg(d->name));
        return;
    }
    if (!d->running) {
        qDebug() << "Trying to stop an unstarted task";
        return;
    }
    // A refusal by doStop() leaves the task running and is reported as an error.
    d->stopped = doStop();
    if (d->stopped) {
        d->running = false;
        d->finished = false;
        emit stopped();
        deleteLaterIfAuto();
    } else {
        reportError(CannotStop, tr("Cannot stop task %1").arg(d->name));
    }
}

void Task::pause()
{
    if (!(d->capabilities & Pausable)) {
        reportError(CannotPause, tr("%1 cannot be paused").arg(d->name));
        return;
    }
    if (!d->running) {
        qDebug() << "Trying to pause an unstarted task";
        return;
    }
    d->paused = doPause();
    if (d->paused) {
        // A paused task still counts as running, so stop() works on it too.
        d->running = true;
        d->finished = false;
        d->stopped = false;
        emit paused();
    } else {
        reportError(CannotPause, tr("Cannot pause task %1").arg(d->name));
    }
}

// Needs no capability check: the paused flag is set only by pause(), which has made one.
void Task::resume()
{
    if (!d->paused) {
        qDebug() << "Trying to resume an unpaused task";
        return;
    }
    if (doResume()) {
        d->running = true;
        d->finished = false;
        d->paused = false;
        d->stopped = false;
        emit resumed();
    } else {
        reportError(CannotResume, tr("Cannot resume task %1").arg(d->name));
    }
}

// An unchanged percentage drops the text as well: after 40 with "a", a report of 40 with "b"
// leaves "a" in place.
void Task::reportProgress(int percent, const QString &text)
{
    if (d->progressPercent == percent) {
        return;
    }
    d->progressPercent = percent;
    d->progressText = text;
    emit progressValue(percent);
    emit progressText(text);
}

void Task::reportError(int code, const QString &text)
{
    d->errorCode = code;
    d->errorText = text;
    emit error(code, text);
    deleteLaterIfAuto();
}

void Task::reportError(const QString &text)
{
    reportError(UserDefinedError, text);
}

void Task::reportDone()
{
    const QString text = tr("%1 done").arg(d->name);
    // A task that has already reported 100 keeps its own last text and sends no second 100.
    if (d->progressPercent != 100) {
        d->progressPercent = 100;
        d->progressText = text;
        emit progressValue(100);
        emit progressText(text);
    }
    // The state is settled before finished() is emitted, so a directly connected slot sees a
    // finished task with no error.
    d->finished = true;
    d->running = false;
    d->paused = false;
    d->stopped = false;
    d->errorCode = NoError;
    d->errorText.clear();
    emit finished();
    deleteLaterIfAuto();
}

// Deletion waits for the event loop, so directly connected slots can still read the task while its
// last signal is being delivered. With autoDelete off, the task's owner has to delete it.
void Task::deleteLaterIfAuto()
{
    if (d->autoDelete) {
        deleteLater();
    }
}

} // namespace XoUpdater
