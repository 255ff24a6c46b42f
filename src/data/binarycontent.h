#pragma once

#include "data/binarylayout.h"
#include "data/operationblob.h"

#include <QList>

class QFile;

namespace Vantle {

class ResourceCollectionManager;

// Ends an installer's data, the maintenance tool's bundle stub and data appended to an executable.
constexpr quint64 InstallerCookie = 0xc2630a1c99d668f8ull;
// Ends a maintenance tool's data file.
constexpr quint64 DataFileCookie = 0xc2630a1c99d668f9ull;

// Run-mode markers; the first two also mark installer data on disk.
constexpr qint64 InstallerMarker = 0x12023233;
constexpr qint64 UninstallerMarker = 0x12023234;
constexpr qint64 UpdaterMarker = 0x12023235;
constexpr qint64 PackageManagerMarker = 0x12023236;

// The installer data format: meta resources, stored operations and the resource
// collection block, closed by a trailer that ends in a run-mode marker and a magic
// cookie. A block is found by its cookie near the end of a file, and all positions
// inside it are relative to its first byte, so it may follow other bytes (such as an
// executable's). Every failure throws Vantle::Error; corrupt counts, sizes and ranges
// are refused before anything is allocated for them.
class BinaryContent
{
public:
    // The file offset of the last occurrence of cookie within the last 1 MiB of the
    // file. Leaves the file position unchanged.
    static qint64 findMagicCookie(QFile *file, quint64 cookie);

    static BinaryLayout binaryLayout(QFile *file, quint64 cookie);

    // Any of the outputs may be null, and that part is then not read. The manager is
    // cleared first and receives the meta resources as the collection "QResources";
    // its resources refer to the file by name, which must stay in place while they
    // are used. Operations are appended to the list.
    static void readBinaryContent(QFile *file, QList<OperationBlob> *operations,
                                  ResourceCollectionManager *manager, qint64 *marker, quint64 cookie);

    // Writes one complete block at out's current position; the manager's collection
    // "QResources" becomes the meta resources.
    static void writeBinaryContent(QFile *out, const QList<OperationBlob> &operations,
                                   const ResourceCollectionManager &manager, qint64 marker, quint64 cookie);
};

} // namespace Vantle
