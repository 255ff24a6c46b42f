/*
 * Keeps a set of folder paths and removes their trees on request or at destruction. Adding,
 * releasing and passing on only edit the set; the disk is touched in releaseAndDelete alone, which
 * releaseAndDeleteAll and, through it, the destructor call for each path.
 */
#include "foundation/tempdirdeleter.h"

#include "foundation/errors.h"
#include "foundation/fileutils.h"

#include <QDebug>

namespace Vantle {

TempDirDeleter::TempDirDeleter(const QString &path)
{
    m_paths.insert(path);
}

TempDirDeleter::TempDirDeleter(const QStringList &paths) : m_paths(paths.begin(), paths.end()) {}

TempDirDeleter::~TempDirDeleter()
{
    releaseAndDeleteAll();
}

QStringList TempDirDeleter::paths() const
{
    return m_paths.values();
}

void TempDirDeleter::add(const QString &path)
{
    m_paths.insert(path);
}

void TempDirDeleter::add(const QStringList &paths)
{
    for (const QString &path : paths) {
        m_paths.insert(path);
    }
}

void TempDirDeleter::release(const QString &path)
{
    m_paths.remove(path);
}

void TempDirDeleter::releaseAll()
{
    m_paths.clear();
}

void TempDirDeleter::passAndRelease(TempDirDeleter &other, const QString &path)
{
    // With the same object on both sides, the add would change nothing and the release would then
    // drop the path.
    if (&other == this) {
        return;
    }
    other.add(path);
    release(path);
}

void TempDirDeleter::passAndReleaseAll(TempDirDeleter &other)
{
    if (&other == this) {
        return;
    }
    other.m_paths = m_paths;
    releaseAll();
}

void TempDirDeleter::releaseAndDelete(const QString &path)
{
    if (!m_paths.contains(path)) {
        return;
    }
    // Forgotten first: a folder that cannot be deleted is not tried again.
    m_paths.remove(path);
    // The destructor runs through here, and an exception leaving it would end the program.
    try {
        removeDirectory(path, false);
    } catch (const Error &error) {
        qCritical().noquote() << QStringLiteral("Could not remove the temporary folder %1: %2").arg(path, error.message());
    } catch (...) {
        qCritical().noquote() << QStringLiteral("Could not remove the temporary folder %1.").arg(path);
    }
}

void TempDirDeleter::releaseAndDeleteAll()
{
    // Iterates over a copy, because releaseAndDelete removes entries from m_paths during the loop.
    const QSet<QString> paths = m_paths;
    for (const QString &path : paths) {
        releaseAndDelete(path);
    }
}

} // namespace Vantle
