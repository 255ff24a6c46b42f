#pragma once

#include <QObject>
#include <QString>

#include <memory>

namespace XoUpdater {

// Base of the updater library's long-running activities: a named state
// machine (idle, running, paused, stopped, finished) that calls the
// subclass's hooks only when a call fits the state, and reports progress,
// errors and state changes through signals. Lives on its QObject's thread.
// With auto delete on (the default) the task deletes itself through the
// event loop after an error, a stop or its completion.
class Task : public QObject
{
    Q_OBJECT

public:
    enum Capability {
        Pausable = 0x1,
        Stoppable = 0x2
    };

    enum ErrorCode {
        NoError = 0,
        CannotPause = 2,
        CannotResume = 3,
        CannotStop = 4,
        UserDefinedError = 5
    };

    ~Task() override;

    QString name() const;
    int capabilities() const;

    int error() const;
    QString errorString() const;

    bool isRunning() const;
    bool isFinished() const;
    bool isPaused() const;
    bool isStopped() const;

    int progressPercent() const;
    QString progressText() const;

    bool autoDelete() const;
    void setAutoDelete(bool autoDelete);

public slots:
    // Synchronous: returns when doRun() returns.
    void run();
    void stop();
    void pause();
    void resume();

signals:
    void error(int code, const QString &errorText);
    void progressValue(int percent);
    void progressText(const QString &progressText);
    void started();
    void paused();
    void resumed();
    void stopped();
    void finished();

protected:
    Task(const QString &name, int capabilities, QObject *parent = nullptr);

    // Stores and emits only when the percentage changes.
    void reportProgress(int percent, const QString &text);
    // Leaves the state flags alone: a running task stays running.
    void reportError(int code, const QString &text);
    void reportError(const QString &text);
    // Ends in the finished state and clears any reported error.
    void reportDone();

    virtual void doRun() = 0;
    virtual bool doStop() = 0;
    virtual bool doPause() = 0;
    virtual bool doResume() = 0;

private:
    void deleteLaterIfAuto();

    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace XoUpdater
