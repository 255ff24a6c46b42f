/*
 * Turns the kernel's mount table into a list of entries and asks statvfs for the sizes of a file
 * system. mountTable() reads the table and hands its text to parseMountInfo(), which works on the
 * text alone. Size queries go through one process-wide function pointer, which starts at
 * statFileSystem() and can be exchanged without a lock.
 */
#include "platform/volumes.h"

#include <QFile>

#include <algorithm>

#include <sys/statvfs.h>

namespace Vantle {
namespace Platform {

// The kernel writes blanks, tabs, line breaks and backslashes in mount
// fields as a backslash and three octal digits.
static QString decodeMountField(const QByteArray &field)
{
    QByteArray decoded;
    decoded.reserve(field.size());
    for (int i = 0; i < field.size(); ++i) {
        const char c = field.at(i);
        // An escape cut short by the end of the field, or with digits out of range, is kept as it
        // stands.
        if (c == '\\' && i + 3 < field.size()) {
            const char a = field.at(i + 1);
            const char b = field.at(i + 2);
            const char d = field.at(i + 3);
            if (a >= '0' && a <= '3' && b >= '0' && b <= '7' && d >= '0' && d <= '7') {
                // For "\040" this gives 0 | 4 << 3 | 0 = 32, a blank. A first digit of at most 3
                // keeps the value within one byte ("\377" is 255).
                decoded.append(char(((a - '0') << 6) | ((b - '0') << 3) | (d - '0')));
                i += 3;
                continue;
            }
        }
        decoded.append(c);
    }
    return QFile::decodeName(decoded);
}

QList<MountEntry> parseMountInfo(const QByteArray &text)
{
    QList<MountEntry> mounts;
    const QList<QByteArray> lines = text.split('\n');
    for (const QByteArray &line : lines) {
        // id parent major:minor root mount-point options [optional...] - type source super-options
        const QList<QByteArray> fields = line.split(' ');
        // Optional fields vary in number, so the type is found from the "-" after them; with none,
        // "-" is field 6, the type 7 and the source 8.
        const int separator = fields.indexOf(QByteArrayLiteral("-"), 6);
        if (fields.size() < 7 || separator < 0 || separator + 2 >= fields.size()) {
            continue;
        }
        MountEntry entry;
        // Decoded only after the split, as a decoded blank would otherwise divide the path.
        entry.mountPath = decodeMountField(fields.at(4));
        entry.fileSystemType = decodeMountField(fields.at(separator + 1));
        entry.source = decodeMountField(fields.at(separator + 2));

        auto hidden = std::find_if(mounts.begin(), mounts.end(),
                                   [&entry](const MountEntry &m) { return m.mountPath == entry.mountPath; });
        if (hidden != mounts.end()) {
            *hidden = entry;
        } else {
            mounts.append(entry);
        }
    }
    return mounts;
}

QList<MountEntry> mountTable()
{
    // The table is generated on read and reports size 0, so read to the end.
    QFile file(QStringLiteral("/proc/self/mountinfo"));
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return parseMountInfo(file.readAll());
}

static bool statFileSystem(const QString &path, FileSystemSpace *space)
{
    struct statvfs info;
    if (::statvfs(QFile::encodeName(path).constData(), &info) != 0) {
        return false;
    }
    // Block counts are in units of f_frsize, not f_bsize; widening first keeps the product from
    // overflowing where the fields are 32 bits wide.
    space->total = quint64(info.f_blocks) * info.f_frsize;
    space->available = quint64(info.f_bavail) * info.f_frsize;
    return true;
}

static FileSystemSpaceQuery g_fileSystemSpaceQuery = &statFileSystem;

bool fileSystemSpace(const QString &path, FileSystemSpace *space)
{
    return g_fileSystemSpaceQuery(path, space);
}

FileSystemSpaceQuery exchangeFileSystemSpaceQuery(FileSystemSpaceQuery query)
{
    const FileSystemSpaceQuery previous = g_fileSystemSpaceQuery;
    // Null puts the statvfs query back, so the pointer is never null when called.
    g_fileSystemSpaceQuery = query ? query : &statFileSystem;
    return previous;
}

} // namespace Platform
} // namespace Vantle
