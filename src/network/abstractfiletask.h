#pragma once

#include "network/abstracttask.h"
#include "network/filetaskresult.h"

#include <QList>
#include <QReadWriteLock>

namespace Vantle {

// A task over a list of file requests. The list may be changed on the owner's
// thread while a run reads it on a worker: every operation below is one
// atomic step.
class AbstractFileTask : public AbstractTask<FileTaskResult>
{
    Q_OBJECT

public:
    AbstractFileTask();
    explicit AbstractFileTask(const QString &source);
    explicit AbstractFileTask(const FileTaskItem &item);
    AbstractFileTask(const QString &source, const QString &target);
    ~AbstractFileTask() override;

    QList<FileTaskItem> taskItems() const;
    void setTaskItem(const FileTaskItem &item);
    void setTaskItems(const QList<FileTaskItem> &items);
    void addTaskItem(const FileTaskItem &item);
    void addTaskItems(const QList<FileTaskItem> &items);
    void clearTaskItems();

private:
    void registerMetaTypes();

    QList<FileTaskItem> m_items;
    mutable QReadWriteLock m_lock;
};

} // namespace Vantle
