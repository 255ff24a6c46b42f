/*
 * Compares archive entries by value and flattens a tree of them. Equality takes in the children,
 * level by level, while the ordering looks at an entry's own fields alone.
 */
#include "archive/lib7z_file.h"

namespace Lib7z {

bool File::operator==(const File &other) const
{
    const int anyPermissions = -1;
    const bool permissionsMatch = permissions == other.permissions || int(permissions) == anyPermissions
        || int(other.permissions) == anyPermissions;
    return mtime == other.mtime && path == other.path && uncompressedSize == other.uncompressedSize
        && compressedSize == other.compressedSize && isDirectory == other.isDirectory && children == other.children
        && permissionsMatch;
}

bool File::operator<(const File &other) const
{
    if (path != other.path) {
        return path < other.path;
    }
    if (mtime != other.mtime) {
        return mtime < other.mtime;
    }
    if (uncompressedSize != other.uncompressedSize) {
        return uncompressedSize < other.uncompressedSize;
    }
    if (compressedSize != other.compressedSize) {
        return compressedSize < other.compressedSize;
    }
    // The flags differ here, so the result is true exactly when this entry is the file.
    if (isDirectory != other.isDirectory) {
        return !isDirectory;
    }
    return int(permissions) < int(other.permissions);
}

QVector<File> File::subtreeInPreorder() const
{
    // Copies keep their children: A holding B and D, with C inside B, gives A, B, C, D.
    QVector<File> result{*this};
    for (const File &child : children) {
        result += child.subtreeInPreorder();
    }
    return result;
}

} // namespace Lib7z
