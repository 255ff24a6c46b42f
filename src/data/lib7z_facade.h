#pragma once

// The archive facade: the system's only way into 7-Zip. Archives of the registered formats (7z, lzma,
// lzma86, xz, Split) are recognised and extracted through the 7-Zip plug-in library. Every function
// reports failures by throwing SevenZipException.

#include "data/lib7z_exception.h"
#include "data/lib7z_extractcallback.h"
#include "data/lib7z_file.h"

class QFileDevice;

namespace Lib7z {

// The process-wide text of the last failure inside an extraction; it is the message of a failed
// extraction. Each extraction clears it when it starts. Thread-safe.
QString lastError();
void setLastError(const QString &text);

// Writes every item of the archive on archive below directory, creating the folders it needs and
// restoring Unix permissions, file modification times and symbolic links. The device must be open for
// reading and stays open; its opened archive is cached until the device is destroyed. Without callback a
// default one is used; the caller keeps ownership of its callback.
//
// Refused (nothing written outside directory): items with absolute paths or ".." steps, and items that
// would be written through a symbolic link the archive created. Damaged items fail the extraction.
// Call from any thread; one device and one callback per extraction at a time.
void extractArchive(QFileDevice *archive, const QString &directory, ExtractCallback *callback = nullptr);

// Whether the device holds an archive of a registered format. The device must be open for reading; its
// position is restored. Does not use or fill the archive cache.
bool isSupportedArchive(QFileDevice *archive);
// False when the file cannot be opened.
bool isSupportedArchive(const QString &path);

} // namespace Lib7z
