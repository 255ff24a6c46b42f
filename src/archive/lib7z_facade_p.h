#pragma once

#include "server/targetfilesystem.h"

// Internal parts of the archive facade, visible to its tests.

#include "archive/lib7z_archivelink.h"
#include "archive/lib7z_facade.h"
#include "archive/lib7z_streams.h"

#include <QFile>
#include <QHash>
#include <QMutex>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QSet>
#include <QStringList>
#include <QVector>

#include <atomic>

#include <ctime>

class OpenArchiveInfo;

namespace Lib7z {

// The message of a failed plug-in call: the last error when one is stored, else a text for the code.
QString errorMessageFrom7zResult(const int &result);

// The item's property; an absent property is an empty variant. Throws SevenZipException when the handler
// fails.
Abi::PropVariant readProperty(Abi::IInArchive *archive, int index, int propId);
// The item's modification time; whether it is non-zero. Throws SevenZipException when the property is not
// a FILETIME (an item without time included).
bool getFileTimeFromProperty(Abi::IInArchive *archive, int index, Abi::FILETIME *time);

// A FILETIME value (100 ns ticks since 1601) as a time since 1970, also before 1970.
struct timespec timespecFromFileTime(quint64 fileTime);

// The item's path inside a target folder, cleaned; empty when it is absolute, empty or steps out with "..".
QString safeRelativePath(QString path);
bool isSymbolicLink(const QString &path);

// Qt permissions from the nine permission bits of the Unix mode in an attribute word with bit 0x8000;
// 0 (none known) without that bit.
QFile::Permissions permissionsFromAttributes(quint32 attributes);
// The process's umask (permission bits only), read without changing it. Extracted modes pass through it.
quint32 currentUmask();

// Creates a folder with its missing parents and removes it again unless released.
class DirectoryGuard
{
public:
    explicit DirectoryGuard(const QString &path);
    ~DirectoryGuard();
    DirectoryGuard(const DirectoryGuard &) = delete;
    DirectoryGuard &operator=(const DirectoryGuard &) = delete;

    // The folders created, outermost first (absolute). Throws SevenZipException when the path is not a
    // folder or cannot be created.
    QStringList tryCreate();
    void release() { m_released = true; }

private:
    QString m_path;
    bool m_created = false;
    bool m_released = false;
};

// The extraction callback the plug-in calls. Reference counted; the count starts at 1, held by the
// owning ExtractCallback. The plug-in calls it from its worker threads as well as the extracting one:
// GetStream, PrepareOperation and SetOperationResult never overlap, progress may run beside them.
class ExtractCallbackImpl : public Abi::IArchiveExtractCallback
{
public:
    explicit ExtractCallbackImpl(ExtractCallback *callback);
    virtual ~ExtractCallbackImpl();

    Abi::HRESULT QueryInterface(const Abi::GUID &iid, void **out) override;
    Abi::UInt32 AddRef() override;
    Abi::UInt32 Release() override;

    Abi::HRESULT SetTotal(Abi::UInt64 total) override;
    Abi::HRESULT SetCompleted(const Abi::UInt64 *completed) override;
    Abi::HRESULT GetStream(Abi::UInt32 index, Abi::ISequentialOutStream **stream, Abi::Int32 askMode) override;
    Abi::HRESULT PrepareOperation(Abi::Int32 askMode) override;
    Abi::HRESULT SetOperationResult(Abi::Int32 result) override;

    void setTarget(QFileDevice *device) { m_targetDevice = device; }
    void setTarget(const QString &directory) { m_targetDirectory = directory; }
    // Whether an entry, a dangling link included, stood at path when the item was looked at; only while
    // prepareForFile() is asked about that path, false otherwise (with known false then).
    bool preparedEntryPresent(const QString &path, bool *known) const;

    bool hasTargetDevice() const { return !m_targetDevice.isNull(); }
    // Hands folders made for the extraction to the callback, outermost first.
    void reportCreatedFolders(const QStringList &folders);
    // Hands every entry the extraction may make to the callback before it makes one.
    bool prepareForItems(const QStringList &paths) { return !m_callback || m_callback->prepareForItems(paths); }

    // Called by the extraction around each archive level.
    void beginExtraction(const Arc *arc);
    // The text of an item that failed though the plug-in reported success; empty when none did.
    QString finishExtraction();

private:
    Abi::HRESULT fail(const QString &text);
    Abi::HRESULT finishItem(Abi::Int32 result);
    Abi::HRESULT finishLink(const QByteArray &target);
    // Small files for the privileged server go to it in batches, one answer
    // for many files: kept here until sendPendingFiles().
    // Whether a file in the folder parentPath can go in a batch (its real path is known).
    bool keepsForBatch(const QString &parentPath);
    void keepForBatch(const QString &filePath, const QByteArray &data, quint32 attributes);
    Abi::HRESULT sendPendingFiles();
    bool isInsideArchiveLink(const QString &relativePath) const;
    // Whether the real path of the existing path is the target folder's real path or lies below it.
    bool isBelowTarget(const QString &path);

    Abi::RefCount m_refCount{1};
    ExtractCallback *m_callback;
    Abi::UInt32 m_currentIndex = 0;
    const Arc *m_currentArc = nullptr;
    std::atomic<Abi::UInt64> m_total{0};
    std::atomic<Abi::UInt64> m_completed{0};
    QPointer<QFileDevice> m_targetDevice;
    QString m_targetDirectory;
    QString m_canonicalTarget; // found at the first item of each extraction
    QString m_absoluteTarget;  // the target folder, absolute and clean, for the extraction
    // The folder of the last item written, whose real path was found inside the target: the next item in
    // it needs no second look.
    QString m_checkedParent;
    // The file item prepareForFile() is asked about, and whether an entry stood there.
    QString m_preparedPath;
    bool m_preparedPresent = false;
    // Folders and their modes, applied when the extraction ends.
    QVector<QPair<QString, QFile::Permissions>> m_folderModes;
    quint32 m_umask = 022; // the process's, read at the start of each extraction

    // The item being written, between GetStream and SetOperationResult.
    Abi::ComPtr<QIODeviceSequentialOutStream> m_currentStream;
    QString m_currentPath;     // absolute; empty when nothing is written for the item
    QString m_currentRelative; // cleaned path inside the target
    bool m_currentIsFolder = false;
    bool m_currentIsLink = false;
    // Links this extraction created: nothing may be written through them.
    QSet<QString> m_createdLinks;
    QString m_itemFailure;
    // The item's file while it is written without a name (-1 otherwise): it gets its name once whole.
    int m_currentUnnamed = -1;
    void closeUnnamed();

    // Whether the current item's content is kept for the next batch.
    bool m_currentIsBatched = false;
    // Whether the current item's file was made new by the privileged server and told as made while empty:
    // it is told again once whole.
    bool m_currentServedMade = false;
    // The files of the next batch, their paths as the extraction names them, and their size.
    QVector<Vantle::TargetFileSystem::NewFile> m_pending;
    QStringList m_pendingPaths;
    QSet<QString> m_pendingSet;
    qint64 m_pendingBytes = 0;
    // The last folder whose real path was found, and that path.
    QString m_realParentOf;
    QString m_realParent;
};

} // namespace Lib7z

// One opened archive for one device, cached until the device is destroyed.
class OpenArchiveInfo
{
public:
    ~OpenArchiveInfo();
    OpenArchiveInfo(const OpenArchiveInfo &) = delete;
    OpenArchiveInfo &operator=(const OpenArchiveInfo &) = delete;

    // The device's open archive, opened on first use. Throws Lib7z::SevenZipException; nothing is cached
    // then. Thread-safe lookup; the entry itself is used by one thread at a time.
    static OpenArchiveInfo *value(QFileDevice *device);
    // The entry removed from the cache, or null. The caller owns it.
    static OpenArchiveInfo *take(QFileDevice *device);

    Lib7z::ArchiveLink archiveLink;
    QVector<int> formatIndices; // forced formats; none, detection picks among the registered ones
    Lib7z::Abi::ComPtr<Lib7z::QIODeviceInStream> stream;

private:
    explicit OpenArchiveInfo(QFileDevice *device);

    // Removes the entry when its device goes, in the thread that destroys the device. No object of
    // its own: one posted for deletion to a pool worker, which runs no event loop, stays until the
    // worker ends, one for every archive extracted.
    QMetaObject::Connection m_deviceDestroyed;

    static QHash<QIODevice *, OpenArchiveInfo *> instances;
    static QMutex m_mutex;
};
