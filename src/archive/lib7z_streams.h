#pragma once

#include "archive/sevenzip_com.h"

#include <QIODevice>
#include <QPointer>

namespace Lib7z {

// Lets the plug-in read a Qt device. Reference counted like the plug-in's objects: the count starts at
// 0, the creator adds the first reference, the object deletes itself at 0. Does not take ownership of
// the device; it holds a guarded pointer, so a destroyed device reads as a failure.
// The plug-in may call Read and Seek from its worker threads, one call at a time.
class QIODeviceInStream : public Abi::IInStream
{
public:
    explicit QIODeviceInStream(QIODevice *device);
    virtual ~QIODeviceInStream();

    Abi::HRESULT QueryInterface(const Abi::GUID &iid, void **out) override;
    Abi::UInt32 AddRef() override;
    Abi::UInt32 Release() override;

    Abi::HRESULT Read(void *data, Abi::UInt32 size, Abi::UInt32 *processed) override;
    // Origin 0 start, 1 current, 2 end; other origins give STG_E_INVALIDFUNCTION. Positions past the end
    // are allowed (reads there give 0 bytes); before the start give the negative-seek error.
    Abi::HRESULT Seek(Abi::Int64 offset, Abi::UInt32 origin, Abi::UInt64 *position) override;

private:
    Abi::RefCount m_refCount;
    QPointer<QIODevice> m_device;
    qint64 m_pastEnd = -1; // the position when it lies past the device's end
};

// Lets the plug-in write to a Qt device. Same reference counting as QIODeviceInStream. Failures are
// result codes; their text is kept in errorString(), which callers test right after construction too.
class QIODeviceSequentialOutStream : public Abi::ISequentialOutStream
{
public:
    enum Behavior {
        KeepDevice = 0,          // the stream never closes or deletes the device
        CloseAndDeleteDevice = 1 // takes ownership: closes and deletes the device when destroyed
    };

    // Opens the device write-only when it is not open yet.
    QIODeviceSequentialOutStream(QIODevice *device, Behavior behavior);
    virtual ~QIODeviceSequentialOutStream();

    Abi::HRESULT QueryInterface(const Abi::GUID &iid, void **out) override;
    Abi::UInt32 AddRef() override;
    Abi::UInt32 Release() override;

    Abi::HRESULT Write(const void *data, Abi::UInt32 size, Abi::UInt32 *processed) override;

    QString errorString() const { return m_errorString; }
    QIODevice *device() const { return m_device.data(); }
    // Closes an owned device before the plug-in lets go of the stream, so that times and permissions set
    // afterwards stay. False (with errorString() set) when its buffered data could not be written.
    bool closeDevice();

private:
    Abi::RefCount m_refCount;
    Behavior m_behavior;
    QString m_errorString;
    QPointer<QIODevice> m_device;
};

// Lets the plug-in write a seekable Qt device (the 7z writer seeks back to rewrite its start header). Same
// reference counting as QIODeviceInStream. Does not take ownership of the device, which must be open for
// writing; the archive starts at the device's current position. Failures are result codes with their
// text in errorString(). One call at a time, from any thread.
class QIODeviceOutStream : public Abi::IOutStream
{
public:
    explicit QIODeviceOutStream(QIODevice *device);
    virtual ~QIODeviceOutStream();

    Abi::HRESULT QueryInterface(const Abi::GUID &iid, void **out) override;
    Abi::UInt32 AddRef() override;
    Abi::UInt32 Release() override;

    // Writes everything or fails.
    Abi::HRESULT Write(const void *data, Abi::UInt32 size, Abi::UInt32 *processed) override;
    // Positions are relative to where the stream started; past the end is allowed (a write there extends
    // the device), before the start gives the negative-seek error.
    Abi::HRESULT Seek(Abi::Int64 offset, Abi::UInt32 origin, Abi::UInt64 *position) override;
    // Only files can change their size; other devices answer E_NOTIMPL.
    Abi::HRESULT SetSize(Abi::UInt64 size) override;

    QString errorString() const;

private:
    Abi::HRESULT fail(const QString &text);

    Abi::RefCount m_refCount;
    QPointer<QIODevice> m_device;
    qint64 m_start = 0;
    QString m_errorString;
};

// Lets the plug-in write straight into a regular file through its descriptor, with positioned writes
// that neither use nor move the descriptor's own offset. Same reference counting as QIODeviceInStream.
// Takes ownership of fd (a duplicate the caller made); the archive starts at offset start. Failures are
// result codes with their text in errorString(). One call at a time, from any thread.
class FileOutStream : public Abi::IOutStream
{
public:
    FileOutStream(int fd, qint64 start, const QString &fileName);
    virtual ~FileOutStream();

    Abi::HRESULT QueryInterface(const Abi::GUID &iid, void **out) override;
    Abi::UInt32 AddRef() override;
    Abi::UInt32 Release() override;

    // Writes everything or fails.
    Abi::HRESULT Write(const void *data, Abi::UInt32 size, Abi::UInt32 *processed) override;
    // Positions are relative to start, as in QIODeviceOutStream.
    Abi::HRESULT Seek(Abi::Int64 offset, Abi::UInt32 origin, Abi::UInt64 *position) override;
    Abi::HRESULT SetSize(Abi::UInt64 size) override;

    // The furthest position written or set, relative to start.
    qint64 end() const { return m_end; }
    QString errorString() const;

private:
    Abi::HRESULT fail(int error);

    Abi::RefCount m_refCount;
    int m_fd;
    qint64 m_start;
    qint64 m_position = 0;
    qint64 m_end = 0;
    QString m_fileName;
    QString m_errorString;
};

} // namespace Lib7z
