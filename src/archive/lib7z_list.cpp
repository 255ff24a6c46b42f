/*
 * Lists the entries of an archive and extracts single ones, to a device or below a folder.
 * listArchive() stamps each entry with its place in the chain of opened archives, and
 * extractItemInto() uses that stamp to find the entry again. The folder variant first works out
 * and checks the output path, then hands an open file to the same extractItemInto(). The public
 * archive functions run inside convertingExceptions(), so callers have a single exception type to
 * handle.
 */
#include "archive/lib7z_facade.h"

#include "archive/lib7z_facade_p.h"
#include "archive/lib7z_filetime.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <memory>

namespace Lib7z {

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("Lib7z", text);
}

// Runs body and passes its result through. A SevenZipException is rethrown unchanged to keep its
// message; without that first handler the ones below could replace it. Other standard exceptions
// keep their what() text, and for anything else the function name is all there is to report.
template <typename F>
auto convertingExceptions(const char *function, F &&body) -> decltype(body())
{
    try {
        return body();
    } catch (const SevenZipException &) {
        throw;
    } catch (const std::exception &e) {
        throw SevenZipException(QString::fromLocal8Bit(e.what()));
    } catch (...) {
        throw SevenZipException(tr("Unknown exception caught (%1)").arg(QLatin1String(function)));
    }
}

// The entry's time to the second, in UTC, so that the process time zone never shifts it; null when the
// archive gives no time or the time 0.
QDateTime entryTime(Abi::IInArchive *archive, int index)
{
    if (readProperty(archive, index, Abi::kpidMTime).isEmpty()) {
        return QDateTime();
    }
    Abi::FILETIME fileTime;
    if (!getFileTimeFromProperty(archive, index, &fileTime)) {
        return QDateTime();
    }
    Abi::FILETIME localTime;
    SYSTEMTIME systemTime;
    if (!FileTimeToLocalFileTime(&fileTime, &localTime)) {
        throw SevenZipException(QCoreApplication::translate("Vantle", "Could not convert file time to local time"));
    }
    if (!FileTimeToSystemTime(&localTime, &systemTime)) {
        throw SevenZipException(
            QCoreApplication::translate("Vantle", "Could not convert local file time to system time"));
    }
    return QDateTime(QDate(systemTime.wYear, systemTime.wMonth, systemTime.wDay),
                     QTime(systemTime.wHour, systemTime.wMinute, systemTime.wSecond, 0), Qt::UTC);
}

Abi::UInt32 itemCount(const Arc &arc)
{
    Abi::UInt32 count = 0;
    // A failed query throws instead of returning 0, which would look like an empty archive.
    if (arc.archive->GetNumberOfItems(&count) != Abi::S_OK) {
        throw SevenZipException(tr("Could not retrieve number of items in archive"));
    }
    return count;
}

OpenArchiveInfo *openArchive(QFileDevice *archive)
{
    // Tested before the lookup, which uses the device as its key. The callers in these functions
    // only borrow the returned pointer and do not delete it.
    if (!archive) {
        throw SevenZipException(tr("No archive device given."));
    }
    return OpenArchiveInfo::value(archive);
}

// Leaves the callback as it found it: a device target set for one item must not capture later
// extractions with the same callback.
class DeviceTargetScope
{
public:
    DeviceTargetScope(ExtractCallback *callback, QFileDevice *target)
        : m_callback(callback)
    {
        m_callback->setTarget(target);
    }
    // Runs on exceptions too, so a failed extraction also lets go of the device. The cast gives
    // the null pointer the device type and so selects the setTarget() for devices.
    ~DeviceTargetScope() { m_callback->setTarget(static_cast<QFileDevice *>(nullptr)); }
    // A copy would clear the target as soon as it was destroyed, while the extraction might still
    // need it.
    DeviceTargetScope(const DeviceTargetScope &) = delete;
    DeviceTargetScope &operator=(const DeviceTargetScope &) = delete;

private:
    ExtractCallback *m_callback;
};

// Extracts the one entry that item.archiveIndex names: x is the level in the chain of archives, y
// the item number in that level. The path in item plays no part, so the index must come from a
// listing of the same archive. Callback must not be null; both public callers see to that.
void extractItemInto(QFileDevice *archive, const File &item, QFileDevice *target, ExtractCallback *callback)
{
    if (!target) {
        throw SevenZipException(tr("No target device given."));
    }
    OpenArchiveInfo *info = openArchive(archive);
    const QVector<Arc> &arcs = info->archiveLink.arcs();
    const int level = item.archiveIndex.x();
    if (level < 0 || level >= arcs.size()) {
        throw SevenZipException(tr("CArc index %1 out of bounds [0, %2]").arg(level).arg(arcs.size() - 1));
    }
    const Arc &arc = arcs.at(level);
    const Abi::UInt32 count = itemCount(arc);
    const int index = item.archiveIndex.y();
    // The sign is tested first, because the cast would turn -1 into 4294967295.
    if (index < 0 || Abi::UInt32(index) >= count) {
        // The count is widened before the subtraction: for an empty archive the text ends in "[0,
        // -1]", where unsigned arithmetic would give 4294967295.
        throw SevenZipException(tr("Item index %1 out of bounds [0, %2]").arg(index).arg(qint64(count) - 1));
    }
    QString path;
    if (arc.itemPath(Abi::UInt32(index), &path) != Abi::S_OK) {
        throw SevenZipException(tr("Could not retrieve path of archive item %1").arg(index));
    }

    DeviceTargetScope scope(callback, target);
    ExtractCallbackImpl *impl = callback->impl();
    // The callback has to know the archive level before Extract() starts calling it.
    // finishExtraction() comes before either result is looked at, so that the callback is wound up
    // after a failed call as well.
    impl->beginExtraction(&arc);
    // A list of one index; the 0 passed after the length turns test mode off, so data is really
    // written.
    const Abi::UInt32 indices[] = {Abi::UInt32(index)};
    const Abi::HRESULT result = arc.archive->Extract(indices, 1, 0, impl);
    const QString itemFailure = impl->finishExtraction();
    if (result != Abi::S_OK) {
        throw SevenZipException(errorMessageFrom7zResult(result));
    }
    // Extract() may return S_OK although the item itself failed, for example on a checksum error;
    // such a failure is known only to the callback.
    if (!itemFailure.isEmpty()) {
        throw SevenZipException(itemFailure);
    }
}

} // namespace

QVector<File> listArchive(QFileDevice *archive)
{
    return convertingExceptions("QVector<Lib7z::File> Lib7z::listArchive(QFileDevice *)", [&] {
        OpenArchiveInfo *info = openArchive(archive);
        const QVector<Arc> &arcs = info->archiveLink.arcs();
        QVector<File> entries;
        for (int level = 0; level < arcs.size(); ++level) {
            const Arc &arc = arcs.at(level);
            const Abi::UInt32 count = itemCount(arc);
            entries.reserve(entries.size() + int(count));
            for (Abi::UInt32 index = 0; index < count; ++index) {
                File entry;
                if (arc.itemPath(index, &entry.path) != Abi::S_OK) {
                    throw SevenZipException(tr("Could not retrieve path of archive item %1").arg(index));
                }
                // Item paths use one separator from here on: "dir\a.txt" is listed as "dir/a.txt".
                entry.path.replace(QLatin1Char('\\'), QLatin1Char('/'));
                // This pair is what extractItemInto() reads back. Item 4 of the second archive in
                // the chain gets (1, 4).
                entry.archiveIndex = QPoint(level, int(index));
                if (arc.isItemFolder(index, &entry.isDirectory) != Abi::S_OK) {
                    throw SevenZipException(tr("Could not retrieve path of archive item %1").arg(index));
                }
                Abi::IInArchive *handler = arc.archive.get();
                entry.permissions =
                    permissionsFromAttributes(quint32(readProperty(handler, int(index), Abi::kpidAttrib).toUInt64()));
                entry.mtime = entryTime(handler, int(index));
                entry.uncompressedSize = readProperty(handler, int(index), Abi::kpidSize).toUInt64();
                entry.compressedSize = readProperty(handler, int(index), Abi::kpidPackSize).toUInt64();
                entries.append(entry);
                // Keeps a user interface alive while a long listing runs on its thread.
                QCoreApplication::processEvents();
            }
        }
        // Reached only when each entry could be read; one unreadable entry fails the whole
        // listing.
        return entries;
    });
}

void extractFileFromArchive(QFileDevice *archive, const File &item, QFileDevice *target, ExtractCallback *callback)
{
    convertingExceptions("void Lib7z::extractFileFromArchive(QFileDevice *, const Lib7z::File &, QFileDevice *, "
                         "Lib7z::ExtractCallback *)",
                         [&] {
                             setLastError(QString());
                             // Declared outside the if so that the substitute callback lives until
                             // the extraction is over.
                             std::unique_ptr<ExtractCallback> defaultCallback;
                             if (!callback) {
                                 defaultCallback = std::make_unique<ExtractCallback>();
                                 callback = defaultCallback.get();
                             }
                             extractItemInto(archive, item, target, callback);
                         });
}

void extractFileFromArchive(QFileDevice *archive, const File &item, const QString &targetDirectory,
                            ExtractCallback *callback)
{
    convertingExceptions(
        "void Lib7z::extractFileFromArchive(QFileDevice *, const Lib7z::File &, const QString &, "
        "Lib7z::ExtractCallback *)",
        [&] {
            setLastError(QString());
            std::unique_ptr<ExtractCallback> defaultCallback;
            if (!callback) {
                defaultCallback = std::make_unique<ExtractCallback>();
                callback = defaultCallback.get();
            }
            if (targetDirectory.isEmpty()) {
                throw SevenZipException(tr("Could not extract %1: no target directory given.").arg(item.path));
            }
            // An empty result stands for a path that must not be used, so it ends the extraction
            // before anything is created on disk.
            const QString relative = safeRelativePath(item.path);
            if (relative.isEmpty()) {
                throw SevenZipException(tr("Refusing archive item \"%1\": its path is absolute, empty or leads out "
                                           "of the target folder.")
                                            .arg(item.path));
            }
            // cleanPath() also drops a trailing slash, so "/opt/app/" and "a/b.txt" join to
            // "/opt/app/a/b.txt".
            const QString base = QDir::cleanPath(QFileInfo(targetDirectory).absoluteFilePath());
            const QString outputPath = base + QLatin1Char('/') + relative;
            // A link below the target would carry the file anywhere.
            const QStringList parts = relative.split(QLatin1Char('/'));
            QString folder = base;
            // For "a/b/c.txt" below "/opt/app" this tests "/opt/app/a" and "/opt/app/a/b". The
            // last part is left out, because a link there can simply be removed, which happens
            // below. The target folder itself may be a link.
            for (int i = 0; i < parts.size(); ++i) {
                folder += QLatin1Char('/') + parts.at(i);
                if (i + 1 < parts.size() && isSymbolicLink(folder)) {
                    throw SevenZipException(
                        tr("Refusing archive item \"%1\": %2 is a symbolic link.").arg(item.path, folder));
                }
            }

            // Must follow the link checks, or folders could be created through a link. An
            // exception from here on leaves the guard unreleased.
            DirectoryGuard guard(QFileInfo(outputPath).absolutePath());
            guard.tryCreate();
            // The link itself goes, never what it points to.
            if (isSymbolicLink(outputPath) && !QFile::remove(outputPath)) {
                throw SevenZipException(QCoreApplication::translate("ExtractCallbackImpl",
                                                                    "Could not remove already existing symlink. %1")
                                            .arg(outputPath));
            }
            QFile file(outputPath);
            if (!file.open(QIODevice::WriteOnly)) {
                throw SevenZipException(tr("Could not create output file for writing: %1").arg(outputPath) +
                                        QLatin1String(": ") + file.errorString());
            }
            try {
                extractItemInto(archive, item, &file, callback);
                // The last bytes may still sit in the file's buffer; flushing here lets a full
                // disk fail the extraction instead of passing unnoticed.
                if (!file.flush()) {
                    throw SevenZipException(tr("Could not write %1: %2").arg(outputPath, file.errorString()));
                }
            } catch (...) {
                // Half an item must not stay behind looking extracted.
                file.close();
                file.remove();
                throw;
            }
            file.close();
            // 0 means the archive gave no permissions, and the file keeps those it was created
            // with. Otherwise the umask is turned into the same kind of flags and masked out: with
            // umask 022, mode 0777 ends as 0755.
            if (item.permissions != 0) {
                // As 7z x does: the archive's mode never grants more than the umask lets a new file have.
                file.setPermissions(item.permissions & ~permissionsFromAttributes(0x8000 | (currentUmask() << 16)));
            }
            guard.release();
        });
}

// Takes the list as key, value, key, value: a, 1, b, 2 gives "a = 1, b = 2". A last key without a
// value is left out, and an empty list gives an empty result.
QByteArray formatKeyValuePairs(const QList<QVariant> &list)
{
    QByteArray result;
    for (int i = 0; i + 1 < list.size(); i += 2) {
        if (!result.isEmpty()) {
            result += ", ";
        }
        result += list.at(i).toString().toLocal8Bit() + " = " + list.at(i + 1).toString().toLocal8Bit();
    }
    return result;
}

} // namespace Lib7z
