/*
 * Detects the format of archive data and opens it through the plug-in's handlers. open() runs
 * openLevel() on the caller's stream, which lists candidate formats by extension, signature and
 * plausibility test and lets them try in that order until one accepts. If the Split handler wins,
 * open() fetches its joined stream and runs openLevel() once more on that, so there are at most
 * two levels. m_arcs and m_streams grow and shrink in step, one stream per level. Failed attempts
 * go through noteFailure(), whose verdict outlives close(), so failure() can still be asked after
 * open() gave S_FALSE.
 */
#include "archive/lib7z_archivelink.h"

#include "archive/lib7z_formats.h"
#include "archive/lib7z_streams.h"

#include <QFile>
#include <QFileInfo>

#include <memory>

namespace Lib7z {

namespace {

// Limits what can be recognised by content: a signature counts only if its offset plus its length
// is at most 64. A format with a later signature is reached by its extension alone.
constexpr int kProbeSize = 64;

// A volume of a split archive: a stream that owns its file.
class VolumeInStream : public QIODeviceInStream
{
public:
    // The base class is built before m_file, so it takes the raw pointer while the argument still
    // owns the file; only then does the ownership move.
    explicit VolumeInStream(std::unique_ptr<QFile> file)
        : QIODeviceInStream(file.get())
        , m_file(std::move(file))
    {
    }

private:
    // Keeps the volume open for as long as the handler holds a reference to the stream.
    std::unique_ptr<QFile> m_file;
};

// The open callback; it is the volume callback too, which the Split handler needs to find the other
// volumes. Volumes are looked up beside the first one only.
class OpenCallback : public Abi::IArchiveOpenCallback,
                     public Abi::IArchiveOpenVolumeCallback,
                     public Abi::ICryptoGetTextPassword
{
public:
    // An empty path is allowed: GetProperty() then reports no name and GetStream() finds no
    // volume.
    explicit OpenCallback(const QString &firstVolume)
        : m_firstVolume(firstVolume)
    {
    }
    virtual ~OpenCallback() = default;

    // Each interface is a separate base with its own address, so the cast must match the one asked
    // for. IUnknown is answered through IArchiveOpenCallback every time, which keeps the object's
    // identity the same pointer. A successful answer carries a reference for the caller.
    Abi::HRESULT QueryInterface(const Abi::GUID &iid, void **out) override
    {
        if (!out) {
            return Abi::E_POINTER;
        }
        if (iid == Abi::IID_IUnknown || iid == Abi::IID_IArchiveOpenCallback) {
            *out = static_cast<Abi::IArchiveOpenCallback *>(this);
        } else if (iid == Abi::IID_IArchiveOpenVolumeCallback) {
            *out = static_cast<Abi::IArchiveOpenVolumeCallback *>(this);
        } else if (iid == Abi::IID_ICryptoGetTextPassword) {
            *out = static_cast<Abi::ICryptoGetTextPassword *>(this);
        } else {
            *out = nullptr;
            return Abi::E_NOINTERFACE;
        }
        AddRef();
        return Abi::S_OK;
    }
    Abi::UInt32 AddRef() override { return m_refCount.add(); }
    Abi::UInt32 Release() override
    {
        // The count is copied out first, since no member may be touched after the delete.
        const Abi::UInt32 count = m_refCount.release();
        if (count == 0) {
            delete this;
        }
        return count;
    }

    // Progress is not shown; S_OK lets the opening go on.
    Abi::HRESULT SetTotal(const Abi::UInt64 *, const Abi::UInt64 *) override { return Abi::S_OK; }
    Abi::HRESULT SetCompleted(const Abi::UInt64 *, const Abi::UInt64 *) override { return Abi::S_OK; }

    Abi::HRESULT GetProperty(Abi::PROPID propId, Abi::PROPVARIANT *value) override
    {
        return Abi::guarded([&] {
            if (!value) {
                return Abi::E_POINTER;
            }
            if (propId == Abi::kpidName && !m_firstVolume.isEmpty()) {
                // Only the file name goes out, without its folder. The type is set after the
                // allocation, so a throw in between leaves no VT_BSTR without a string.
                value->bstrVal = Abi::allocBstr(QFileInfo(m_firstVolume).fileName());
                value->vt = Abi::VT_BSTR;
            }
            return Abi::S_OK;
        });
    }

    Abi::HRESULT GetStream(const wchar_t *name, Abi::IInStream **stream) override
    {
        return Abi::guarded([&] {
            if (!stream) {
                return Abi::E_POINTER;
            }
            *stream = nullptr;
            // The handler asks by bare name: for a first volume /data/a.7z.001 the name a.7z.002
            // opens /data/a.7z.002. A name with a slash, such as ../a.7z.002, gets the same answer
            // as a missing volume.
            const QString volume = Abi::fromWide(name);
            if (m_firstVolume.isEmpty() || volume.isEmpty() || volume.contains(QLatin1Char('/'))
                || volume == QLatin1String("..") || volume == QLatin1String(".")) {
                return Abi::S_FALSE;
            }
            auto file = std::make_unique<QFile>(QFileInfo(m_firstVolume).absolutePath() + QLatin1Char('/') + volume);
            if (!file->open(QIODevice::ReadOnly)) {
                return Abi::S_FALSE; // a missing volume ends the set; it is no error
            }
            Abi::ComPtr<QIODeviceInStream> result(new VolumeInStream(std::move(file)));
            *stream = result.detach();
            return Abi::S_OK;
        });
    }

    // Asked only when the headers are encrypted. There is no password to give: being asked is what tells
    // an encrypted archive from a damaged one.
    Abi::HRESULT CryptoGetTextPassword(Abi::BSTR *password) override
    {
        if (password) {
            *password = nullptr;
        }
        // openLevel() reads this flag after Open() and goes by it rather than by the code, because
        // E_ABORT alone would look like a failed read.
        m_passwordAsked = true;
        return Abi::E_ABORT;
    }

    bool passwordAsked() const { return m_passwordAsked; }

private:
    Abi::RefCount m_refCount;
    QString m_firstVolume;
    bool m_passwordAsked = false;
};

QString extensionOf(const QString &name)
{
    const QString fileName = QFileInfo(name).fileName();
    const int dot = fileName.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? QString() : fileName.mid(dot + 1).toLower();
}

} // namespace

// Prefers the stored path and derives a name only when the property is empty; a property of any
// other type is an error. The result is written only together with S_OK.
Abi::HRESULT Arc::itemPath(Abi::UInt32 index, QString *result) const
{
    Abi::PropVariant value;
    const Abi::HRESULT hr = archive->GetProperty(index, Abi::kpidPath, value.ptr());
    if (hr != Abi::S_OK) {
        return hr;
    }
    if (value.type() == Abi::VT_BSTR) {
        *result = value.toString();
        return Abi::S_OK;
    }
    if (!value.isEmpty()) {
        return Abi::E_FAIL;
    }
    const QString fileName = QFileInfo(path).fileName();
    const int dot = fileName.lastIndexOf(QLatin1Char('.'));
    // The derived name drops the last extension: data.tar.xz becomes data.tar.
    QString name = dot < 0 ? fileName : fileName.left(dot);
    if (dot >= 0 && registry && formatIndex >= 0) {
        const ArchiveFormat &format = registry->formats().at(formatIndex);
        // extensions and addExtensions are parallel lists. If a format pairs txz with .tar,
        // backup.txz becomes backup.tar. An entry of "*", a missing entry or an unknown extension
        // adds nothing.
        const int i = format.extensions.indexOf(extensionOf(fileName));
        if (i >= 0 && i < format.addExtensions.size() && format.addExtensions.at(i) != QLatin1String("*")) {
            name += format.addExtensions.at(i);
        }
    }
    *result = name.isEmpty() ? QStringLiteral("[Content]") : name;
    return Abi::S_OK;
}

// A handler that does not report the property has no folders, so empty means a file. Any type but
// a boolean is an error, and *folder is then left as it was.
Abi::HRESULT Arc::isItemFolder(Abi::UInt32 index, bool *folder) const
{
    Abi::PropVariant value;
    const Abi::HRESULT hr = archive->GetProperty(index, Abi::kpidIsDir, value.ptr());
    if (hr != Abi::S_OK) {
        return hr;
    }
    if (value.type() == Abi::VT_BOOL) {
        *folder = value.toBool();
    } else if (value.isEmpty()) {
        *folder = false;
    } else {
        return Abi::E_FAIL;
    }
    return Abi::S_OK;
}

ArchiveLink::ArchiveLink() = default;

ArchiveLink::~ArchiveLink()
{
    close();
}

// May be called at any time and repeatedly. It leaves m_failure alone, which open() relies on when
// it closes before returning the failure.
void ArchiveLink::close()
{
    // Innermost first: an inner archive reads through the Split handler's joined stream.
    while (!m_arcs.isEmpty()) {
        // The handler is closed and released while its stream is still referenced; the stream goes
        // last, because Close() may still use it.
        Arc arc = m_arcs.takeLast();
        arc.archive->Close();
        arc.archive.reset();
        if (!m_streams.isEmpty()) {
            m_streams.removeLast();
        }
    }
    m_streams.clear();
}

// Turns one handler's refusal into a reason. It must run before the handler's Close(), while the
// state of the failed attempt is still there. NotArchive is only provisional: a later candidate
// with a better reason replaces it.
void ArchiveLink::noteFailure(Abi::IInArchive *handler, bool passwordAsked, bool signatureMatched)
{
    // The first specific reason wins: the formats whose extension or signature the data has come first.
    if (m_failure != OpenFailure::None && m_failure != OpenFailure::NotArchive) {
        return;
    }
    // If the handler reports no flags this stays 0, and only the password request and the
    // signature decide.
    Abi::UInt32 flags = 0;
    Abi::PropVariant value;
    if (handler->GetArchiveProperty(Abi::kpidErrorFlags, value.ptr()) == Abi::S_OK && value.type() == Abi::VT_UI4) {
        flags = value.value().ulVal;
    }
    // The order ranks the reasons when several flags are set: data with both a headers error and
    // an unexpected end is reported as UnexpectedEnd. A matching signature with no flags at all
    // counts as damaged headers, unless the handler itself says that it is not an archive.
    if (passwordAsked || (flags & Abi::kErrorEncryptedHeadersError)) {
        m_failure = OpenFailure::Encrypted;
    } else if (flags & (Abi::kErrorUnsupportedMethod | Abi::kErrorUnsupportedFeature)) {
        m_failure = OpenFailure::UnsupportedMethod;
    } else if (flags & Abi::kErrorUnexpectedEnd) {
        m_failure = OpenFailure::UnexpectedEnd;
    } else if ((flags & (Abi::kErrorHeadersError | Abi::kErrorDataError | Abi::kErrorCrcError))
               || (signatureMatched && !(flags & Abi::kErrorIsNotArc))) {
        m_failure = OpenFailure::HeadersError;
    } else {
        m_failure = OpenFailure::NotArchive;
    }
}

// Can be called again on the same object; the earlier archive is closed first. The Split level
// alone is also a success: where no inner stream can be had, the result stays S_OK with one level.
Abi::HRESULT ArchiveLink::open(const FormatRegistry &registry, Abi::IInStream *stream, const QString &filePath)
{
    close();
    m_failure = OpenFailure::None;
    m_firstVolume = filePath;
    const Abi::HRESULT hr = openLevel(registry, stream, filePath, true);
    if (hr != Abi::S_OK) {
        close();
        return hr;
    }
    // This refers into m_arcs. The inner openLevel() below appends to that vector and may move its
    // elements, so outer must not be used after that call.
    const Arc &outer = m_arcs.constLast();
    if (registry.formats().at(outer.formatIndex).name.compare(QLatin1String("Split"), Qt::CaseInsensitive) != 0) {
        return Abi::S_OK;
    }

    // The Split level joins the volumes; its one item is the archive inside.
    Abi::PropVariant mainSubfile;
    if (outer.archive->GetArchiveProperty(Abi::kpidMainSubfile, mainSubfile.ptr()) != Abi::S_OK
        || mainSubfile.type() != Abi::VT_UI4) {
        return Abi::S_OK;
    }
    const Abi::UInt32 index = mainSubfile.value().ulVal;
    void *object = nullptr;
    if (outer.archive->QueryInterface(Abi::IID_IInArchiveGetStream, &object) != Abi::S_OK || !object) {
        return Abi::S_OK;
    }
    // QueryInterface already added a reference; adopt takes it over instead of adding a second
    // one.
    auto getStream = Abi::ComPtr<Abi::IInArchiveGetStream>::adopt(static_cast<Abi::IInArchiveGetStream *>(object));
    Abi::ComPtr<Abi::ISequentialInStream> sequential;
    if (getStream->GetStream(index, sequential.put()) != Abi::S_OK || !sequential) {
        return Abi::S_OK;
    }
    object = nullptr;
    // Handlers need a stream that can seek, so a sequential one is not enough to open the inner
    // level.
    if (sequential->QueryInterface(Abi::IID_IInStream, &object) != Abi::S_OK || !object) {
        return Abi::S_OK;
    }
    auto joined = Abi::ComPtr<Abi::IInStream>::adopt(static_cast<Abi::IInStream *>(object));
    QString innerName;
    if (outer.itemPath(index, &innerName) != Abi::S_OK) {
        return Abi::S_OK;
    }
    // Without a known inner format the joined data itself is the content, as 7-Zip shows it.
    const Abi::HRESULT inner = openLevel(registry, joined.get(), innerName, false);
    if (inner == Abi::S_OK) {
        m_failure = OpenFailure::None;
    }
    // A real read error gives up the Split level too, unlike S_FALSE, which only says that the
    // joined data is of no known format.
    if (inner != Abi::S_OK && inner != Abi::S_FALSE) {
        close();
        return inner;
    }
    // Joined data named as an archive that no handler opens is an incomplete set of volumes (a missing one
    // ends the set early): the partial data must not pass for the content.
    if (inner == Abi::S_FALSE) {
        // For backup.7z.001 the inner name is backup.7z and 7z is a registered extension, so the
        // open fails. For notes.txt.001 it is txt, and unless a format claims that, the joined
        // text stays as the content.
        const QString extension = extensionOf(innerName);
        for (const ArchiveFormat &format : registry.formats()) {
            if (!extension.isEmpty() && format.extensions.contains(extension)
                && format.name.compare(QLatin1String("Split"), Qt::CaseInsensitive) != 0) {
                close();
                m_failure = OpenFailure::UnexpectedEnd;
                return Abi::S_FALSE;
            }
        }
    }
    return Abi::S_OK;
}

// Opens one level and appends it to m_arcs and m_streams on success. With allowSplit false the
// Split format is left out, which keeps the inner level from being split again.
Abi::HRESULT ArchiveLink::openLevel(const FormatRegistry &registry, Abi::IInStream *stream, const QString &name,
                                    bool allowSplit)
{
    if (!stream) {
        return Abi::E_INVALIDARG;
    }
    QByteArray probe(kProbeSize, '\0');
    int probed = 0;
    Abi::HRESULT hr = stream->Seek(0, 0, nullptr);
    // A read may deliver less than asked, so this goes on until the probe is full or a read brings
    // nothing. An error that comes with no data leaves the loop too and is caught by the check of
    // hr below.
    while (hr == Abi::S_OK && probed < kProbeSize) {
        Abi::UInt32 read = 0;
        hr = stream->Read(probe.data() + probed, Abi::UInt32(kProbeSize - probed), &read);
        if (read == 0) {
            break;
        }
        probed += int(read);
    }
    if (hr != Abi::S_OK) {
        return hr;
    }
    // Short data must not be compared with the zero padding: 10 bytes of data can match a 6-byte
    // signature at offset 0 but not one at offset 5, which would need 11.
    probe.truncate(probed);

    const QVector<ArchiveFormat> &formats = registry.formats();
    const QString extension = extensionOf(name);
    QVector<int> candidates;
    auto isSplit = [&](int i) {
        return formats.at(i).name.compare(QLatin1String("Split"), Qt::CaseInsensitive) == 0;
    };
    if (!extension.isEmpty()) {
        for (int i = 0; i < formats.size(); ++i) {
            // Several formats may share an extension; all of them are tried, in the registry's
            // order.
            if (formats.at(i).extensions.contains(extension) && (allowSplit || !isSplit(i))) {
                candidates.append(i);
            }
        }
    }
    for (int i = 0; i < formats.size(); ++i) {
        const ArchiveFormat &format = formats.at(i);
        // Skips what is already listed, so that no format is tried twice. Split is never guessed
        // from content, only taken by extension.
        if (candidates.contains(i) || isSplit(i)) {
            continue;
        }
        const int offset = int(format.signatureOffset);
        if (!format.signature.isEmpty() && probe.size() >= offset + format.signature.size()
            && probe.mid(offset, format.signature.size()) == format.signature) {
            candidates.append(i);
        }
    }
    // Formats without a signature only have a plausibility test; they come last.
    for (int i = 0; i < formats.size(); ++i) {
        const ArchiveFormat &format = formats.at(i);
        if (candidates.contains(i) || isSplit(i) || !format.signature.isEmpty() || !format.isArc) {
            continue;
        }
        if (format.isArc(reinterpret_cast<const std::uint8_t *>(probe.constData()), std::size_t(probe.size()))
            == Abi::kIsArcYes) {
            candidates.append(i);
        }
    }

    // The archive must begin at the first byte; handlers are not to search further on for a start.
    const Abi::UInt64 maxStart = 0;
    for (int index : qAsConst(candidates)) {
        Abi::ComPtr<Abi::IInArchive> handler = registry.createHandler(index);
        if (!handler) {
            continue;
        }
        // The probe and each earlier candidate moved the position, so every attempt starts with a
        // rewind.
        hr = stream->Seek(0, 0, nullptr);
        if (hr != Abi::S_OK) {
            return hr;
        }
        // A new callback for each candidate, so that passwordAsked() speaks of this attempt only.
        Abi::ComPtr<OpenCallback> callback(new OpenCallback(m_firstVolume));
        hr = handler->Open(stream, &maxStart, callback.get());
        if (hr == Abi::S_OK) {
            m_failure = OpenFailure::None;
            Arc arc;
            arc.archive = handler;
            arc.formatIndex = index;
            arc.path = name;
            // Only a pointer is kept: the registry must outlive the opened levels, as itemPath()
            // reads the format from it.
            arc.registry = &registry;
            m_arcs.append(arc);
            m_streams.append(Abi::ComPtr<Abi::IInStream>(stream));
            return Abi::S_OK;
        }
        const ArchiveFormat &format = formats.at(index);
        const int offset = int(format.signatureOffset);
        // For an offset past the end of the probe mid() gives fewer bytes, which never equal a
        // non-empty signature.
        noteFailure(handler.get(), callback->passwordAsked(),
                    !format.signature.isEmpty() && probe.mid(offset, format.signature.size()) == format.signature);
        handler->Close();
        // Refusing to ask for a password ends the open with that refusal: the archive is encrypted.
        if (hr != Abi::S_FALSE && !callback->passwordAsked()) {
            return hr;
        }
    }
    // Still None here means that there was no candidate, or that none had a handler.
    if (m_failure == OpenFailure::None) {
        m_failure = OpenFailure::NotArchive;
    }
    return Abi::S_FALSE;
}

} // namespace Lib7z
