#pragma once

// Helpers shared by the archive tests: the 7z command as the oracle, and
// small views of a folder tree.

#include "../support/programend.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QStringList>

#include <cstring>

#include <sys/stat.h>

namespace ArchiveTest {

// Empty on success, else the command's output and a failure line.
inline QByteArray run7z(const QStringList &arguments, const QString &workingDirectory)
{
    QProcess process;
    process.setWorkingDirectory(workingDirectory);
    process.start(QStringLiteral("7z"), arguments);
    if (!TestSupport::waitForProgram(process, 60000).succeeded()) {
        return process.readAllStandardOutput() + process.readAllStandardError() + "\n7z failed";
    }
    return QByteArray();
}

inline QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// The entry itself, not what a link points to; all zero when it is missing.
inline struct stat lstatOf(const QString &path)
{
    struct stat status;
    std::memset(&status, 0, sizeof status);
    ::lstat(QFile::encodeName(path).constData(), &status);
    return status;
}

// Every entry below path, hidden ones and links included, relative and sorted.
inline QStringList relativeFilesBelow(const QString &path)
{
    QStringList result;
    QDirIterator it(path, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        result << QDir(path).relativeFilePath(it.next());
    }
    result.sort();
    return result;
}

} // namespace ArchiveTest
