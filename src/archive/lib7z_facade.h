#pragma once

// The archive facade: the system's only way into 7-Zip. Archives of the registered formats (7z, lzma,
// lzma86, xz, Split) are recognised and extracted through the 7-Zip plug-in library. Every function
// reports failures by throwing SevenZipException.

#include "archive/lib7z_exception.h"
#include "archive/lib7z_extractcallback.h"
#include "archive/lib7z_file.h"
#include "archive/lib7z_updatecallback.h"

#include <QDateTime>
#include <QList>
#include <QVariant>
#include <QVector>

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
// Refused (nothing written outside directory): items with absolute paths or ".." steps, items that would
// be written through a symbolic link the archive created, and items whose real folder lies outside the
// real target folder, whoever put a link on the way (the target itself may be a link). A folder standing
// where the archive has a file, or anything but a folder where it has a folder, fails the extraction and
// stays as it is. Damaged items fail the extraction, and so do items 7-Zip cannot decode (encrypted data,
// an unknown method) and a split archive with a volume missing. Folder modes are applied when all items
// are written, so that a read-only folder still takes its content.
// Call from any thread; one device and one callback per extraction at a time.
void extractArchive(QFileDevice *archive, const QString &directory, ExtractCallback *callback = nullptr);

// Whether the device holds an archive of a registered format. The device must be open for reading; its
// position is restored. Does not use or fill the archive cache.
bool isSupportedArchive(QFileDevice *archive);
// False when the file cannot be opened.
bool isSupportedArchive(const QString &path);
// Whether the file is meant to be an archive of a registered format, whether or not it can be opened: it
// starts with the signature of one, or its name ends with the extension of one (a first split volume
// included). Such a file that cannot be opened is a broken archive, never a plain file to install as it
// is. Throws SevenZipException when the archive library cannot be loaded.
bool isMeantAsArchive(const QString &path);

// Packs the source paths into a new 7z archive and writes it to archive from its current position; the
// device must be open for writing and stays open. Each source is stored under its last name, a folder with
// everything below it: hidden entries included, symbolic links as links (never followed), with Unix modes
// and modification, creation and access times. A regular file (not opened for appending) receives the
// archive directly, and a failed creation cuts it back to its earlier size when the archive was to start
// at or past its end; any other device gets the archive copied in from a temporary file once it is
// complete. Either way the device is left positioned after the archive. A source that is missing or
// cannot be read fails the creation before anything is written. Without callback a default one is used; the caller keeps ownership of its callback.
// With StoredTimes::ModificationOnly the entries carry their modification times alone: reading the
// sources changes their access times and copying them their change times. With a valid modificationTime
// every entry carries that time instead of its file's, so that the same content gives the same archive
// wherever and whenever its files were made.
enum class StoredTimes { All, ModificationOnly };
void createArchive(QFileDevice *archive, const QStringList &sourcePaths, UpdateCallback *callback = nullptr,
                   StoredTimes times = StoredTimes::All, const QDateTime &modificationTime = QDateTime());

// All entries of the archive on archive, in archive order, level after level (a split archive lists its
// inner archive, then that archive's entries). Times are in UTC, to the second; an entry without time has a
// null time. Runs the thread's event loop once per entry. The device must be open for reading.
QVector<File> listArchive(QFileDevice *archive);

// Writes the data of item (an entry of listArchive() of the same device) into target, which must be open
// for writing or openable write-only; symbolic links give their target text. Does not take ownership.
void extractFileFromArchive(QFileDevice *archive, const File &item, QFileDevice *target,
                            ExtractCallback *callback = nullptr);
// Writes the data of item to targetDirectory + "/" + its path, creating missing folders and applying its
// permissions (not its time; a link becomes a plain file holding its target). Refused, with nothing
// written: an empty target directory, a path that is absolute or leads out with "..", and a path through
// a symbolic link below the target directory.
void extractFileFromArchive(QFileDevice *archive, const File &item, const QString &targetDirectory,
                            ExtractCallback *callback = nullptr);

// "key = value" pairs of a list holding keys and values alternately, joined by ", ", in the local 8-bit
// encoding. A trailing key without value is left out.
QByteArray formatKeyValuePairs(const QList<QVariant> &list);

} // namespace Lib7z
