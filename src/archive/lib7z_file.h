#pragma once

#include <QDateTime>
#include <QFile>
#include <QPoint>
#include <QVector>

namespace Lib7z {

// One archive entry.
class File
{
public:
    QFile::Permissions permissions = {}; // from the item's Unix mode; 0 when the archive stores none
    QString path;                        // inside the archive, "/" separated
    QDateTime mtime;                     // null when the archive gives the time 0
    quint64 uncompressedSize = 0;
    quint64 compressedSize = 0;
    bool isDirectory = false;
    QVector<File> children;              // filled by callers only
    QPoint archiveIndex;                 // x: archive level, y: item index in that level

    // Equal on times, paths, sizes, isDirectory and children; permissions of -1 (all bits) match any.
    // archiveIndex is not compared.
    bool operator==(const File &other) const;
    bool operator!=(const File &other) const { return !(*this == other); }
    // By path, time, uncompressed size, compressed size, file before folder, then permissions.
    bool operator<(const File &other) const;

    // This entry, then each child's own preorder list.
    QVector<File> subtreeInPreorder() const;
};

} // namespace Lib7z
