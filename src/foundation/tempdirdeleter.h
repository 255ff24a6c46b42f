#pragma once

#include <QSet>
#include <QString>
#include <QStringList>

namespace Vantle {

// Owns folder paths, typically temporary download folders, and deletes those
// folders with everything in them when told to or when destroyed. Deletion
// errors never leave the deleter: they are logged at critical level and the
// path is forgotten. Not thread-safe; use each deleter from one thread.
class TempDirDeleter
{
public:
    explicit TempDirDeleter(const QString &path);
    explicit TempDirDeleter(const QStringList &paths);
    ~TempDirDeleter();

    TempDirDeleter(const TempDirDeleter &) = delete;
    TempDirDeleter &operator=(const TempDirDeleter &) = delete;

    // The owned paths, in no particular order.
    QStringList paths() const;

    void add(const QString &path);
    void add(const QStringList &paths);

    // Forget paths without deleting their folders.
    void release(const QString &path);
    void releaseAll();

    // Hand path to other, whether or not this deleter owned it.
    void passAndRelease(TempDirDeleter &other, const QString &path);
    // Other owns exactly this deleter's paths afterwards (what it owned before
    // is forgotten there, not deleted); this deleter owns nothing.
    void passAndReleaseAll(TempDirDeleter &other);

    // Forget an owned path and delete its folder tree; does nothing for a path
    // that is not owned.
    void releaseAndDelete(const QString &path);
    void releaseAndDeleteAll();

private:
    QSet<QString> m_paths;
};

} // namespace Vantle
