#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

namespace Vantle {
namespace Platform {

// One mounted file system as the kernel's mount table names it.
struct MountEntry
{
    QString mountPath;      // the directory it is mounted on
    QString fileSystemType; // the type name, such as "ext4" or "tmpfs"
    QString source;         // what it is mounted from, such as "/dev/sda1"
};

// The mounts in the text of a mount-information table (the format of
// /proc/self/mountinfo), in table order. Octal escapes in the fields are
// decoded. When several mounts share a mount path only the last one, which is
// the one on top and so the one visible, is kept, at the place of the first.
// Malformed lines are skipped.
QList<MountEntry> parseMountInfo(const QByteArray &text);

// The visible mounts of this process; empty when the table cannot be read.
QList<MountEntry> mountTable();

struct FileSystemSpace
{
    quint64 total = 0;     // bytes
    quint64 available = 0; // bytes an unprivileged user may still write
};

// The sizes of the file system holding path; false when it cannot be queried.
// Can block as long as the file system does (a hung network mount).
bool fileSystemSpace(const QString &path, FileSystemSpace *space);

// The query fileSystemSpace() runs; tests put their own in to see which paths
// are asked. Returns the one used before. Not locked: set it while no other
// thread asks.
using FileSystemSpaceQuery = bool (*)(const QString &path, FileSystemSpace *space);
FileSystemSpaceQuery exchangeFileSystemSpaceQuery(FileSystemSpaceQuery query);

} // namespace Platform
} // namespace Vantle
