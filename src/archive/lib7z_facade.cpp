#include "archive/lib7z_facade.h"

#include "archive/lib7z_facade_p.h"
#include "archive/lib7z_filetime.h"
#include "archive/lib7z_formats.h"
#include "foundation/entryidentity.h"
#include "server/atomicsave.h"
#include "server/targetfilesystem.h"
#include "platform/oserror.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QScopeGuard>
#include <QSet>
#include <QFileInfo>
#include <QReadWriteLock>
#include <QThread>
#include <QtDebug>

#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Lib7z {

namespace {

constexpr quint32 kAttributeUnixExtension = 0x8000;
constexpr quint32 kAttributeFileTypeMask = 0xF0000000;
constexpr quint32 kAttributeSymbolicLink = 0xA0000000;

Q_GLOBAL_STATIC(QString, getLastErrorString)
Q_GLOBAL_STATIC(QReadWriteLock, lastErrorReadWriteLock)

// Without a password every failure of an encrypted item comes from the encryption, whatever 7-Zip calls it.
QString operationResultText(Abi::Int32 result, bool encrypted = false)
{
    if (encrypted && result != Abi::kOpOk) {
        return QCoreApplication::translate("ExtractCallbackImpl", "it is encrypted");
    }
    switch (result) {
    case Abi::kOpUnsupportedMethod:
        return QCoreApplication::translate("ExtractCallbackImpl", "it uses an unsupported method");
    case Abi::kOpDataError:
        return QCoreApplication::translate("ExtractCallbackImpl", "data error");
    case Abi::kOpCrcError:
        return QCoreApplication::translate("ExtractCallbackImpl", "CRC error");
    case Abi::kOpUnavailable:
        return QCoreApplication::translate("ExtractCallbackImpl", "data unavailable");
    case Abi::kOpUnexpectedEnd:
        return QCoreApplication::translate("ExtractCallbackImpl", "the archive ends unexpectedly");
    case Abi::kOpDataAfterEnd:
        return QCoreApplication::translate("ExtractCallbackImpl", "data after the end of the payload");
    case Abi::kOpIsNotArc:
        return QCoreApplication::translate("ExtractCallbackImpl", "it is not a 7z, xz or lzma archive");
    case Abi::kOpHeadersError:
        return QCoreApplication::translate("ExtractCallbackImpl", "the archive's headers are damaged");
    case Abi::kOpWrongPassword:
        return QCoreApplication::translate("ExtractCallbackImpl", "it is encrypted");
    default:
        return QCoreApplication::translate("ExtractCallbackImpl", "error %1").arg(result);
    }
}

QString openFailureText(OpenFailure failure)
{
    switch (failure) {
    case OpenFailure::NotArchive:
        return QCoreApplication::translate("OpenArchiveInfo", "The file is not a 7z, xz or lzma archive.");
    case OpenFailure::Encrypted:
        return QCoreApplication::translate("OpenArchiveInfo", "The archive is encrypted.");
    case OpenFailure::UnsupportedMethod:
        return QCoreApplication::translate("OpenArchiveInfo", "The archive uses an unsupported method.");
    case OpenFailure::HeadersError:
        return QCoreApplication::translate("OpenArchiveInfo", "The archive's headers are damaged.");
    case OpenFailure::UnexpectedEnd:
        return QCoreApplication::translate("OpenArchiveInfo",
                                           "The archive ends unexpectedly: it is cut short, or a volume is missing.");
    case OpenFailure::None:
        break;
    }
    return QCoreApplication::translate("OpenArchiveInfo", "Could not open archive");
}

// Whether 7-Zip marks the item as encrypted; unknown counts as not.
bool isItemEncrypted(Abi::IInArchive *archive, Abi::UInt32 index)
{
    Abi::PropVariant value;
    return archive && archive->GetProperty(index, Abi::kpidEncrypted, value.ptr()) == Abi::S_OK
        && value.type() == Abi::VT_BOOL && value.toBool();
}

} // namespace

// The process's file mode creation mask, read without changing it: umask(2) can only be read by setting
// it, which would race with files other threads create meanwhile.
quint32 currentUmask()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray &line : status.readAll().split('\n')) {
            if (line.startsWith("Umask:")) {
                bool ok = false;
                const uint mask = line.mid(6).trimmed().toUInt(&ok, 8);
                if (ok) {
                    return mask & 0777;
                }
            }
        }
    }
    const mode_t mask = ::umask(022);
    ::umask(mask);
    return quint32(mask) & 0777;
}

struct timespec timespecFromFileTime(quint64 fileTime)
{
    // Ticks of 100 ns since 1601; signed, so that times before 1970 stay exact.
    constexpr qint64 ticksPerSecond = 10000000;
    constexpr qint64 epochOffset = Q_INT64_C(116444736000000000);
    const qint64 ticks = qint64(fileTime) - epochOffset;
    qint64 seconds = ticks / ticksPerSecond;
    qint64 rest = ticks % ticksPerSecond;
    if (rest < 0) {
        --seconds;
        rest += ticksPerSecond;
    }
    struct timespec result;
    result.tv_sec = time_t(seconds);
    result.tv_nsec = long(rest * 100);
    return result;
}

QString safeRelativePath(QString path)
{
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (path.startsWith(QLatin1Char('/'))) {
        return QString();
    }
    QStringList parts = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (parts.contains(QLatin1String(".."))) {
        return QString();
    }
    parts.removeAll(QStringLiteral("."));
    return parts.join(QLatin1Char('/'));
}

bool isSymbolicLink(const QString &path)
{
    struct stat status;
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0 && S_ISLNK(status.st_mode);
}

SevenZipException::SevenZipException(const QString &message)
    : std::runtime_error(message.toUtf8().toStdString())
    , m_message(message)
{
}

SevenZipException::~SevenZipException() = default;

QString lastError()
{
    QReadLocker locker(lastErrorReadWriteLock());
    return *getLastErrorString();
}

void setLastError(const QString &text)
{
    QWriteLocker locker(lastErrorReadWriteLock());
    *getLastErrorString() = text;
}

QString errorMessageFrom7zResult(const int &result)
{
    const QString stored = lastError();
    if (!stored.isEmpty()) {
        return stored;
    }
    const auto internal = [](const char *name) {
        return QCoreApplication::translate("Lib7z", "internal code: %1").arg(QLatin1String(name));
    };
    switch (result) {
    case Abi::S_OK:
        return QCoreApplication::translate("Lib7z", "The archive library reported success without a result.");
    case Abi::E_NOTIMPL:
        return internal("E_NOTIMPL");
    case Abi::E_NOINTERFACE:
        return internal("E_NOINTERFACE");
    case Abi::E_ABORT:
        return internal("E_ABORT");
    case Abi::E_FAIL:
        return internal("E_FAIL");
    case Abi::STG_E_INVALIDFUNCTION:
        return internal("STG_E_INVALIDFUNCTION");
    case Abi::E_OUTOFMEMORY:
        return QCoreApplication::translate("Lib7z", "not enough memory");
    case Abi::E_INVALIDARG:
        return internal("E_INVALIDARG");
    default:
        return QCoreApplication::translate("Lib7z", "Error: %1").arg(result);
    }
}

Abi::PropVariant readProperty(Abi::IInArchive *archive, int index, int propId)
{
    Abi::PropVariant value;
    if (archive->GetProperty(Abi::UInt32(index), Abi::PROPID(propId), value.ptr()) != Abi::S_OK) {
        throw SevenZipException(QCoreApplication::translate("Vantle", "Could not retrieve property %1 for item %2")
                                    .arg(propId)
                                    .arg(index));
    }
    return value;
}

bool getFileTimeFromProperty(Abi::IInArchive *archive, int index, Abi::FILETIME *time)
{
    const Abi::PropVariant value = readProperty(archive, index, Abi::kpidMTime);
    if (value.type() != Abi::VT_FILETIME) {
        throw SevenZipException(
            QCoreApplication::translate("Vantle", "Property %1 for item %2 not of type VT_FILETIME but %3")
                .arg(int(Abi::kpidMTime))
                .arg(index)
                .arg(value.type()));
    }
    *time = value.value().filetime;
    return fileTimeValue(*time) != 0;
}

// A file for the privileged server of at most this size is sent with others
// in one request: for small files the answer's wait, not the writing, is
// what takes the time. A batch goes when it holds this many files or bytes.
constexpr qint64 MaxBatchedFileSize = 256 * 1024;
constexpr int MaxBatchedFiles = 256;
constexpr qint64 MaxBatchedBytes = 4 * 1024 * 1024;

QFile::Permissions permissionsFromAttributes(quint32 attributes)
{
    QFile::Permissions permissions;
    if (!(attributes & kAttributeUnixExtension)) {
        return permissions;
    }
    const quint32 mode = attributes >> 16;
    const struct
    {
        quint32 bit;
        QFile::Permission permission;
    } table[] = {
        {0400, QFile::ReadUser},  {0200, QFile::WriteUser},  {0100, QFile::ExeUser},
        {0040, QFile::ReadGroup}, {0020, QFile::WriteGroup}, {0010, QFile::ExeGroup},
        {0004, QFile::ReadOther}, {0002, QFile::WriteOther}, {0001, QFile::ExeOther},
    };
    for (const auto &entry : table) {
        if (mode & entry.bit) {
            permissions |= entry.permission;
        }
    }
    return permissions;
}

// -- folder guard

DirectoryGuard::DirectoryGuard(const QString &path)
    : m_path(path)
{
}

DirectoryGuard::~DirectoryGuard()
{
    if (m_created && !m_released && !QDir().rmdir(m_path)) {
        qWarning().noquote() << QLatin1String("Could not delete directory ") + m_path;
    }
}

QStringList DirectoryGuard::tryCreate()
{
    if (m_path.isEmpty()) {
        return {};
    }
    const QFileInfo info(m_path);
    if (info.exists()) {
        if (info.isDir()) {
            return {};
        }
        throw SevenZipException(QCoreApplication::translate("DirectoryGuard", "Path exists but is not a folder: %1").arg(m_path));
    }
    QStringList created;
    QString current = m_path;
    while (!current.isEmpty() && !QFileInfo::exists(current)) {
        created.prepend(QFileInfo(current).absoluteFilePath());
        const int slash = current.lastIndexOf(QLatin1Char('/'));
        if (slash <= 0) {
            break;
        }
        current = current.left(slash);
    }
    QString reason;
    m_created = Vantle::TargetFileSystem::makePath(m_path, &reason);
    if (!m_created) {
        throw SevenZipException(
            QCoreApplication::translate("DirectoryGuard", "Could not create folder: %1").arg(m_path) +
            QLatin1String(": ") + reason);
    }
    return created;
}

// -- the public callback

ExtractCallback::ExtractCallback()
    : m_impl(new ExtractCallbackImpl(this))
{
}

ExtractCallback::~ExtractCallback()
{
    m_impl->Release();
}

void ExtractCallback::setTarget(QFileDevice *device)
{
    m_impl->setTarget(device);
}

void ExtractCallback::setTarget(const QString &directory)
{
    m_impl->setTarget(directory);
}

bool ExtractCallback::prepareForItems(const QStringList &)
{
    return true;
}

bool ExtractCallback::prepareForFile(const QString &)
{
    return true;
}

bool ExtractCallback::entryMade(const QString &, int)
{
    return true;
}

bool ExtractCallback::filesMade(const QStringList &, const QVector<Vantle::EntryIdentity> &)
{
    return true;
}

QString ExtractCallback::journalOfMadeFiles() const
{
    return QString();
}

bool ExtractCallback::passingNamed(const QString &, const QString &)
{
    return true;
}

bool ExtractCallback::entryRenaming(const QString &, const QString &, const Vantle::EntryIdentity &)
{
    return true;
}

void ExtractCallback::setCurrentFile(const QString &)
{
}

Abi::HRESULT ExtractCallback::setCompleted(quint64, quint64)
{
    return Abi::S_OK;
}

bool ExtractCallback::entryPresent(const QString &filePath) const
{
    bool known = false;
    const bool present = m_impl->preparedEntryPresent(filePath, &known);
    if (known) {
        return present;
    }
    struct stat status;
    return ::lstat(QFile::encodeName(filePath).constData(), &status) == 0;
}

// -- the callback the plug-in calls

ExtractCallbackImpl::ExtractCallbackImpl(ExtractCallback *callback)
    : m_callback(callback)
{
}

ExtractCallbackImpl::~ExtractCallbackImpl()
{
    closeUnnamed();
}

void ExtractCallbackImpl::closeUnnamed()
{
    if (m_currentUnnamed >= 0) {
        ::close(m_currentUnnamed);
        m_currentUnnamed = -1;
    }
}

Abi::HRESULT ExtractCallbackImpl::QueryInterface(const Abi::GUID &iid, void **out)
{
    if (!out) {
        return Abi::E_POINTER;
    }
    // No password interface: encrypted archives are not supported.
    if (iid == Abi::IID_IUnknown || iid == Abi::IID_IProgress || iid == Abi::IID_IArchiveExtractCallback) {
        *out = static_cast<Abi::IArchiveExtractCallback *>(this);
        AddRef();
        return Abi::S_OK;
    }
    *out = nullptr;
    return Abi::E_NOINTERFACE;
}

Abi::UInt32 ExtractCallbackImpl::AddRef()
{
    return m_refCount.add();
}

Abi::UInt32 ExtractCallbackImpl::Release()
{
    const Abi::UInt32 count = m_refCount.release();
    if (count == 0) {
        delete this;
    }
    return count;
}

bool ExtractCallbackImpl::preparedEntryPresent(const QString &path, bool *known) const
{
    *known = !m_preparedPath.isEmpty() && path == m_preparedPath;
    return *known && m_preparedPresent;
}

void ExtractCallbackImpl::beginExtraction(const Arc *arc)
{
    m_currentArc = arc;
    m_currentStream.reset();
    closeUnnamed();
    m_currentPath.clear();
    m_currentRelative.clear();
    m_createdLinks.clear();
    m_itemFailure.clear();
    m_canonicalTarget.clear();
    m_absoluteTarget = m_targetDirectory.isEmpty() ? QString()
                                                    : QDir::cleanPath(QFileInfo(m_targetDirectory).absoluteFilePath());
    m_checkedParent.clear();
    m_preparedPath.clear();
    m_folderModes.clear();
    m_currentIsBatched = false;
    m_currentServedMade = false;
    m_pending.clear();
    m_pendingPaths.clear();
    m_pendingSet.clear();
    m_pendingBytes = 0;
    m_realParentOf.clear();
    m_realParent.clear();
    m_umask = currentUmask();
    m_total = 0;
    m_completed = 0;
}

QString ExtractCallbackImpl::finishExtraction()
{
    m_currentStream.reset();
    closeUnnamed();
    m_currentArc = nullptr;
    // The files kept for a batch are written before any folder closes.
    sendPendingFiles();
    // Deepest first, so that no folder is closed before what is below it got its mode.
    for (int i = m_folderModes.size() - 1; i >= 0; --i) {
        QFile::setPermissions(m_folderModes.at(i).first, m_folderModes.at(i).second);
    }
    m_folderModes.clear();
    return m_itemFailure;
}

Abi::HRESULT ExtractCallbackImpl::fail(const QString &text)
{
    setLastError(text);
    if (m_itemFailure.isEmpty()) {
        m_itemFailure = text;
    }
    return Abi::E_FAIL;
}

void ExtractCallbackImpl::reportCreatedFolders(const QStringList &folders)
{
    if (!m_callback) {
        return;
    }
    for (const QString &folder : folders) {
        if (!m_callback->entryMade(folder, -1) && m_itemFailure.isEmpty()) {
            fail(QCoreApplication::translate("ExtractCallbackImpl", "Could not name the folder %1 as made.")
                     .arg(folder));
        }
        m_callback->setCurrentFile(folder);
    }
}

Abi::HRESULT ExtractCallbackImpl::SetTotal(Abi::UInt64 total)
{
    m_total = total;
    return Abi::S_OK;
}

Abi::HRESULT ExtractCallbackImpl::SetCompleted(const Abi::UInt64 *completed)
{
    return Abi::guarded([&] {
        if (completed) {
            m_completed = *completed;
        }
        const Abi::UInt64 total = m_total;
        if (total == 0 || !m_callback) {
            return Abi::S_OK;
        }
        return m_callback->setCompleted(m_completed, total);
    });
}

Abi::HRESULT ExtractCallbackImpl::PrepareOperation(Abi::Int32)
{
    return Abi::S_OK;
}

bool ExtractCallbackImpl::isBelowTarget(const QString &path)
{
    if (m_canonicalTarget.isEmpty()) {
        m_canonicalTarget = QFileInfo(m_targetDirectory).canonicalFilePath();
        if (m_canonicalTarget.isEmpty()) {
            return false;
        }
    }
    const QString canonical = QFileInfo(path).canonicalFilePath();
    return !canonical.isEmpty()
        && (canonical == m_canonicalTarget
            || canonical.startsWith(m_canonicalTarget == QLatin1String("/") ? m_canonicalTarget
                                                                             : m_canonicalTarget + QLatin1Char('/')));
}

bool ExtractCallbackImpl::isInsideArchiveLink(const QString &relativePath) const
{
    if (m_createdLinks.isEmpty()) {
        return false;
    }
    QString prefix = relativePath;
    while (!prefix.isEmpty()) {
        if (m_createdLinks.contains(prefix)) {
            return true;
        }
        const int slash = prefix.lastIndexOf(QLatin1Char('/'));
        prefix = slash < 0 ? QString() : prefix.left(slash);
    }
    return false;
}

Abi::HRESULT ExtractCallbackImpl::GetStream(Abi::UInt32 index, Abi::ISequentialOutStream **stream, Abi::Int32 askMode)
{
    return Abi::guarded([&]() -> Abi::HRESULT {
        if (!stream) {
            return Abi::E_POINTER;
        }
        *stream = nullptr;
        m_currentStream.reset();
        m_currentPath.clear();
        m_currentRelative.clear();
        m_currentIsFolder = false;
        m_currentIsLink = false;
        m_currentIndex = index;

        if (m_targetDevice) {
            // A solid block is decoded from its start: the items before the wanted one are offered to be
            // skipped and must not reach the device.
            if (askMode != Abi::kAskExtract) {
                return Abi::S_OK;
            }
            Abi::ComPtr<QIODeviceSequentialOutStream> out(
                new QIODeviceSequentialOutStream(m_targetDevice.data(), QIODeviceSequentialOutStream::KeepDevice));
            if (!out->errorString().isEmpty()) {
                return fail(out->errorString());
            }
            *stream = out.detach();
            return Abi::S_OK;
        }
        if (m_targetDirectory.isEmpty() || !m_currentArc || !m_callback) {
            return Abi::E_FAIL;
        }
        if (askMode != Abi::kAskExtract) {
            return Abi::S_OK;
        }

        QString itemPath;
        if (m_currentArc->itemPath(index, &itemPath) != Abi::S_OK) {
            return fail(QCoreApplication::translate("ExtractCallbackImpl", "Could not retrieve path of archive item %1")
                            .arg(index));
        }
        const QString relative = safeRelativePath(itemPath);
        if (relative.isEmpty()) {
            return fail(QCoreApplication::translate("ExtractCallbackImpl",
                                                    "Refusing archive item %1: its path \"%2\" is absolute, empty or "
                                                    "leads out of the target folder.")
                            .arg(index)
                            .arg(itemPath));
        }
        if (isInsideArchiveLink(relative)) {
            return fail(QCoreApplication::translate("ExtractCallbackImpl",
                                                    "Refusing archive item %1: \"%2\" would be written through a "
                                                    "symbolic link of the archive.")
                            .arg(index)
                            .arg(itemPath));
        }

        // The absolute target is cleaned once and the item's path is clean: no look at the disk to join them.
        const QString filePath = m_absoluteTarget == QLatin1String("/") ? m_absoluteTarget + relative
                                                                         : m_absoluteTarget + QLatin1Char('/') + relative;
        const int slash = filePath.lastIndexOf(QLatin1Char('/'));
        const QString parentPath = slash == 0 ? QStringLiteral("/") : filePath.left(slash);
        const QString fileName = filePath.mid(slash + 1);
        // An item met again looks at what the first one wrote.
        if (m_pendingSet.contains(filePath) && sendPendingFiles() != Abi::S_OK) {
            return Abi::E_FAIL;
        }
        const auto outside = [&] {
            return fail(QCoreApplication::translate("ExtractCallbackImpl",
                                                    "Refusing archive item %1: \"%2\" would be written outside the "
                                                    "target folder through a symbolic link.")
                            .arg(index)
                            .arg(itemPath));
        };
        // A link below the target, whoever put it there, may lead anywhere: the real folder is checked before the
        // missing levels are made in it, and again before anything is written. Items come folder by folder, so
        // the check is made when the folder changes; the archive's own links are refused above by their paths.
        const bool parentChecked = parentPath == m_checkedParent;
        m_checkedParent.clear();
        DirectoryGuard guard(parentChecked ? QString() : parentPath);
        QStringList createdFolders;
        if (!parentChecked) {
            QString existing = parentPath;
            while (!QFileInfo::exists(existing) && existing != QDir::rootPath()) {
                existing = QFileInfo(existing).absolutePath();
            }
            if (!isBelowTarget(existing)) {
                return outside();
            }
            try {
                createdFolders = guard.tryCreate();
            } catch (const SevenZipException &e) {
                return fail(e.message());
            }
            if (!createdFolders.isEmpty() && !isBelowTarget(parentPath)) {
                return outside();
            }
        }

        bool isFolder = false;
        if (m_currentArc->isItemFolder(index, &isFolder) != Abi::S_OK) {
            return fail(QCoreApplication::translate("ExtractCallbackImpl", "Could not retrieve path of archive item %1")
                            .arg(index));
        }
        reportCreatedFolders(createdFolders);
        // One look at the entry serves every decision below; a link is followed only where a folder is asked for.
        struct stat status;
        const QByteArray nativePath = QFile::encodeName(filePath);
        const bool present = ::lstat(nativePath.constData(), &status) == 0;
        const bool presentLink = present && S_ISLNK(status.st_mode);
        // What stands in the archive's way is the user's: it is neither replaced nor moved aside, and the
        // extraction fails.
        if (isFolder) {
            if (present && !S_ISDIR(status.st_mode) && !(presentLink && QFileInfo(filePath).isDir())) {
                return fail(QCoreApplication::translate("DirectoryGuard", "Path exists but is not a folder: %1")
                                .arg(filePath));
            }
            // A real folder in a checked folder lies where that one does; a link is resolved.
            if (presentLink && !isBelowTarget(filePath)) {
                return outside();
            }
            if (present) {
                guard.release();
                m_checkedParent = parentPath;
                return Abi::S_OK; // not ours: neither reported nor recorded
            }
            QString reason;
            if (!Vantle::TargetFileSystem::makeFolder(filePath, 0777, &reason)) {
                return fail(QCoreApplication::translate("DirectoryGuard", "Could not create folder: %1").arg(filePath) +
                            QLatin1String(": ") + reason);
            }
            if (m_callback && !m_callback->entryMade(filePath, -1)) {
                return fail(QCoreApplication::translate("ExtractCallbackImpl", "Could not name %1 as made.")
                                .arg(filePath));
            }
        } else if (present && S_ISDIR(status.st_mode)) {
            return fail(QCoreApplication::translate("ExtractCallbackImpl", "Path exists but is not a file: %1")
                            .arg(filePath));
        }
        if (!isFolder) {
            m_preparedPath = filePath;
            m_preparedPresent = present;
            const bool prepared = m_callback->prepareForFile(filePath);
            m_preparedPath.clear();
            if (!prepared) {
                return Abi::E_FAIL;
            }
        }
        m_callback->setCurrentFile(filePath);

        m_currentPath = filePath;
        m_currentRelative = relative;
        m_currentIsFolder = isFolder;
        if (isFolder) {
            guard.release();
            // Made here, in a checked folder: its own items need no second look.
            m_checkedParent = filePath;
            return Abi::S_OK;
        }

        // The link itself goes, never what it points to. Whatever took the place after the look above is met
        // by the opening, which neither follows a link nor fails to truncate.
        if (presentLink && isSymbolicLink(filePath) && !QFile::remove(filePath)) {
            return fail(QCoreApplication::translate("ExtractCallbackImpl", "Could not remove already existing symlink. %1")
                            .arg(filePath));
        }

        const quint32 attributes = quint32(readProperty(m_currentArc->archive.get(), int(index), Abi::kpidAttrib).toUInt64());
        m_currentIsLink = (attributes & kAttributeUnixExtension)
            && (attributes & kAttributeFileTypeMask) == kAttributeSymbolicLink;
        // A link's data is buffered in memory; no real target is longer than a path, so a larger item can
        // only be meant to exhaust memory.
        if (m_currentIsLink) {
            const Abi::UInt64 size = readProperty(m_currentArc->archive.get(), int(index), Abi::kpidSize).toUInt64();
            if (size >= Abi::UInt64(PATH_MAX)) {
                return fail(QCoreApplication::translate("ExtractCallbackImpl",
                                                        "Refusing archive item %1: its symbolic link target of %2 "
                                                        "bytes is longer than a path.")
                                .arg(index)
                                .arg(size));
            }
        }
        QIODevice *device = nullptr;
        m_currentIsBatched = false;
        m_currentServedMade = false;
        if (m_currentIsLink) {
            device = new QBuffer;
        } else if (Vantle::TargetFileSystem::isServed(filePath)
                   && readProperty(m_currentArc->archive.get(), int(index), Abi::kpidSize).toUInt64()
                       <= Abi::UInt64(MaxBatchedFileSize)
                   && keepsForBatch(parentPath)) {
            // Written by the server with the next batch, from memory.
            m_currentIsBatched = true;
            device = new QBuffer;
        } else if (Vantle::TargetFileSystem::isServed(filePath)) {
            // Only the privileged server may write here: the file goes through its file engine. For a free
            // name it is made there, empty, and named in the journal before a byte goes in, and told again
            // once whole: from its first moment the journal knows it as the run's, as the batch's files and
            // those written without a name. The server answers no descriptor: the file it made is in a folder
            // of root's alone. Where an entry stays at the name, the file is written under its name, as on
            // the road below.
            struct stat now;
            const bool nameFree = !present || (::lstat(nativePath.constData(), &now) != 0 && errno == ENOENT);
            auto *file = new QFile(filePath);
            // Where the server may write the journal, it makes the file empty and names it there before the
            // file has its name, as a batch's files: the writes then go into the file it made.
            QString journal = m_callback ? m_callback->journalOfMadeFiles() : QString();
            if (journal.isEmpty() || !Vantle::TargetFileSystem::isServed(journal) || !keepsForBatch(parentPath)) {
                journal.clear();
            }
            if (nameFree && !journal.isEmpty()) {
                Vantle::TargetFileSystem::NewFile empty;
                empty.folder = m_realParent;
                empty.name = filePath.mid(filePath.lastIndexOf(QLatin1Char('/')) + 1);
                empty.named = QDir::cleanPath(filePath);
                auto stage = Vantle::TargetFileSystem::NewFileStage::Open;
                QString reason;
                QVector<Vantle::EntryIdentity> made;
                if (Vantle::TargetFileSystem::createFiles({empty}, &stage, &reason, &made, journal) != 1) {
                    delete file;
                    return fail(QCoreApplication::translate("ExtractCallbackImpl", "Could not open file: %1 (%2)")
                                    .arg(filePath, reason));
                }
                // Appended to: opened without a truncation, which would
                // change the time the journal knows.
                if (!file->open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::ExistingOnly)) {
                    const QString error = file->errorString();
                    delete file;
                    return fail(QCoreApplication::translate("ExtractCallbackImpl", "Could not open file: %1 (%2)")
                                    .arg(filePath, error));
                }
                m_currentServedMade = true;
            } else if (nameFree) {
                if (!file->open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
                    const QString error = file->errorString();
                    delete file;
                    return fail(QCoreApplication::translate("ExtractCallbackImpl", "Could not open file: %1 (%2)")
                                    .arg(filePath, error));
                }
                const Vantle::EntryIdentity made = Vantle::TargetFileSystem::identify(filePath);
                if (!made.isValid() || made.size != 0 || !m_callback->filesMade({filePath}, {made})) {
                    file->close();
                    delete file;
                    // Only the file made here goes, never what took its name.
                    if (made.isValid()
                        && Vantle::judge(made, Vantle::TargetFileSystem::identify(filePath)) == Vantle::Ownership::Ours) {
                        Vantle::TargetFileSystem::removeEntry(filePath);
                    }
                    return fail(QCoreApplication::translate("ExtractCallbackImpl", "Could not name %1 as made.")
                                    .arg(filePath));
                }
                m_currentServedMade = true;
            }
            device = file;
        } else {
            // A file for a free name is written without one and named once whole, its times set and the
            // callback told (entryMade()): a kill never leaves at the name a file that the journal does not
            // know as the run's, nor a part of one. Where the file system cannot make a file without a name,
            // or an entry stays at the name, the file is written under its name.
            struct stat now;
            const bool nameFree = !present || (::lstat(nativePath.constData(), &now) != 0 && errno == ENOENT);
            int fd = nameFree ? ::open(QFile::encodeName(parentPath).constData(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666)
                          : -1;
            if (fd < 0 && nameFree && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
                return fail(QCoreApplication::translate("ExtractCallbackImpl", "Could not open file: %1 (%2)")
                                .arg(filePath, Vantle::osErrorText(errno)));
            }
            const bool unnamed = fd >= 0;
            if (!unnamed) {
                fd = ::open(nativePath.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
            }
            if (fd < 0) {
                return fail(QCoreApplication::translate("ExtractCallbackImpl", "Could not open file: %1 (%2)")
                                .arg(filePath, Vantle::osErrorText(errno)));
            }
            auto *file = new QFile;
            if (!file->open(fd, QIODevice::WriteOnly,
                            unnamed ? QFileDevice::DontCloseHandle : QFileDevice::AutoCloseHandle)) {
                ::close(fd);
                const QString error = file->errorString();
                delete file;
                return fail(QCoreApplication::translate("ExtractCallbackImpl", "Could not open file: %1 (%2)")
                                .arg(filePath, error));
            }
            device = file;
            if (unnamed) {
                closeUnnamed();
                m_currentUnnamed = fd;
            }
        }
        Abi::ComPtr<QIODeviceSequentialOutStream> out(
            new QIODeviceSequentialOutStream(device, QIODeviceSequentialOutStream::CloseAndDeleteDevice));
        if (!out->errorString().isEmpty()) {
            return fail(QCoreApplication::translate("ExtractCallbackImpl", "Could not open file: %1 (%2)")
                            .arg(filePath, out->errorString()));
        }
        m_currentStream = out;
        *stream = out.detach();
        guard.release();
        m_checkedParent = parentPath;
        return Abi::S_OK;
    });
}

bool ExtractCallbackImpl::keepsForBatch(const QString &parentPath)
{
    // The server reaches the folder by its real path, without following a
    // link: a link put in its way since refuses the file.
    if (parentPath != m_realParentOf) {
        char real[PATH_MAX];
        if (!::realpath(QFile::encodeName(parentPath).constData(), real)) {
            m_realParentOf.clear();
            return false;
        }
        m_realParentOf = parentPath;
        m_realParent = QFile::decodeName(real);
    }
    return true;
}

void ExtractCallbackImpl::keepForBatch(const QString &filePath, const QByteArray &data, quint32 attributes)
{
    Vantle::TargetFileSystem::NewFile file;
    file.folder = m_realParent;
    file.name = filePath.mid(filePath.lastIndexOf(QLatin1Char('/')) + 1);
    file.named = QDir::cleanPath(filePath);
    file.data = data;
    if (attributes & kAttributeUnixExtension) {
        // As the single file's road: never more than the mask lets a new file have.
        file.mode = ((attributes & ~(m_umask << 16)) >> 16) & 0777;
    }
    try {
        Abi::FILETIME time;
        if (getFileTimeFromProperty(m_currentArc->archive.get(), int(m_currentIndex), &time)) {
            const struct timespec value = timespecFromFileTime(fileTimeValue(time));
            file.hasTime = true;
            file.seconds = value.tv_sec;
            file.nanoseconds = value.tv_nsec;
        }
    } catch (const SevenZipException &) {
        // An item without a time keeps the time of its writing.
    }
    m_pending.append(file);
    m_pendingPaths.append(filePath);
    m_pendingSet.insert(filePath);
    m_pendingBytes += data.size();
}

Abi::HRESULT ExtractCallbackImpl::sendPendingFiles()
{
    if (m_pending.isEmpty()) {
        return Abi::S_OK;
    }
    QVector<Vantle::TargetFileSystem::NewFile> files;
    files.swap(m_pending);
    const QStringList paths = std::exchange(m_pendingPaths, QStringList());
    m_pendingSet.clear();
    m_pendingBytes = 0;
    auto stage = Vantle::TargetFileSystem::NewFileStage::Open;
    QString reason;
    QVector<Vantle::EntryIdentity> identities;
    // The server names each file in the journal before the file has its
    // name, where it may write the journal: no moment of the batch leaves
    // a file the journal does not know, and it costs no round trip.
    QString journal = m_callback ? m_callback->journalOfMadeFiles() : QString();
    if (!journal.isEmpty() && !Vantle::TargetFileSystem::isServed(journal)) {
        journal.clear();
    }
    const int made = Vantle::TargetFileSystem::createFiles(files, &stage, &reason, &identities, journal);
    // Otherwise named as the run's at once, whatever comes next: a kill
    // after this batch leaves the next start what the server made, each
    // file as it left it, so that a file changed since is not taken for
    // the run's.
    if (made > 0 && m_callback && journal.isEmpty() && !m_callback->filesMade(paths.mid(0, made), identities)) {
        return fail(QCoreApplication::translate("ExtractCallbackImpl", "Could not name %1 as made.")
                        .arg(paths.at(made - 1)));
    }
    if (made >= files.size()) {
        return Abi::S_OK;
    }
    // Told as the single file's road tells it.
    const QString &path = paths.at(made);
    if (stage == Vantle::TargetFileSystem::NewFileStage::Open) {
        return fail(QCoreApplication::translate("ExtractCallbackImpl", "Could not open file: %1 (%2)").arg(path, reason));
    }
    return fail(QCoreApplication::translate("ExtractCallbackImpl", "Could not extract %1: %2").arg(path, reason));
}

Abi::HRESULT ExtractCallbackImpl::finishLink(const QByteArray &target)
{
    const QString &path = m_currentPath;
    if (isSymbolicLink(path)) {
        return fail(QCoreApplication::translate("ExtractCallbackImpl",
                                                "Could not create symlink at '%1'. Another one is already existing.")
                        .arg(path));
    }
    if (QFileInfo::exists(path) && !QFile::remove(path)) {
        return fail(QCoreApplication::translate("ExtractCallbackImpl", "Could not create symlink at %1. %2")
                        .arg(path, Vantle::osErrorText(EEXIST)));
    }
    // Made under a free passing name of the run's, named before it exists, and told as made there before
    // one rename that replaces nothing gives it its name: a kill at any moment leaves no link that the
    // journal cannot tell from an entry of another's, and an entry that takes the name meanwhile fails the
    // item, named, instead of passing for the link. The target is taken byte for byte: it is a file name,
    // not text to convert.
    QString reason;
    const auto beforeMaking = [this](const QString &final, const QString &passing, QString *why) {
        if (m_callback && !m_callback->passingNamed(final, passing)) {
            *why = QCoreApplication::translate("ExtractCallbackImpl", "Could not name %1 as made.").arg(passing);
            return false;
        }
        return true;
    };
    const auto make = [&target](const QString &name, QString *why) {
        return Vantle::TargetFileSystem::createLink(target, name, why);
    };
    const QString passing = Vantle::makeFreePassingName(path, beforeMaking, make, &reason);
    if (passing.isEmpty()) {
        return fail(QCoreApplication::translate("ExtractCallbackImpl", "Could not create symlink at %1. %2")
                        .arg(path, reason));
    }
    const Vantle::EntryIdentity made = Vantle::EntryIdentity::of(passing);
    bool placed = made.type == Vantle::EntryIdentity::Type::Link;
    if (placed && m_callback && !m_callback->entryRenaming(path, passing, made)) {
        placed = false;
        reason = QCoreApplication::translate("ExtractCallbackImpl", "Could not name %1 as made.").arg(path);
    }
    if (placed && !Vantle::TargetFileSystem::renameNoReplace(passing, path, &reason)) {
        placed = false;
        if (isSymbolicLink(path) || QFileInfo::exists(path)) {
            reason = QCoreApplication::translate("ExtractCallbackImpl", "Another entry took its name meanwhile: %1")
                         .arg(path);
        }
    }
    if (!placed) {
        // Only the link made here goes, never what took its passing name.
        if (Vantle::judge(made, Vantle::EntryIdentity::of(passing)) == Vantle::Ownership::Ours) {
            Vantle::TargetFileSystem::removeEntry(passing);
        }
        return fail(QCoreApplication::translate("ExtractCallbackImpl", "Could not create symlink at %1. %2")
                        .arg(path, reason));
    }
    if (m_callback && !m_callback->entryMade(path, -1)) {
        return fail(QCoreApplication::translate("ExtractCallbackImpl", "Could not name %1 as made.").arg(path));
    }
    m_createdLinks.insert(m_currentRelative);
    return Abi::S_OK;
}

Abi::HRESULT ExtractCallbackImpl::SetOperationResult(Abi::Int32 result)
{
    const Abi::HRESULT answer = finishItem(result);
    // A result may come without a GetStream before it: it must never be taken for the previous item.
    m_currentPath.clear();
    m_currentRelative.clear();
    return answer;
}

Abi::HRESULT ExtractCallbackImpl::finishItem(Abi::Int32 result)
{
    return Abi::guarded([&]() -> Abi::HRESULT {
        const Abi::ComPtr<QIODeviceSequentialOutStream> out = std::move(m_currentStream);
        m_currentStream.reset();
        const bool written = !out || out->closeDevice();
        // Closed at the end whatever comes: without a name it then leaves nothing.
        const int unnamed = std::exchange(m_currentUnnamed, -1);
        const bool servedMade = std::exchange(m_currentServedMade, false);
        const auto closeFile = qScopeGuard([unnamed] {
            if (unnamed >= 0) {
                ::close(unnamed);
            }
        });

        if (m_targetDirectory.isEmpty() || m_targetDevice) {
            if (result != Abi::kOpOk) {
                return fail(QCoreApplication::translate("ExtractCallbackImpl", "Could not extract archive item %1: %2")
                                .arg(m_currentIndex)
                                .arg(operationResultText(
                                    result, m_currentArc && isItemEncrypted(m_currentArc->archive.get(), m_currentIndex))));
            }
            return Abi::S_OK;
        }
        if (m_currentPath.isEmpty()) {
            // 7-Zip only tests the items of a block it cannot decode (an unknown method, encrypted data, a
            // damaged start) and never asks a stream for them: their result is all that says they are missing.
            if (result == Abi::kOpOk) {
                return Abi::S_OK;
            }
            QString itemPath;
            if (!m_currentArc || m_currentArc->itemPath(m_currentIndex, &itemPath) != Abi::S_OK) {
                itemPath = QString::number(m_currentIndex);
            }
            return fail(QCoreApplication::translate("ExtractCallbackImpl", "Could not extract %1: %2")
                            .arg(QDir(m_targetDirectory).absoluteFilePath(itemPath),
                                 operationResultText(result, m_currentArc && isItemEncrypted(m_currentArc->archive.get(),
                                                                                             m_currentIndex))));
        }
        const QString path = m_currentPath;
        if (result != Abi::kOpOk || !written) {
            // A damaged file must not stay behind looking installed. One kept
            // for a batch was never written: what has its name is not ours.
            if (!m_currentIsFolder && !m_currentIsLink && !m_currentIsBatched && unnamed < 0) {
                QFile::remove(path);
            }
            return fail(QCoreApplication::translate("ExtractCallbackImpl", "Could not extract %1: %2")
                            .arg(path, result != Abi::kOpOk
                                           ? operationResultText(result, isItemEncrypted(m_currentArc->archive.get(),
                                                                                         m_currentIndex))
                                           : out->errorString()));
        }

        Abi::IInArchive *archive = m_currentArc->archive.get();
        quint32 attributes = 0;
        try {
            attributes = quint32(readProperty(archive, int(m_currentIndex), Abi::kpidAttrib).toUInt64());
        } catch (const SevenZipException &e) {
            return fail(e.message());
        }

        if (m_currentIsLink) {
            auto *buffer = out ? qobject_cast<QBuffer *>(out->device()) : nullptr;
            if (!buffer) {
                return fail(QCoreApplication::translate("ExtractCallbackImpl", "Could not read symlink target from file '%1'.")
                                .arg(path));
            }
            QByteArray target = buffer->data();
            const int zero = target.indexOf('\0');
            if (zero >= 0) {
                target.truncate(zero);
            }
            return finishLink(target);
        }

        if (m_currentIsBatched) {
            auto *buffer = out ? qobject_cast<QBuffer *>(out->device()) : nullptr;
            if (!buffer) {
                return fail(QCoreApplication::translate("ExtractCallbackImpl", "Could not extract %1: %2")
                                .arg(path, Vantle::osErrorText(EIO)));
            }
            keepForBatch(path, buffer->data(), attributes);
            if (m_pending.size() >= MaxBatchedFiles || m_pendingBytes >= MaxBatchedBytes) {
                return sendPendingFiles();
            }
            return Abi::S_OK;
        }

        if (!m_currentIsFolder) {
            try {
                Abi::FILETIME time;
                if (getFileTimeFromProperty(archive, int(m_currentIndex), &time)) {
                    struct timespec times[2];
                    times[0] = timespecFromFileTime(fileTimeValue(time));
                    times[1] = times[0];
                    if (unnamed >= 0) {
                        ::futimens(unnamed, times);
                    } else {
                        Vantle::TargetFileSystem::setTimes(path, times);
                    }
                }
            } catch (const SevenZipException &) {
                // An item without a time keeps the time of its writing.
            }
        }
        if (unnamed >= 0) {
            if (m_callback && !m_callback->entryMade(path, unnamed)) {
                return fail(QCoreApplication::translate("ExtractCallbackImpl", "Could not name %1 as made.").arg(path));
            }
            // linkat(2) never replaces anything, nor follows a link at the name.
            const QByteArray handle = "/proc/self/fd/" + QByteArray::number(unnamed);
            if (::linkat(AT_FDCWD, handle.constData(), AT_FDCWD, QFile::encodeName(path).constData(),
                         AT_SYMLINK_FOLLOW) != 0) {
                return fail(QCoreApplication::translate("ExtractCallbackImpl", "Could not extract %1: %2")
                                .arg(path, Vantle::osErrorText(errno)));
            }
        }
        if (attributes & kAttributeUnixExtension) {
            // As 7z x does: the archive's mode never grants more than the process would give a new file, so
            // that a world-writable item cannot make an installed program replaceable by anyone.
            attributes &= ~(m_umask << 16);
            // A folder that may not be written to must still take its content: its mode comes at the end.
            if (m_currentIsFolder) {
                m_folderModes.append(qMakePair(path, permissionsFromAttributes(attributes)));
            } else {
                QFile::setPermissions(path, permissionsFromAttributes(attributes));
            }
        }
        if (servedMade) {
            // Whole, with its times: told again as it is now, which takes the place of the empty file the
            // journal knew.
            const Vantle::EntryIdentity whole = Vantle::TargetFileSystem::identify(path);
            if (!whole.isValid() || !m_callback->filesMade({path}, {whole})) {
                return fail(QCoreApplication::translate("ExtractCallbackImpl", "Could not name %1 as made.").arg(path));
            }
        }
        return Abi::S_OK;
    });
}

// -- opening and the cache

namespace {

void throwOpenFailure(const char *text)
{
    throw SevenZipException(QCoreApplication::translate("OpenArchiveInfo", text));
}

} // namespace

} // namespace Lib7z

using namespace Lib7z;

QHash<QIODevice *, OpenArchiveInfo *> OpenArchiveInfo::instances;
QMutex OpenArchiveInfo::m_mutex;

OpenArchiveInfo::OpenArchiveInfo(QFileDevice *device)
{
    const FormatRegistry *registry = nullptr;
    try {
        registry = &FormatRegistry::instance();
    } catch (const SevenZipException &) {
        throwOpenFailure("Could not load codecs");
    }
    stream = Abi::ComPtr<QIODeviceInStream>(new QIODeviceInStream(device));
    const Abi::HRESULT opened = archiveLink.open(*registry, stream.get(), device->fileName());
    if (opened != Abi::S_OK) {
        throw SevenZipException(openFailureText(opened == Abi::S_FALSE ? archiveLink.failure() : OpenFailure::None));
    }
    if (archiveLink.arcs().isEmpty()) {
        throwOpenFailure("No CArc found");
    }
    // Only the pointer value is used: the device is being destroyed.
    m_deviceDestroyed =
        QObject::connect(device, &QObject::destroyed, [device] { delete OpenArchiveInfo::take(device); });
}

OpenArchiveInfo::~OpenArchiveInfo()
{
    QObject::disconnect(m_deviceDestroyed);
    archiveLink.close();
    stream.reset();
}

OpenArchiveInfo *OpenArchiveInfo::value(QFileDevice *device)
{
    QMutexLocker locker(&m_mutex);
    OpenArchiveInfo *info = instances.value(device);
    if (!info) {
        info = new OpenArchiveInfo(device);
        instances.insert(device, info);
    }
    return info;
}

OpenArchiveInfo *OpenArchiveInfo::take(QFileDevice *device)
{
    QMutexLocker locker(&m_mutex);
    return instances.take(device);
}

namespace Lib7z {

namespace {

// Every entry an extraction of arc into directory may make, as
// ExtractCallback::prepareForItems() hands them over: items the extraction
// refuses are left out, as it makes nothing for them.
QStringList entriesToMake(const Arc &arc, const QString &directory)
{
    const QString target = QDir::cleanPath(QFileInfo(directory).absoluteFilePath());
    QStringList paths;
    for (QString folder = target; folder != QDir::rootPath() && !folder.isEmpty();
         folder = QFileInfo(folder).absolutePath()) {
        paths.prepend(folder);
    }
    Abi::UInt32 count = 0;
    if (arc.archive->GetNumberOfItems(&count) != Abi::S_OK) {
        return paths;
    }
    paths.reserve(paths.size() + int(count));
    // Items come folder by folder: a folder already named is seen again at once.
    QSet<QString> folders;
    const QString prefix = target == QDir::rootPath() ? target : target + QLatin1Char('/');
    for (Abi::UInt32 index = 0; index < count; ++index) {
        QString itemPath;
        if (arc.itemPath(index, &itemPath) != Abi::S_OK) {
            continue;
        }
        const QString relative = safeRelativePath(itemPath);
        if (relative.isEmpty()) {
            continue;
        }
        for (int slash = relative.indexOf(QLatin1Char('/')); slash > 0;
             slash = relative.indexOf(QLatin1Char('/'), slash + 1)) {
            const QString folder = prefix + relative.left(slash);
            if (!folders.contains(folder)) {
                folders.insert(folder);
                paths.append(folder);
            }
        }
        const QString path = prefix + relative;
        if (!folders.contains(path)) {
            paths.append(path);
        }
    }
    return paths;
}

} // namespace

void extractArchive(QFileDevice *archive, const QString &directory, ExtractCallback *callback)
{
    // A failure must never report the text of an earlier, unrelated one.
    setLastError(QString());

    std::unique_ptr<ExtractCallback> defaultCallback;
    if (!callback) {
        defaultCallback = std::make_unique<ExtractCallback>();
        callback = defaultCallback.get();
    }
    callback->setTarget(directory);

    try {
        // The target itself may be new: the folders made for it are reported like those of any item, so
        // that whoever records them can remove them again.
        ExtractCallbackImpl *impl = callback->impl();
        OpenArchiveInfo *info = OpenArchiveInfo::value(archive);
        // A Split level only joins volumes; the content is the innermost level.
        const Arc &arc = info->archiveLink.arcs().constLast();
        const bool intoFolder = !impl->hasTargetDevice() && !directory.isEmpty();
        if (intoFolder && !impl->prepareForItems(entriesToMake(arc, directory))) {
            throw SevenZipException(QCoreApplication::translate("Lib7z", "Could not prepare the extraction into %1.")
                                        .arg(directory));
        }
        DirectoryGuard outerGuard(intoFolder ? QFileInfo(directory).absoluteFilePath() : QString());
        impl->reportCreatedFolders(outerGuard.tryCreate());
        impl->beginExtraction(&arc);
        const Abi::HRESULT result = arc.archive->Extract(nullptr, 0xFFFFFFFF, 0, impl);
        const QString itemFailure = impl->finishExtraction();
        if (result != Abi::S_OK) {
            throw SevenZipException(errorMessageFrom7zResult(result));
        }
        if (!itemFailure.isEmpty()) {
            throw SevenZipException(itemFailure);
        }
        outerGuard.release();
    } catch (const SevenZipException &) {
        throw;
    } catch (const std::exception &e) {
        throw SevenZipException(QString::fromLocal8Bit(e.what()));
    }
}

bool isSupportedArchive(QFileDevice *archive)
{
    const qint64 position = archive->pos();
    try {
        const FormatRegistry &registry = FormatRegistry::instance();
        Abi::ComPtr<QIODeviceInStream> stream(new QIODeviceInStream(archive));
        ArchiveLink link;
        const Abi::HRESULT result = link.open(registry, stream.get(), archive->fileName());
        archive->seek(position);
        link.close();
        return result == Abi::S_OK;
    } catch (const SevenZipException &) {
        archive->seek(position);
        throw;
    } catch (const std::exception &e) {
        archive->seek(position);
        throw SevenZipException(QString::fromLocal8Bit(e.what()));
    } catch (...) {
        archive->seek(position);
        throw SevenZipException(QCoreApplication::translate("Lib7z", "Unknown exception caught (%1)")
                                    .arg(QLatin1String("bool Lib7z::isSupportedArchive(QFileDevice *)")));
    }
}

bool isMeantAsArchive(const QString &path)
{
    const QString fileName = QFileInfo(path).fileName();
    const int dot = fileName.lastIndexOf(QLatin1Char('.'));
    const QString extension = dot < 0 ? QString() : fileName.mid(dot + 1).toLower();
    QByteArray start;
    QFile file(path);
    if (file.open(QIODevice::ReadOnly)) {
        start = file.read(64);
    }
    for (const ArchiveFormat &format : FormatRegistry::instance().formats()) {
        if (!extension.isEmpty() && format.extensions.contains(extension)) {
            return true;
        }
        if (!format.signature.isEmpty()
            && start.mid(int(format.signatureOffset), format.signature.size()) == format.signature) {
            return true;
        }
    }
    return false;
}

bool isSupportedArchive(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return false;
    }
    return isSupportedArchive(&file);
}

} // namespace Lib7z
