#include "data/fileio.h"

#include "foundation/errors.h"
#include "platform/oserror.h"

#include <QCoreApplication>
#include <QFileDevice>
#include <QtEndian>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

namespace Vantle {

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("Vantle", text);
}

constexpr qint64 CopyBufferSize = 4096;

// Sizes come from the file itself; refuse one that cannot be there before
// allocating it, so a corrupt or hostile file cannot make us allocate gigabytes.
void ensureAvailable(QFileDevice *device, qint64 size)
{
    const qint64 left = device->size() - device->pos();
    if (size > left) {
        throw Error(tr("Cannot read %1 bytes at offset %2 of %3: only %4 bytes are left.")
                        .arg(size)
                        .arg(device->pos())
                        .arg(device->fileName())
                        .arg(std::max<qint64>(left, 0)));
    }
}

QByteArray readChecked(QFileDevice *device, qint64 size)
{
    if (size <= 0) {
        return QByteArray();
    }
    if (size > std::numeric_limits<int>::max()) {
        throw Error(tr("Cannot read %1 bytes from %2 at once.").arg(size).arg(device->fileName()));
    }
    ensureAvailable(device, size);
    QByteArray data(int(size), '\0');
    blockingRead(device, data.data(), size);
    return data;
}

} // namespace

void openForRead(QFileDevice *device)
{
    if (!device->open(QIODevice::ReadOnly)) {
        throw Error(tr("Cannot open file %1 for reading: %2").arg(device->fileName(), device->errorString()));
    }
}

void openForWrite(QFileDevice *device)
{
    if (!device->open(QIODevice::WriteOnly)) {
        throw Error(tr("Cannot open file %1 for writing: %2").arg(device->fileName(), device->errorString()));
    }
}

void openForAppend(QFileDevice *device)
{
    if (!device->open(QIODevice::WriteOnly | QIODevice::Append)) {
        throw Error(tr("Cannot open file %1 for writing: %2").arg(device->fileName(), device->errorString()));
    }
}

qint64 blockingRead(QFileDevice *device, char *buffer, qint64 size)
{
    if (device->atEnd()) {
        return 0;
    }
    if (size <= 0) {
        return size;
    }
    qint64 done = 0;
    while (done < size) {
        const qint64 got = device->read(buffer + done, size - done);
        // Nothing delivered means the device ended part-way: waiting would never end.
        if (got <= 0) {
            throw Error(tr("Read failed after %1 bytes: %2").arg(done).arg(device->errorString()));
        }
        done += got;
    }
    return size;
}

QString writeFailureReason(const QFileDevice *device, int savedErrno)
{
    // Qt's engine records no text for a write that the system cut short: the
    // device then says only "Unknown error".
    const QString own = device->errorString();
    if (savedErrno != 0 && (own.isEmpty() || own == QLatin1String("Unknown error"))) {
        return osErrorText(savedErrno);
    }
    return own;
}

QString writeFailureText(const QFileDevice *device, qint64 done, int savedErrno)
{
    const QString reason = writeFailureReason(device, savedErrno);
    // A full disk is met by whichever file comes next: the user needs its name.
    if (!device->fileName().isEmpty()) {
        return tr("Write failed after %1 bytes to %2: %3").arg(done).arg(device->fileName(), reason);
    }
    return tr("Write failed after %1 bytes: %2").arg(done).arg(reason);
}

qint64 blockingWrite(QFileDevice *device, const char *data, qint64 size)
{
    if (size <= 0) {
        return size;
    }
    qint64 done = 0;
    while (done < size) {
        errno = 0;
        const qint64 put = device->write(data + done, size - done);
        if (put <= 0) {
            const int reason = errno;
            throw Error(writeFailureText(device, done, reason));
        }
        done += put;
    }
    return size;
}

qint64 blockingWrite(QFileDevice *device, const QByteArray &data)
{
    return blockingWrite(device, data.constData(), data.size());
}

qint64 blockingCopy(QFileDevice *in, QFileDevice *out, qint64 size)
{
    char buffer[CopyBufferSize] = {};
    qint64 chunk = std::min(size, CopyBufferSize);
    while (chunk > 0) {
        try {
            // blockingRead answers 0 at the source's end; writing the stale buffer
            // then would put bytes into the target that were never read.
            if (blockingRead(in, buffer, chunk) != chunk) {
                throw Error(tr("Unexpected end of %1 with %2 bytes left to copy.").arg(in->fileName()).arg(size));
            }
            blockingWrite(out, buffer, chunk);
        } catch (const Error &error) {
            throw Error(tr("Copy failed. Error: %1").arg(error.message()));
        }
        size -= chunk;
        chunk = std::min(size, CopyBufferSize);
    }
    return size;
}

qint64 appendData(QFileDevice *out, QFileDevice *in, qint64 size)
{
    return blockingCopy(in, out, size);
}

qint64 retrieveInt64(QFileDevice *device)
{
    uchar bytes[sizeof(qint64)] = {};
    blockingRead(device, reinterpret_cast<char *>(bytes), sizeof(bytes));
    return qFromLittleEndian<qint64>(bytes);
}

void appendInt64(QFileDevice *device, qint64 value)
{
    uchar bytes[sizeof(qint64)];
    qToLittleEndian<qint64>(value, bytes);
    blockingWrite(device, reinterpret_cast<const char *>(bytes), sizeof(bytes));
}

Range<qint64> retrieveInt64Range(QFileDevice *device)
{
    const qint64 start = retrieveInt64(device);
    const qint64 length = retrieveInt64(device);
    return Range<qint64>::fromStartAndLength(start, length);
}

void appendInt64Range(QFileDevice *device, const Range<qint64> &range)
{
    appendInt64(device, range.start());
    appendInt64(device, range.length());
}

QByteArray retrieveByteArray(QFileDevice *device)
{
    // A QByteArray holds at most 2^31 - 1 bytes: the count is taken by its low
    // 32 bits, and a negative one gives an empty array.
    const qint32 count = qint32(quint32(quint64(retrieveInt64(device)) & 0xffffffffu));
    return readChecked(device, count);
}

void appendByteArray(QFileDevice *device, const QByteArray &data)
{
    appendInt64(device, data.size());
    blockingWrite(device, data);
}

QString retrieveString(QFileDevice *device)
{
    const QByteArray data = retrieveByteArray(device);
    const int nul = data.indexOf('\0');
    return QString::fromUtf8(data.constData(), nul < 0 ? data.size() : nul);
}

void appendString(QFileDevice *device, const QString &string)
{
    appendByteArray(device, string.toUtf8());
}

QByteArray retrieveData(QFileDevice *device, qint64 size)
{
    return readChecked(device, size);
}

} // namespace Vantle
