#pragma once

// Internal parts of archive creation, visible to its tests.

#include "archive/lib7z_updatecallback.h"
#include "archive/sevenzip_com.h"

#include <QByteArray>
#include <QMutex>
#include <QPointer>
#include <QVector>

class QFileDevice;

namespace Lib7z {

// One item of a new archive, as found on disk. Symbolic links are items of their own (never followed);
// their data is the link target.
struct SourceItem
{
    QString archivePath; // relative, "/" separated
    QByteArray filePath; // on disk, in the file system's encoding
    bool isDirectory = false;
    bool isLink = false;
    QByteArray linkTarget;
    quint64 size = 0;
    quint32 attributes = 0; // 0x8000 and the Unix mode in the high 16 bits, as 7-Zip composes them
    Abi::FILETIME mtime{};
    Abi::FILETIME ctime{};
    Abi::FILETIME atime{};
};

// The items of the source paths: each path under its own last name, a folder with everything below it
// (hidden entries included), in name order. Throws SevenZipException when a source is missing or cannot be
// read, is neither file, folder nor symbolic link, or has a name that does not survive the conversion to
// the archive's wide text and back.
QVector<SourceItem> collectSourceItems(const QStringList &sourcePaths);

// The update callback the plug-in calls. Reference counted; the count starts at 1, held by the owning
// UpdateCallback. The plug-in calls it from its worker threads; the item list does not change while it
// runs and failure texts are kept under a mutex.
class UpdateCallbackImpl : public Abi::IArchiveUpdateCallback
{
public:
    explicit UpdateCallbackImpl(UpdateCallback *callback);
    virtual ~UpdateCallbackImpl();

    Abi::HRESULT QueryInterface(const Abi::GUID &iid, void **out) override;
    Abi::UInt32 AddRef() override;
    Abi::UInt32 Release() override;

    Abi::HRESULT SetTotal(Abi::UInt64 total) override;
    Abi::HRESULT SetCompleted(const Abi::UInt64 *completed) override;
    Abi::HRESULT GetUpdateItemInfo(Abi::UInt32 index, Abi::Int32 *newData, Abi::Int32 *newProps,
                                   Abi::UInt32 *indexInArchive) override;
    Abi::HRESULT GetProperty(Abi::UInt32 index, Abi::PROPID propId, Abi::PROPVARIANT *value) override;
    Abi::HRESULT GetStream(Abi::UInt32 index, Abi::ISequentialInStream **stream) override;
    Abi::HRESULT SetOperationResult(Abi::Int32 result) override;

    void setTarget(QFileDevice *device) { m_target = device; }
    QFileDevice *target() const { return m_target; }
    void setSourcePaths(const QStringList &paths) { m_sourcePaths = paths; }
    QStringList sourcePaths() const { return m_sourcePaths; }

    // Set before the update runs, never during it.
    void setItems(const QVector<SourceItem> &items);
    const QVector<SourceItem> &items() const { return m_items; }

    // Stores the first failure of an update (and the facade's last error); E_FAIL for the plug-in.
    Abi::HRESULT fail(const QString &text);
    QString failure() const;

private:
    Abi::RefCount m_refCount{1};
    UpdateCallback *m_callback;
    QPointer<QFileDevice> m_target;
    QStringList m_sourcePaths;
    QVector<SourceItem> m_items;
    mutable QMutex m_mutex;
    QString m_failure;
};

} // namespace Lib7z
