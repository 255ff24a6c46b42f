/*
 * Holds the list of file requests of a background task, guarded by a read-write lock so that the
 * owner can change it while a worker reads it. Readers get a copy of the list, and the
 * constructors register the record types with Qt's meta-type system before storing a first
 * request.
 */
#include "network/abstractfiletask.h"

#include "network/taskexception.h"

#include "network/filedownloader.h"

#include <QAuthenticator>
#include <QMetaType>

namespace Vantle {

AbstractFileTask::AbstractFileTask()
{
    registerMetaTypes();
}

AbstractFileTask::AbstractFileTask(const QString &source)
{
    registerMetaTypes();
    setTaskItem(FileTaskItem(source));
}

AbstractFileTask::AbstractFileTask(const FileTaskItem &item)
{
    registerMetaTypes();
    setTaskItem(item);
}

AbstractFileTask::AbstractFileTask(const QString &source, const QString &target)
{
    registerMetaTypes();
    setTaskItem(FileTaskItem(source, target));
}

AbstractFileTask::~AbstractFileTask() = default;

void AbstractFileTask::registerMetaTypes()
{
    // type() returns 0 for a name that is not registered yet, so later tasks skip the
    // registration.
    if (!QMetaType::type("Vantle::FileTaskItem")) {
        qRegisterMetaType<FileTaskItem>("Vantle::FileTaskItem");
    }
    if (!QMetaType::type("Vantle::FileTaskResult")) {
        qRegisterMetaType<FileTaskResult>("Vantle::FileTaskResult");
    }
    if (!QMetaType::type("Vantle::TaskException")) {
        qRegisterMetaType<TaskException>("Vantle::TaskException");
    }
    if (!QMetaType::type("QAuthenticator")) {
        qRegisterMetaType<QAuthenticator>("QAuthenticator");
    }
}

QList<FileTaskItem> AbstractFileTask::taskItems() const
{
    // The returned copy is independent: changes made after the lock is released do not reach a run
    // that already took its list.
    QReadLocker locker(&m_lock);
    return m_items;
}

void AbstractFileTask::setTaskItem(const FileTaskItem &item)
{
    // Replaces the whole list. Takes no lock itself, because setTaskItems() does and m_lock is not
    // recursive.
    setTaskItems(QList<FileTaskItem>{item});
}

void AbstractFileTask::setTaskItems(const QList<FileTaskItem> &items)
{
    // One step: a run starting meanwhile sees the old list or the new one,
    // never an empty list in between.
    QWriteLocker locker(&m_lock);
    m_items = items;
}

void AbstractFileTask::addTaskItem(const FileTaskItem &item)
{
    QWriteLocker locker(&m_lock);
    m_items.append(item);
}

void AbstractFileTask::addTaskItems(const QList<FileTaskItem> &items)
{
    QWriteLocker locker(&m_lock);
    m_items.append(items);
}

void AbstractFileTask::clearTaskItems()
{
    QWriteLocker locker(&m_lock);
    m_items.clear();
}

} // namespace Vantle
