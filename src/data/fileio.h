#pragma once

#include "data/range.h"

#include <QByteArray>
#include <QString>

class QFileDevice;

// The one set of functions through which every binary file of the system is read
// and written: 64-bit little-endian integers, byte arrays and strings prefixed by
// their byte count, ranges stored as start and length, and raw data. They work at
// the device's current position, block until the whole request is done and throw
// Vantle::Error on failure. None takes ownership of a device.
namespace Vantle {

void openForRead(QFileDevice *device);
void openForWrite(QFileDevice *device);
void openForAppend(QFileDevice *device);

// Reads exactly size bytes; returns size, or 0 when the device was already at its end.
qint64 blockingRead(QFileDevice *device, char *buffer, qint64 size);
// The reason a write or flush of device that has just failed gives: the
// device's own, or, where the file engine kept none (a write cut short, as a
// full disk ends one), the system's error of that write, savedErrno (errno,
// read right after the call and cleared before it).
QString writeFailureReason(const QFileDevice *device, int savedErrno);
// The text of a write to device that failed after done bytes: it names the
// file, where the device has one, and the reason.
QString writeFailureText(const QFileDevice *device, qint64 done, int savedErrno);
qint64 blockingWrite(QFileDevice *device, const char *data, qint64 size);
qint64 blockingWrite(QFileDevice *device, const QByteArray &data);

// Copies size bytes from in to out through a 4096-byte buffer; returns the count
// not copied (0 after a full copy; a size of 0 or less is returned unchanged).
qint64 blockingCopy(QFileDevice *in, QFileDevice *out, qint64 size);
qint64 appendData(QFileDevice *out, QFileDevice *in, qint64 size);

qint64 retrieveInt64(QFileDevice *device);
void appendInt64(QFileDevice *device, qint64 value);

Range<qint64> retrieveInt64Range(QFileDevice *device);
void appendInt64Range(QFileDevice *device, const Range<qint64> &range);

// A count larger than the bytes left in the file throws before anything is allocated.
QByteArray retrieveByteArray(QFileDevice *device);
void appendByteArray(QFileDevice *device, const QByteArray &data);

QString retrieveString(QFileDevice *device);
void appendString(QFileDevice *device, const QString &string);

QByteArray retrieveData(QFileDevice *device, qint64 size);

} // namespace Vantle
