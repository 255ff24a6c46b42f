#pragma once

#include <QException>
#include <QFuture>
#include <QFutureInterface>
#include <QObject>
#include <QRunnable>
#include <QThreadPool>

namespace Vantle {

// Base of the background tasks: doTask runs on a pool worker and reports
// results, progress and failures through the future interface it is given.
template <typename T> class AbstractTask : public QObject
{
public:
    AbstractTask() = default;
    ~AbstractTask() override = default;

    // Reports through futureInterface only; may read isCanceled() and
    // isPaused() for the waiter's wishes. Exceptions that escape are stored
    // in the future as well.
    virtual void doTask(QFutureInterface<T> &futureInterface) = 0;
};

namespace Internal {

template <typename T> class TaskRunnable : public QRunnable
{
public:
    explicit TaskRunnable(AbstractTask<T> *task) : m_task(task) {}

    QFuture<T> start(QThreadPool *pool)
    {
        m_interface.setRunnable(this);
        m_interface.reportStarted();
        QFuture<T> future = m_interface.future();
        pool->start(this);
        return future;
    }

    void run() override
    {
        if (!m_interface.isCanceled()) {
            try {
                m_task->doTask(m_interface);
            } catch (const QException &exception) {
                m_interface.reportException(exception);
            } catch (...) {
                m_interface.reportException(QUnhandledException());
            }
        }
        m_interface.reportFinished();
    }

private:
    AbstractTask<T> *m_task;
    QFutureInterface<T> m_interface;
};

} // namespace Internal

// Runs task->doTask on pool (the global pool by default) and returns its
// future, which reports started at once and finished after doTask returns.
// Does not take ownership of task, which must outlive the run.
template <typename T> QFuture<T> runTask(AbstractTask<T> *task, QThreadPool *pool = QThreadPool::globalInstance())
{
    auto *runnable = new Internal::TaskRunnable<T>(task);
    runnable->setAutoDelete(true);
    return runnable->start(pool);
}

} // namespace Vantle
