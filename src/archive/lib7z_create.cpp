/*
 * Creates 7z archives from files, folders and symbolic links. createArchive() first collects every
 * source into a flat list of SourceItem, then has the plug-in's writer ask UpdateCallbackImpl for
 * properties and data by index into that list. The output goes straight into the target where
 * DirectTarget finds that possible, otherwise into a temporary file that is copied over
 * afterwards. Errors inside the callback are recorded by fail() as text, because only a result
 * code passes through the plug-in; writeArchive() turns that code into an exception.
 */
#include "archive/lib7z_create_p.h"

#include "archive/lib7z_facade.h"
#include "archive/lib7z_facade_p.h"
#include "archive/lib7z_filetime.h"
#include "archive/lib7z_formats.h"
#include "platform/oserror.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryFile>
#include <QtDebug>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Lib7z {

namespace {

constexpr quint32 kAttributeReadOnly = 0x1;
constexpr quint32 kAttributeDirectory = 0x10;
constexpr quint32 kAttributeArchive = 0x20;
// Says that the upper 16 bits of the attributes hold the Unix mode.
constexpr quint32 kAttributeUnixExtension = 0x8000;
constexpr qint64 kCopyChunk = 1024 * 1024;

const char kCreateFunction[] =
    "void Lib7z::createArchive(QFileDevice *, const QStringList &, Lib7z::UpdateCallback *, Lib7z::StoredTimes, "
    "const QDateTime &)";

// The 7z writer stores each wide character as one UTF-16 unit (checked: U+1F600 came out as U+F600), so
// names go to it as UTF-16 units, surrogate pairs split; the reading side joins them again.
Abi::BSTR allocUtf16Bstr(const QString &text)
{
    // A name with U+1F600 adds two units here, 0xD83D and 0xDE00, each stored as one wide
    // character. The copy below relies on uint and wchar_t having the same size.
    QVector<uint> units;
    units.reserve(text.size());
    for (const QChar unit : text) {
        units.append(unit.unicode());
    }
    // The length in front of the text counts bytes, not characters, and leaves out the terminator.
    // Two units give 8, in a block of 4 + 8 + 4 = 16 bytes.
    const Abi::UInt32 bytes = Abi::UInt32(units.size()) * sizeof(wchar_t);
    auto *block = static_cast<std::uint8_t *>(std::malloc(sizeof(Abi::UInt32) + bytes + sizeof(wchar_t)));
    if (!block) {
        throw std::bad_alloc();
    }
    std::memcpy(block, &bytes, sizeof(Abi::UInt32));
    if (bytes) {
        std::memcpy(block + sizeof(Abi::UInt32), units.constData(), bytes);
    }
    std::memset(block + sizeof(Abi::UInt32) + bytes, 0, sizeof(wchar_t));
    // The receiver gets a pointer to the text; the length lies just before it, so the block's real
    // start is 4 bytes earlier.
    return reinterpret_cast<Abi::BSTR>(block + sizeof(Abi::UInt32));
}

// All texts here share the translation context "Lib7z", whichever class or function uses them.
QString tr(const char *text)
{
    return QCoreApplication::translate("Lib7z", text);
}

// FILETIME counts steps of 100 ns from 1601, so a second is 10,000,000 steps and 1.5 s after the
// Unix epoch is 15,000,000 on top of the offset. Times before 1601 would be negative and become 0.
Abi::FILETIME fileTimeFrom(const struct timespec &time)
{
    const qint64 ticks = qint64(time.tv_sec) * 10000000 + time.tv_nsec / 100 + qint64(kFileTimeUnixEpoch);
    return fileTimeFromValue(ticks > 0 ? quint64(ticks) : 0);
}

// As 7-Zip's own front end composes it, so that the archive reads the same as one made by the 7z command.
quint32 attributesFrom(mode_t mode)
{
    // A file with mode 0644 has st_mode 0x81A4 and gives 0x81A48020; a folder with 0755 has 0x41ED
    // and gives 0x41ED8010. A symbolic link takes the archive bit like a file; only the mode in
    // the upper half tells it apart. Read-only means that nobody has write permission.
    quint32 attributes = S_ISDIR(mode) ? kAttributeDirectory : kAttributeArchive;
    if ((mode & 0222) == 0) {
        attributes |= kAttributeReadOnly;
    }
    return attributes | kAttributeUnixExtension | (quint32(mode & 0xFFFF) << 16);
}

// Sets *error only on failure, so the caller must start it at 0.
QByteArray readLinkTarget(const QByteArray &path, qint64 sizeHint, int *error)
{
    // The size from lstat is only a hint, as some file systems report 0 for links; hence at least
    // 64 bytes. The extra byte lets a right hint succeed at once: a target of 100 bytes is read
    // into 101.
    QByteArray target(int(qBound<qint64>(64, sizeHint + 1, 1 << 20)), '\0');
    for (;;) {
        const ssize_t length = ::readlink(path.constData(), target.data(), size_t(target.size()));
        if (length < 0) {
            *error = errno;
            return QByteArray();
        }
        // readlink does not tell when it cuts a target short. A completely filled buffer may
        // therefore be a cut one and is read again at twice the size.
        if (length < target.size()) {
            target.truncate(int(length));
            return target;
        }
        target.resize(target.size() * 2);
    }
}

// Walks the sources depth first and builds the item list without writing anything. Any source that
// cannot be stored throws, so a half-collected list never reaches the writer.
class SourceCollector
{
public:
    // The position in this list is the index by which the writer later asks for an item.
    QVector<SourceItem> items;

    void addSource(const QString &sourcePath)
    {
        // Cleaning also drops a trailing slash, so that lstat sees link/ as the link itself and
        // not as the folder behind it.
        const QString cleaned = QDir::cleanPath(sourcePath);
        // The archive holds names as wide text; a name that does not come back unchanged would be stored
        // under another name.
        if (QString::fromUcs4(cleaned.toUcs4().constData(), cleaned.toUcs4().size()) != cleaned
            || QFile::decodeName(QFile::encodeName(cleaned)) != cleaned) {
            throw SevenZipException(tr("Could not convert path: %1.").arg(sourcePath));
        }
        const QByteArray filePath = QFile::encodeName(cleaned);
        struct stat status;
        // lstat, not stat: a link given as a source is stored as a link. An empty path fails here
        // as well.
        if (::lstat(filePath.constData(), &status) != 0) {
            throw SevenZipException(tr("Could not read %1: %2").arg(sourcePath, Vantle::osErrorText(errno)));
        }
        // Only the last part of a source path is kept: /home/user/docs is stored as docs, with its
        // contents below docs/.
        QString name = QFileInfo(cleaned).fileName();
        if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..")) {
            // "." and ".." go under the name of the folder they stand for; the root has none.
            name = QFileInfo(QDir::cleanPath(QFileInfo(cleaned).absoluteFilePath())).fileName();
        }
        add(name, filePath, status);
    }

private:
    // Appends one item, and for a folder everything below it. The caller's status must come from
    // lstat, as the link branch depends on it.
    void add(const QString &archivePath, const QByteArray &filePath, const struct stat &status)
    {
        const QString shownPath = QFile::decodeName(filePath);
        SourceItem item;
        item.archivePath = archivePath;
        item.filePath = filePath;
        item.attributes = attributesFrom(status.st_mode);
        item.mtime = fileTimeFrom(status.st_mtim);
        item.ctime = fileTimeFrom(status.st_ctim);
        item.atime = fileTimeFrom(status.st_atim);

        if (S_ISDIR(status.st_mode)) {
            item.isDirectory = true;
            // Only the root folder arrives without a name; it gets no item of its own, while its
            // children are still added.
            if (!archivePath.isEmpty()) {
                items.append(item);
            }
            // Called after the append, so a folder comes before its contents in the list.
            addChildren(archivePath, filePath);
            return;
        }
        if (S_ISLNK(status.st_mode)) {
            int error = 0;
            item.isLink = true;
            item.linkTarget = readLinkTarget(filePath, status.st_size, &error);
            if (error) {
                throw SevenZipException(tr("Could not read %1: %2").arg(shownPath, Vantle::osErrorText(error)));
            }
            // The link's data is its target, so the size is taken from the bytes read and not from
            // the hint in st_size.
            item.size = quint64(item.linkTarget.size());
        } else if (S_ISREG(status.st_mode)) {
            // Checked now, so that an unreadable file fails before anything is written, empty ones too.
            if (::faccessat(AT_FDCWD, filePath.constData(), R_OK, AT_EACCESS) != 0) {
                // AT_EACCESS makes the check use the effective user, which is also the one that
                // opens the file later.
                throw SevenZipException(tr("Could not read %1: %2").arg(shownPath, Vantle::osErrorText(errno)));
            }
            // The size at collection time; the content is read later, when the writer asks for it.
            item.size = quint64(status.st_size);
        } else {
            // Sockets, devices and FIFOs stop the whole creation instead of being left out
            // silently.
            throw SevenZipException(
                tr("Could not add %1: it is neither a file, a folder nor a symbolic link.").arg(shownPath));
        }
        items.append(item);
    }

    // Reads all names and closes the folder before going down, so a deep tree does not hold one
    // open descriptor per level.
    void addChildren(const QString &archivePath, const QByteArray &folder)
    {
        const QString shownFolder = QFile::decodeName(folder);
        DIR *directory = ::opendir(folder.constData());
        if (!directory) {
            throw SevenZipException(tr("Could not read folder %1: %2").arg(shownFolder, Vantle::osErrorText(errno)));
        }
        QVector<QByteArray> names;
        // readdir returns null both at the end and on an error; only errno tells them apart, so it
        // must be 0 before each call.
        errno = 0;
        while (const struct dirent *entry = ::readdir(directory)) {
            const QByteArray name(entry->d_name);
            if (name != "." && name != "..") {
                names.append(name);
            }
            errno = 0;
        }
        // Saved at once, because closedir may change errno.
        const int error = errno;
        ::closedir(directory);
        if (error) {
            throw SevenZipException(tr("Could not read folder %1: %2").arg(shownFolder, Vantle::osErrorText(error)));
        }
        // The file system returns names in no fixed order. Sorting by bytes gives the same tree
        // the same item order each time; B comes before a.
        std::sort(names.begin(), names.end());

        // The root already ends in a slash; without this check its children would get paths like
        // //etc.
        const QByteArray prefix = folder.endsWith('/') ? folder : folder + '/';
        for (const QByteArray &name : qAsConst(names)) {
            const QByteArray filePath = prefix + name;
            const QString decoded = QFile::decodeName(name);
            // Stops at a name whose bytes do not survive the conversion to text and back, as it
            // would be stored as another name.
            if (QFile::encodeName(decoded) != name) {
                throw SevenZipException(tr("Could not convert path: %1.").arg(QFile::decodeName(filePath)));
            }
            struct stat status;
            // An entry that vanished since the folder was listed makes the creation fail.
            if (::lstat(filePath.constData(), &status) != 0) {
                throw SevenZipException(tr("Could not read %1: %2").arg(QFile::decodeName(filePath), Vantle::osErrorText(errno)));
            }
            // Children of the unnamed root get plain names, etc rather than /etc.
            add(archivePath.isEmpty() ? decoded : archivePath + QLatin1Char('/') + decoded, filePath, status);
        }
    }
};

// A source file for the plug-in. Opened without following links and without blocking on a FIFO that
// took the file's place since it was collected.
class SourceFileStream : public Abi::ISequentialInStream
{
public:
    // Takes over fd and closes it in the destructor; the caller must not close it after this.
    SourceFileStream(UpdateCallbackImpl *owner, int fd, const QByteArray &path)
        : m_owner(owner)
        , m_fd(fd)
        , m_path(path)
    {
    }
    virtual ~SourceFileStream() { ::close(m_fd); }

    Abi::HRESULT QueryInterface(const Abi::GUID &iid, void **out) override
    {
        if (!out) {
            return Abi::E_POINTER;
        }
        if (iid == Abi::IID_IUnknown || iid == Abi::IID_ISequentialInStream) {
            *out = static_cast<Abi::ISequentialInStream *>(this);
            AddRef();
            return Abi::S_OK;
        }
        *out = nullptr;
        return Abi::E_NOINTERFACE;
    }
    Abi::UInt32 AddRef() override { return m_refCount.add(); }
    Abi::UInt32 Release() override
    {
        const Abi::UInt32 count = m_refCount.release();
        if (count == 0) {
            delete this;
        }
        return count;
    }

    // Delivers what a single read gives, which may be less than size; 0 bytes with S_OK means the
    // end of the file. An error goes to the owner's fail(), since the plug-in passes on only the
    // code.
    Abi::HRESULT Read(void *data, Abi::UInt32 size, Abi::UInt32 *processed) override
    {
        return Abi::guarded([&] {
            if (processed) {
                *processed = 0;
            }
            ssize_t count;
            // A signal may interrupt the read before any data came; that is no error, so it is
            // tried again.
            do {
                count = ::read(m_fd, data, size);
            } while (count < 0 && errno == EINTR);
            if (count < 0) {
                return m_owner->fail(tr("Could not read %1: %2").arg(QFile::decodeName(m_path), Vantle::osErrorText(errno)));
            }
            if (processed) {
                *processed = Abi::UInt32(count);
            }
            return Abi::S_OK;
        });
    }

private:
    Abi::RefCount m_refCount;
    // A counted reference, so that fail() can still be reached however long the plug-in keeps the
    // stream.
    Abi::ComPtr<UpdateCallbackImpl> m_owner;
    int m_fd;
    QByteArray m_path;
};

// A symbolic link's data: its target.
class BytesStream : public Abi::ISequentialInStream
{
public:
    explicit BytesStream(const QByteArray &data)
        : m_data(data)
    {
    }
    virtual ~BytesStream() = default;

    Abi::HRESULT QueryInterface(const Abi::GUID &iid, void **out) override
    {
        if (!out) {
            return Abi::E_POINTER;
        }
        if (iid == Abi::IID_IUnknown || iid == Abi::IID_ISequentialInStream) {
            *out = static_cast<Abi::ISequentialInStream *>(this);
            AddRef();
            return Abi::S_OK;
        }
        *out = nullptr;
        return Abi::E_NOINTERFACE;
    }
    Abi::UInt32 AddRef() override { return m_refCount.add(); }
    Abi::UInt32 Release() override
    {
        const Abi::UInt32 count = m_refCount.release();
        if (count == 0) {
            delete this;
        }
        return count;
    }

    Abi::HRESULT Read(void *data, Abi::UInt32 size, Abi::UInt32 *processed) override
    {
        // Never more than what is left: for a target of 10 bytes a request for 64 gives 10, and
        // the next one gives 0, which is the end.
        const int count = int(qMin<qint64>(size, m_data.size() - m_position));
        std::memcpy(data, m_data.constData() + m_position, size_t(count));
        m_position += count;
        if (processed) {
            *processed = Abi::UInt32(count);
        }
        return Abi::S_OK;
    }

private:
    Abi::RefCount m_refCount;
    QByteArray m_data;
    int m_position = 0;
};

void setBool(Abi::PROPVARIANT *value, bool flag)
{
    value->vt = Abi::VT_BOOL;
    // True in a PROPVARIANT is -1, all bits set, not 1.
    value->boolVal = flag ? -1 : 0;
}

void setFileTime(Abi::PROPVARIANT *value, const Abi::FILETIME &time)
{
    value->vt = Abi::VT_FILETIME;
    value->filetime = time;
}

[[noreturn]] void throwCreateFailure(const QString &temporaryName, Abi::HRESULT result)
{
    throw SevenZipException(
        tr("Could not create archive %1. %2").arg(temporaryName, errorMessageFrom7zResult(result)));
}

// Asks the writer to store creation and access times besides modification times, or not. One call: each
// call replaces every earlier setting.
Abi::HRESULT setWriterProperties(Abi::IOutArchive *handler, StoredTimes times)
{
    Abi::ComPtr<Abi::ISetPropertiesInterface> properties;
    const Abi::HRESULT query = handler->QueryInterface(Abi::IID_ISetProperties, properties.putVoid());
    if (query != Abi::S_OK || !properties) {
        // A success code without an object becomes an error, so S_OK from this function means that
        // the settings were really handed over.
        return query == Abi::S_OK ? Abi::E_NOINTERFACE : query;
    }
    const wchar_t *const names[] = {L"tc", L"ta"};
    Abi::PROPVARIANT values[2];
    // Clears the unused bytes of the variants as well, since setBool() fills in only the type and
    // the flag.
    std::memset(values, 0, sizeof values);
    // Both settings are passed in either case, also when false, so the result does not depend on
    // the writer's defaults.
    setBool(&values[0], times == StoredTimes::All);
    setBool(&values[1], times == StoredTimes::All);
    return properties->SetProperties(names, values, 2);
}

// Runs the writer over items into out; a failure throws with name as the archive's name. Releases the
// handler either way.
template <typename Stream>
void writeArchive(Abi::ComPtr<Abi::IOutArchive> &handler, Abi::HRESULT propertiesResult, Stream *out,
                  const QVector<SourceItem> &items, UpdateCallbackImpl *impl, const QString &name)
{
    // An earlier failure is thrown only here, where the archive's name is known. This check must
    // stay first: after such a failure the handler may be null.
    if (propertiesResult != Abi::S_OK) {
        throwCreateFailure(name, propertiesResult);
    }
    // Must come before UpdateItems(), whose calls back use indexes from 0 to items.size() - 1.
    impl->setItems(items);
    const Abi::HRESULT result = handler->UpdateItems(out, Abi::UInt32(items.size()), impl);
    // The writer goes before the list is emptied, so it cannot ask for items that are no longer
    // there.
    handler.reset();
    // This also clears the callback's failure text; the reason stays available through
    // lastError().
    impl->setItems({});
    if (result != Abi::S_OK) {
        // A text already set, such as that of an unreadable source, is the real cause and is kept.
        // The output's own error only fills the gap.
        if (lastError().isEmpty() && !out->errorString().isEmpty()) {
            setLastError(out->errorString());
        }
        throwCreateFailure(name, result);
    }
}

// A target that is a regular file, open for writing without append: the writer puts the archive
// straight into it, with no temporary copy on the way. A failed creation cuts the file back to its size
// before the call when the archive was to go at or past its end, so that no partial archive stays.
class DirectTarget
{
    // A copy would close the same descriptor twice.
    Q_DISABLE_COPY(DirectTarget)

public:
    // Each early return leaves m_handle at -1, so isValid() is false and createArchive() takes the
    // way through a temporary file. A target that does not qualify is therefore no error.
    explicit DirectTarget(QFileDevice *device)
        : m_device(device)
    {
        const int handle = device->handle();
        struct stat status;
        if (handle < 0 || ::fstat(handle, &status) != 0 || !S_ISREG(status.st_mode)) {
            return;
        }
        const int flags = ::fcntl(handle, F_GETFL);
        // Positioned writes to an appending descriptor land at the end whatever the position.
        if (flags < 0 || (flags & O_APPEND) || (flags & O_ACCMODE) == O_RDONLY) {
            return;
        }
        // Bytes the device still buffers belong before the archive, and count in the size to restore.
        if (!device->flush()) {
            return;
        }
        // The duplicate has a lifetime of its own: the stream can close it while the device stays
        // open. It shares position and status flags with the original.
        m_fd = ::fcntl(handle, F_DUPFD_CLOEXEC, 0);
        if (m_fd < 0) {
            return;
        }
        // Asked a second time because the flush may have made the file longer: 100 bytes on disk
        // and 20 in the buffer give 120 to restore.
        if (::fstat(handle, &status) != 0) {
            ::close(m_fd);
            m_fd = -1;
            return;
        }
        m_handle = handle;
        // The archive begins at the device's current position, not at the start of the file.
        m_start = device->pos();
        m_originalSize = qint64(status.st_size);
    }
    ~DirectTarget()
    {
        // True only if nobody took the descriptor over, for example when creating the stream was
        // never reached.
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }

    // Goes by m_handle and not by m_fd, so it stays true after takeDescriptor().
    bool isValid() const { return m_handle >= 0; }
    qint64 start() const { return m_start; }
    // The stream owns the duplicate from here on.
    int takeDescriptor()
    {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }
    void rollBack()
    {
        // With 120 bytes before the call, a start at 120 or 200 cuts the file back to 120. With a
        // start at 50 old content may be overwritten already and cutting would lose the rest, so
        // the file is left alone. A failed cut is only logged, because the exception for the
        // creation itself is already on its way.
        if (m_originalSize <= m_start && ::ftruncate(m_handle, m_originalSize) != 0) {
            qWarning().noquote() << QStringLiteral("Could not cut %1 back after a failed creation: %2")
                                        .arg(m_device->fileName(), Vantle::osErrorText(errno));
        }
    }
    // Leaves the device after the archive, as a write of it would.
    void finish(qint64 size)
    {
        // The writes went through the duplicate, so the device does not know of them. A start of
        // 120 and an archive of 1000 bytes put it at 1120.
        if (!m_device->seek(m_start + size)) {
            throw SevenZipException(tr("Could not write archive: %1").arg(m_device->errorString()));
        }
    }

private:
    QFileDevice *m_device;
    int m_handle = -1;
    int m_fd = -1;
    qint64 m_start = 0;
    qint64 m_originalSize = 0;
};

// Copies the whole source from its beginning to the target's current position, which lets the
// target be a device that cannot seek.
void copyInto(QIODevice *from, QFileDevice *to)
{
    if (!from->seek(0)) {
        throw SevenZipException(tr("Could not read the new archive: %1").arg(from->errorString()));
    }
    QByteArray buffer(int(kCopyChunk), Qt::Uninitialized);
    for (;;) {
        const qint64 count = from->read(buffer.data(), kCopyChunk);
        if (count < 0) {
            throw SevenZipException(tr("Could not read the new archive: %1").arg(from->errorString()));
        }
        if (count == 0) {
            break;
        }
        // A short write counts as a failure; it is not continued.
        if (to->write(buffer.constData(), count) != count) {
            throw SevenZipException(tr("Could not write archive: %1").arg(to->errorString()));
        }
    }
    // Errors in writing buffered data show up only now; without the flush they would come after
    // success was reported.
    if (!to->flush()) {
        throw SevenZipException(tr("Could not write archive: %1").arg(to->errorString()));
    }
}

} // namespace

// Gives the items of all sources in the order of the list, or throws at the first source that
// cannot be stored.
QVector<SourceItem> collectSourceItems(const QStringList &sourcePaths)
{
    SourceCollector collector;
    for (const QString &path : sourcePaths) {
        collector.addSource(path);
    }
    return collector.items;
}

// -- the public callback

UpdateCallback::UpdateCallback()
    : m_impl(new UpdateCallbackImpl(this))
{
}

UpdateCallback::~UpdateCallback()
{
    // Released, not deleted: a source stream may still hold a reference to the implementation.
    m_impl->Release();
}

UpdateCallbackImpl *UpdateCallback::impl()
{
    return m_impl;
}

void UpdateCallback::setSourcePaths(const QStringList &paths)
{
    m_impl->setSourcePaths(paths);
}

void UpdateCallback::setTarget(QFileDevice *device)
{
    m_impl->setTarget(device);
}

// -- what the plug-in talks to

UpdateCallbackImpl::UpdateCallbackImpl(UpdateCallback *callback)
    : m_callback(callback)
{
}

UpdateCallbackImpl::~UpdateCallbackImpl() = default;

Abi::HRESULT UpdateCallbackImpl::QueryInterface(const Abi::GUID &iid, void **out)
{
    // One cast serves all three identifiers, since they lie on the same line of inheritance.
    if (!out) {
        return Abi::E_POINTER;
    }
    // No password interface: archives are never encrypted.
    if (iid == Abi::IID_IUnknown || iid == Abi::IID_IProgress || iid == Abi::IID_IArchiveUpdateCallback) {
        *out = static_cast<Abi::IArchiveUpdateCallback *>(this);
    } else {
        *out = nullptr;
        return Abi::E_NOINTERFACE;
    }
    AddRef();
    return Abi::S_OK;
}

Abi::UInt32 UpdateCallbackImpl::AddRef()
{
    return m_refCount.add();
}

Abi::UInt32 UpdateCallbackImpl::Release()
{
    const Abi::UInt32 count = m_refCount.release();
    if (count == 0) {
        delete this;
    }
    return count;
}

// Starts a new run with a fresh failure text. The mutex guards only that text, not m_items, so
// this must not be called while the writer is running.
void UpdateCallbackImpl::setItems(const QVector<SourceItem> &items)
{
    m_items = items;
    QMutexLocker locker(&m_mutex);
    m_failure.clear();
}

// Keeps the first text in m_failure, while lastError() gets the latest one. Returns E_FAIL so that
// a callback method can report and return in one statement. The mutex is released before
// setLastError() is called.
Abi::HRESULT UpdateCallbackImpl::fail(const QString &text)
{
    {
        QMutexLocker locker(&m_mutex);
        if (m_failure.isEmpty()) {
            m_failure = text;
        }
    }
    setLastError(text);
    return Abi::E_FAIL;
}

QString UpdateCallbackImpl::failure() const
{
    QMutexLocker locker(&m_mutex);
    return m_failure;
}

// Progress is not reported from here; any other code than S_OK would make the writer stop.
Abi::HRESULT UpdateCallbackImpl::SetTotal(Abi::UInt64)
{
    return Abi::S_OK;
}

Abi::HRESULT UpdateCallbackImpl::SetCompleted(const Abi::UInt64 *)
{
    return Abi::S_OK;
}

Abi::HRESULT UpdateCallbackImpl::GetUpdateItemInfo(Abi::UInt32 index, Abi::Int32 *newData, Abi::Int32 *newProps,
                                                   Abi::UInt32 *indexInArchive)
{
    // The index comes from the plug-in and is checked in every method that uses it to reach an
    // item.
    if (index >= Abi::UInt32(m_items.size())) {
        return Abi::E_INVALIDARG;
    }
    if (newData) {
        *newData = 1;
    }
    if (newProps) {
        *newProps = 1;
    }
    if (indexInArchive) {
        *indexInArchive = 0xFFFFFFFF; // a new archive: no item comes from an old one
    }
    return Abi::S_OK;
}

// Relies on the value arriving empty: a property without an answer is simply not touched, and S_OK
// is still returned.
Abi::HRESULT UpdateCallbackImpl::GetProperty(Abi::UInt32 index, Abi::PROPID propId, Abi::PROPVARIANT *value)
{
    return Abi::guarded([&] {
        if (!value) {
            return Abi::E_POINTER;
        }
        if (index >= Abi::UInt32(m_items.size())) {
            return Abi::E_INVALIDARG;
        }
        const SourceItem &item = m_items.at(int(index));
        switch (propId) {
        case Abi::kpidPath:
            // The type follows the allocation, so that a failed allocation leaves no string type
            // with an invalid pointer.
            value->bstrVal = allocUtf16Bstr(item.archivePath);
            value->vt = Abi::VT_BSTR;
            break;
        case Abi::kpidIsDir:
            setBool(value, item.isDirectory);
            break;
        case Abi::kpidIsAnti:
            setBool(value, false);
            break;
        case Abi::kpidSize:
            // A folder has no data, so its size stays undefined instead of 0.
            if (!item.isDirectory) {
                value->vt = Abi::VT_UI8;
                value->uhVal = item.size;
            }
            break;
        case Abi::kpidAttrib:
            value->vt = Abi::VT_UI4;
            value->ulVal = item.attributes;
            break;
        case Abi::kpidMTime:
            // Either the file's own time or the one fixed time that createArchive() put into all
            // items.
            setFileTime(value, item.mtime);
            break;
        case Abi::kpidCTime:
            setFileTime(value, item.ctime);
            break;
        case Abi::kpidATime:
            setFileTime(value, item.atime);
            break;
        default:
            break; // not defined: stays empty
        }
        return Abi::S_OK;
    });
}

// Opens a source only when the writer asks for its data, not during collection. What is at the
// path by then may differ from what was collected, hence the checks below.
Abi::HRESULT UpdateCallbackImpl::GetStream(Abi::UInt32 index, Abi::ISequentialInStream **stream)
{
    return Abi::guarded([&]() -> Abi::HRESULT {
        if (!stream) {
            return Abi::E_POINTER;
        }
        *stream = nullptr;
        if (index >= Abi::UInt32(m_items.size())) {
            return Abi::E_INVALIDARG;
        }
        const SourceItem &item = m_items.at(int(index));
        if (item.isLink) {
            *stream = Abi::ComPtr<Abi::ISequentialInStream>(new BytesStream(item.linkTarget)).detach();
            return Abi::S_OK;
        }
        const QString shownPath = QFile::decodeName(item.filePath);
        // With O_NOFOLLOW the open fails if the path has become a link. With O_NONBLOCK a FIFO
        // opens at once instead of waiting for a writer, and the type check below then refuses it.
        const int fd = ::open(item.filePath.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            return fail(tr("Could not read %1: %2").arg(shownPath, Vantle::osErrorText(errno)));
        }
        struct stat status;
        // Looks at the open descriptor and not at the path, so the file that is checked is the
        // very one that will be read.
        if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
            ::close(fd);
            // No stream owns the descriptor yet, so it has to be closed by hand on this way out.
            return fail(tr("Could not add %1: it is neither a file, a folder nor a symbolic link.").arg(shownPath));
        }
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        *stream = Abi::ComPtr<Abi::ISequentialInStream>(new SourceFileStream(this, fd, item.filePath)).detach();
        return Abi::S_OK;
    });
}

Abi::HRESULT UpdateCallbackImpl::SetOperationResult(Abi::Int32)
{
    // Nothing to do per item: a failed read was already recorded through fail().
    return Abi::S_OK;
}

// -- creation

void createArchive(QFileDevice *archive, const QStringList &sourcePaths, UpdateCallback *callback, StoredTimes times,
                   const QDateTime &modificationTime)
{
    // Declared outside the try block, so a default callback lives until the writer and its streams
    // are gone.
    std::unique_ptr<UpdateCallback> defaultCallback;
    if (!callback) {
        defaultCallback = std::make_unique<UpdateCallback>();
        callback = defaultCallback.get();
    }
    callback->setTarget(archive);

    // Every failure in this block leaves as SevenZipException; the handlers at the end convert the
    // other kinds.
    try {
        // A failure must never report the text of an earlier, unrelated one.
        setLastError(QString());
        if (!archive || !archive->isWritable()) {
            throw SevenZipException(tr("Could not write archive: the device is not open for writing."));
        }

        const FormatRegistry *registry = nullptr;
        try {
            registry = &FormatRegistry::instance();
        } catch (const SevenZipException &) {
            // Replaces the detailed reason with one general message.
            throw SevenZipException(tr("Could not load codecs"));
        }
        const int format = registry->indexOf(QStringLiteral("7z"));
        if (format < 0) {
            throw SevenZipException(tr("Could not retrieve default format"));
        }

        // Collected before the target is touched, so a missing or unreadable source leaves it as
        // it was. An empty list is no error here; the writer then runs with 0 items.
        QVector<SourceItem> items = collectSourceItems(sourcePaths);
        if (modificationTime.isValid()) {
            // Whole seconds only: 12:00:00.750 becomes 12:00:00. Folders and links get this time
            // too, while creation and access times keep their own values.
            const struct timespec fixed = {time_t(modificationTime.toSecsSinceEpoch()), 0};
            for (SourceItem &item : items) {
                item.mtime = fileTimeFrom(fixed);
            }
        }
        callback->setSourcePaths(sourcePaths);
        UpdateCallbackImpl *impl = callback->impl();

        Abi::ComPtr<Abi::IOutArchive> handler = registry->createOutHandler(format);
        // Without a handler this holds an error code, which makes writeArchive() throw before it
        // would use the null pointer.
        const Abi::HRESULT propertiesResult = handler ? setWriterProperties(handler.get(), times)
                                                      : Abi::HRESULT(Abi::CLASS_E_CLASSNOTAVAILABLE);

        DirectTarget direct(archive);
        if (direct.isValid()) {
            const QString targetName = QDir::toNativeSeparators(archive->fileName());
            // The stream is told where the archive starts, because the target may already hold
            // data in front of it.
            Abi::ComPtr<FileOutStream> out(new FileOutStream(direct.takeDescriptor(), direct.start(), targetName));
            try {
                writeArchive(handler, propertiesResult, out.get(), items, impl, targetName);
            } catch (const SevenZipException &) {
                // Cuts the partial archive away, then passes the original exception on unchanged.
                direct.rollBack();
                throw;
            }
            // Outside the inner try, so a failed seek is reported without cutting away the
            // finished archive.
            direct.finish(out->end());
            return;
        }

        // Created open, so no other process can take the name between its choice and its use. The 7z
        // writer needs a seekable output; the caller's device need not be one.
        QTemporaryFile temporary;
        if (!temporary.open()) {
            throw SevenZipException(QCoreApplication::translate("Vantle", "Could not create temporary file"));
        }
        const QString temporaryName = QDir::toNativeSeparators(temporary.fileName());
        // Declared after the temporary file, so the stream that writes to it is destroyed first.
        // The file itself is removed when it goes out of scope.
        Abi::ComPtr<QIODeviceOutStream> out(new QIODeviceOutStream(&temporary));
        writeArchive(handler, propertiesResult, out.get(), items, impl, temporaryName);
        // Done before the copy, so that a full disk is reported under the temporary file's name
        // and a cut archive never reaches the target.
        if (!temporary.flush()) {
            setLastError(temporary.errorString());
            throwCreateFailure(temporaryName, Abi::E_FAIL);
        }
        copyInto(&temporary, archive);
    } catch (const SevenZipException &) {
        // Stands first so that the messages built above get out unchanged instead of being wrapped
        // again.
        throw;
    } catch (const std::bad_alloc &) {
        throw SevenZipException(errorMessageFrom7zResult(Abi::E_OUTOFMEMORY));
    } catch (const std::exception &e) {
        qDebug().noquote() << QString::fromLocal8Bit(e.what());
        throw SevenZipException(QString::fromLocal8Bit(e.what()));
    } catch (...) {
        throw SevenZipException(tr("Unknown exception caught (%1)").arg(QLatin1String(kCreateFunction)));
    }
}

} // namespace Lib7z
