/*
 * Lets the 7-Zip plug-in read and write Qt devices and plain file descriptors through its COM
 * stream interfaces. The plug-in finds an interface with QueryInterface(), holds the stream by
 * reference count, and the last Release() deletes it. The two seekable output streams count
 * positions from the place where the archive starts, so data before it stays untouched. Failures
 * go back as result codes; the output streams also keep an error text, since a code alone does not
 * tell the user the reason.
 */
#include "archive/lib7z_streams.h"
#include "platform/oserror.h"

#include <QCoreApplication>
#include <QFileDevice>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

#include <sys/stat.h>
#include <unistd.h>

namespace Lib7z {

namespace {

// The answer of an output stream to the plug-in's interface query: its own chain only.
Abi::HRESULT queryOutStream(Abi::IOutStream *stream, const Abi::GUID &iid, void **out)
{
    if (!out) {
        return Abi::E_POINTER;
    }
    if (iid == Abi::IID_IUnknown || iid == Abi::IID_ISequentialOutStream || iid == Abi::IID_IOutStream) {
        *out = stream;
        // Each pointer handed out carries its own reference, which the receiver gives back with
        // Release().
        stream->AddRef();
        return Abi::S_OK;
    }
    *out = nullptr;
    return Abi::E_NOINTERFACE;
}

// base + offset as a position relative to a stream that starts at start; false when it lies before the
// start or past what a file position can hold.
bool seekTarget(qint64 base, Abi::Int64 offset, qint64 start, qint64 *target)
{
    // Both tests compare without first computing base + offset, which might overflow. With base
    // 10, offset -10 gives 0 and is accepted, while -11 is refused. Taking start off the upper
    // limit keeps the later sum start + target in range as well. On false, target is left
    // unchanged, which FileOutStream::Seek() relies on.
    if ((offset < 0 && base < -offset) || (offset > 0 && base > std::numeric_limits<qint64>::max() - start - offset)) {
        return false;
    }
    *target = base + offset;
    return true;
}

} // namespace

QIODeviceInStream::QIODeviceInStream(QIODevice *device)
    : m_device(device)
{
}

QIODeviceInStream::~QIODeviceInStream() = default;

Abi::HRESULT QIODeviceInStream::QueryInterface(const Abi::GUID &iid, void **out)
{
    if (!out) {
        return Abi::E_POINTER;
    }
    // Only the stream's own chain: the plug-in must not find optional stream interfaces here.
    if (iid == Abi::IID_IUnknown || iid == Abi::IID_ISequentialInStream || iid == Abi::IID_IInStream) {
        *out = static_cast<Abi::IInStream *>(this);
        AddRef();
        return Abi::S_OK;
    }
    *out = nullptr;
    return Abi::E_NOINTERFACE;
}

Abi::UInt32 QIODeviceInStream::AddRef()
{
    return m_refCount.add();
}

Abi::UInt32 QIODeviceInStream::Release()
{
    // The count is kept in a local variable because the object, and its counter with it, is gone
    // after the delete.
    const Abi::UInt32 count = m_refCount.release();
    if (count == 0) {
        delete this;
    }
    return count;
}

Abi::HRESULT QIODeviceInStream::Read(void *data, Abi::UInt32 size, Abi::UInt32 *processed)
{
    return Abi::guarded([&] {
        if (processed) {
            *processed = 0;
        }
        if (!m_device) {
            return Abi::E_FAIL;
        }
        // The stream stands past the end, so it reports success with 0 bytes, which is how the
        // plug-in recognises the end of data. The device itself is parked at its last position and
        // is not asked.
        if (m_pastEnd >= 0) {
            return Abi::S_OK;
        }
        const qint64 read = m_device->read(static_cast<char *>(data), qint64(size));
        if (read < 0) {
            return Abi::E_FAIL;
        }
        if (processed) {
            *processed = Abi::UInt32(read);
        }
        return Abi::S_OK;
    });
}

Abi::HRESULT QIODeviceInStream::Seek(Abi::Int64 offset, Abi::UInt32 origin, Abi::UInt64 *position)
{
    return Abi::guarded([&] {
        if (!m_device) {
            return Abi::E_FAIL;
        }
        // Origin 0 counts from the start, 1 from the current place and 2 from the end. The current
        // place is the remembered one if the stream stands past the end.
        qint64 base = 0;
        switch (origin) {
        case 0:
            break;
        case 1:
            base = m_pastEnd >= 0 ? m_pastEnd : m_device->pos();
            break;
        case 2:
            base = m_device->size();
            break;
        default:
            return Abi::STG_E_INVALIDFUNCTION;
        }
        if ((offset < 0 && base < -offset) || (offset > 0 && base > std::numeric_limits<qint64>::max() - offset)) {
            return Abi::E_NEGATIVE_SEEK;
        }
        const qint64 target = base + offset;
        // Not every device can stand past its end (QBuffer cannot); the stream remembers the place.
        const qint64 size = m_device->size();
        if (!m_device->seek(qMin(target, size))) {
            return Abi::E_FAIL;
        }
        // With a size of 100, a seek to 150 leaves the device at 100 and stores 150 here. A
        // following seek by -60 from the current place then lands on 90 and resets this to -1, so
        // reading works again. The caller is told 150, not 100.
        m_pastEnd = target > size ? target : -1;
        if (position) {
            *position = Abi::UInt64(target);
        }
        return Abi::S_OK;
    });
}

QIODeviceSequentialOutStream::QIODeviceSequentialOutStream(QIODevice *device, Behavior behavior)
    : m_behavior(behavior)
    , m_device(device)
{
    // A constructor has no result to return, so a failed open only leaves its text here; Write()
    // tries to open the device again.
    if (m_device && !m_device->isOpen() && !m_device->open(QIODevice::WriteOnly)) {
        m_errorString = m_device->errorString();
    }
}

QIODeviceSequentialOutStream::~QIODeviceSequentialOutStream()
{
    // Only a stream that owns its device closes and deletes it. Errors can no longer be reported
    // at this point, so whoever needs them calls closeDevice() first.
    if (m_behavior == CloseAndDeleteDevice && m_device) {
        m_device->close();
        delete m_device.data();
    }
}

Abi::HRESULT QIODeviceSequentialOutStream::QueryInterface(const Abi::GUID &iid, void **out)
{
    if (!out) {
        return Abi::E_POINTER;
    }
    // IOutStream is not offered, so the plug-in learns that it cannot seek here and writes
    // strictly forward.
    if (iid == Abi::IID_IUnknown || iid == Abi::IID_ISequentialOutStream) {
        *out = static_cast<Abi::ISequentialOutStream *>(this);
        AddRef();
        return Abi::S_OK;
    }
    *out = nullptr;
    return Abi::E_NOINTERFACE;
}

Abi::UInt32 QIODeviceSequentialOutStream::AddRef()
{
    return m_refCount.add();
}

Abi::UInt32 QIODeviceSequentialOutStream::Release()
{
    const Abi::UInt32 count = m_refCount.release();
    if (count == 0) {
        delete this;
    }
    return count;
}

Abi::HRESULT QIODeviceSequentialOutStream::Write(const void *data, Abi::UInt32 size, Abi::UInt32 *processed)
{
    return Abi::guarded([&] {
        if (processed) {
            *processed = 0;
        }
        if (!m_device) {
            m_errorString = QCoreApplication::translate("QIODeviceSequentialOutStream", "No device set for output stream");
            return Abi::E_FAIL;
        }
        if (!m_device->isOpen() && !m_device->open(QIODevice::WriteOnly)) {
            m_errorString = m_device->errorString();
            return Abi::E_FAIL;
        }
        // One call, no loop: the device may take less than size, and processed then tells the
        // plug-in how much, leaving it to send the rest.
        const qint64 written = m_device->write(static_cast<const char *>(data), qint64(size));
        if (written < 0) {
            m_errorString = m_device->errorString();
            return Abi::E_FAIL;
        }
        // Drops the text of an earlier failure, such as a failed open in the constructor, once
        // writing works.
        m_errorString.clear();
        if (processed) {
            *processed = Abi::UInt32(written);
        }
        return Abi::S_OK;
    });
}

// Closes an owned device and tells whether all its data got out. A borrowed, destroyed or already
// closed device counts as success. The device object itself stays until the destructor deletes it.
bool QIODeviceSequentialOutStream::closeDevice()
{
    if (m_behavior != CloseAndDeleteDevice || !m_device || !m_device->isOpen()) {
        return true;
    }
    // A buffered tail that cannot be written must fail the item, not vanish in close().
    auto *file = qobject_cast<QFileDevice *>(m_device.data());
    if (file && !file->flush()) {
        // The text has to be fetched before close(), which resets it.
        m_errorString = file->errorString();
        file->close();
        return false;
    }
    m_device->close();
    // Some file systems report a failed write only when the file is closed.
    if (file && file->error() != QFileDevice::NoError) {
        m_errorString = file->errorString();
        return false;
    }
    return true;
}

// The device's position at this moment becomes position 0 of the stream, so the caller must place
// the device before creating the stream. The device is not owned.
QIODeviceOutStream::QIODeviceOutStream(QIODevice *device)
    : m_device(device)
    , m_start(device ? device->pos() : 0)
{
}

QIODeviceOutStream::~QIODeviceOutStream() = default;

Abi::HRESULT QIODeviceOutStream::QueryInterface(const Abi::GUID &iid, void **out)
{
    return queryOutStream(this, iid, out);
}

Abi::UInt32 QIODeviceOutStream::AddRef()
{
    return m_refCount.add();
}

Abi::UInt32 QIODeviceOutStream::Release()
{
    const Abi::UInt32 count = m_refCount.release();
    if (count == 0) {
        delete this;
    }
    return count;
}

QString QIODeviceOutStream::errorString() const
{
    return m_errorString;
}

Abi::HRESULT QIODeviceOutStream::fail(const QString &text)
{
    m_errorString = text;
    return Abi::E_FAIL;
}

Abi::HRESULT QIODeviceOutStream::Write(const void *data, Abi::UInt32 size, Abi::UInt32 *processed)
{
    return Abi::guarded([&] {
        if (processed) {
            *processed = 0;
        }
        if (!m_device) {
            return fail(QCoreApplication::translate("QIODeviceSequentialOutStream", "No device set for output stream"));
        }
        const char *bytes = static_cast<const char *>(data);
        qint64 done = 0;
        while (done < qint64(size)) {
            const qint64 written = m_device->write(bytes + done, qint64(size) - done);
            // A write of 0 bytes counts as a failure too, since the loop would otherwise never
            // end. The bytes that did get through are still reported.
            if (written <= 0) {
                if (processed) {
                    *processed = Abi::UInt32(done);
                }
                return fail(m_device->errorString());
            }
            done += written;
        }
        if (processed) {
            *processed = size;
        }
        return Abi::S_OK;
    });
}

Abi::HRESULT QIODeviceOutStream::Seek(Abi::Int64 offset, Abi::UInt32 origin, Abi::UInt64 *position)
{
    return Abi::guarded([&] {
        if (!m_device) {
            return fail(QCoreApplication::translate("QIODeviceSequentialOutStream", "No device set for output stream"));
        }
        // Positions are relative to m_start. If the archive starts at 1000 and the device holds
        // 1500 bytes, a seek to the end has base 500, moves the device to 1500 and reports 500.
        qint64 base = 0;
        switch (origin) {
        case 0:
            break;
        case 1:
            base = m_device->pos() - m_start;
            break;
        case 2:
            base = m_device->size() - m_start;
            break;
        default:
            return Abi::STG_E_INVALIDFUNCTION;
        }
        qint64 target = 0;
        if (!seekTarget(base, offset, m_start, &target)) {
            return Abi::E_NEGATIVE_SEEK;
        }
        if (!m_device->seek(m_start + target)) {
            return fail(m_device->errorString());
        }
        if (position) {
            *position = Abi::UInt64(target);
        }
        return Abi::S_OK;
    });
}

Abi::HRESULT QIODeviceOutStream::SetSize(Abi::UInt64 size)
{
    return Abi::guarded([&] {
        auto *file = qobject_cast<QFileDevice *>(m_device.data());
        // Only files can be resized; for other devices the plug-in is told that the call is not
        // supported.
        if (!file) {
            return Abi::E_NOTIMPL;
        }
        // The limit is tested first, so the cast and the sum in the second half cannot overflow. A
        // size of 500 with a start of 1000 makes the file 1500 bytes long.
        if (size > Abi::UInt64(std::numeric_limits<qint64>::max() - m_start) || !file->resize(m_start + qint64(size))) {
            return fail(file->errorString());
        }
        return Abi::S_OK;
    });
}

// Takes over fd, which the destructor closes; the caller must not close it as well. start is the
// file offset that becomes position 0, and fileName serves the error texts only.
FileOutStream::FileOutStream(int fd, qint64 start, const QString &fileName)
    : m_fd(fd)
    , m_start(start)
    , m_fileName(fileName)
{
}

FileOutStream::~FileOutStream()
{
    if (m_fd >= 0) {
        ::close(m_fd);
    }
}

Abi::HRESULT FileOutStream::QueryInterface(const Abi::GUID &iid, void **out)
{
    return queryOutStream(this, iid, out);
}

Abi::UInt32 FileOutStream::AddRef()
{
    return m_refCount.add();
}

Abi::UInt32 FileOutStream::Release()
{
    const Abi::UInt32 count = m_refCount.release();
    if (count == 0) {
        delete this;
    }
    return count;
}

QString FileOutStream::errorString() const
{
    return m_errorString;
}

Abi::HRESULT FileOutStream::fail(int error)
{
    // The error number comes in as a parameter, so calls made while the text is built cannot
    // change it.
    m_errorString = QCoreApplication::translate("Lib7z", "Could not write archive %1: %2")
                        .arg(m_fileName, Vantle::osErrorText(error));
    return Abi::E_FAIL;
}

Abi::HRESULT FileOutStream::Write(const void *data, Abi::UInt32 size, Abi::UInt32 *processed)
{
    if (processed) {
        *processed = 0;
    }
    const char *bytes = static_cast<const char *>(data);
    Abi::UInt32 done = 0;
    while (done < size) {
        // pwrite() gets its offset explicitly, so only m_position decides where data goes, and the
        // descriptor's own offset is neither used nor moved.
        const ssize_t written = ::pwrite(m_fd, bytes + done, size - done, m_start + m_position);
        if (written < 0) {
            // A signal interrupted the call before anything was written; the same piece is tried
            // again.
            if (errno == EINTR) {
                continue;
            }
            return fail(errno);
        }
        if (written == 0) {
            // No progress and no errno to go by, so the stream reports a full disk instead of
            // looping forever.
            return fail(ENOSPC);
        }
        done += Abi::UInt32(written);
        // Advanced piece by piece, so that after a failure the position and processed agree on
        // what was written.
        m_position += written;
        if (processed) {
            *processed = done;
        }
    }
    m_end = std::max(m_end, m_position);
    return Abi::S_OK;
}

Abi::HRESULT FileOutStream::Seek(Abi::Int64 offset, Abi::UInt32 origin, Abi::UInt64 *position)
{
    qint64 base = 0;
    switch (origin) {
    case 0:
        break;
    case 1:
        base = m_position;
        break;
    case 2: {
        struct stat status;
        if (::fstat(m_fd, &status) != 0) {
            return fail(errno);
        }
        // A file that ends before the archive's start has an end of 0: with 800 bytes and a start
        // of 1000 the difference would be -200.
        base = std::max<qint64>(0, qint64(status.st_size) - m_start);
        break;
    }
    default:
        return Abi::STG_E_INVALIDFUNCTION;
    }
    // Writes straight into m_position. That is sound because base is a copy and a refused target
    // leaves the position as it was. No system call is needed, as Write() passes the offset
    // itself.
    if (!seekTarget(base, offset, m_start, &m_position)) {
        return Abi::E_NEGATIVE_SEEK;
    }
    if (position) {
        *position = Abi::UInt64(m_position);
    }
    return Abi::S_OK;
}

Abi::HRESULT FileOutStream::SetSize(Abi::UInt64 size)
{
    // Compared as unsigned values before the cast, which could otherwise turn a huge size into a
    // negative one.
    if (size > Abi::UInt64(std::numeric_limits<qint64>::max() - m_start)) {
        return fail(EFBIG);
    }
    if (::ftruncate(m_fd, m_start + qint64(size)) != 0) {
        return fail(errno);
    }
    // The one place where m_end can go down; Write() only raises it. m_position stays where it is,
    // even if it now lies past the new end.
    m_end = qint64(size);
    return Abi::S_OK;
}

} // namespace Lib7z
