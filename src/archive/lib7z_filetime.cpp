/*
 * Converts archive times between 100 ns tick counts since 1601, calendar fields and seconds since
 * 1970. A QDateTime in UTC is the middle form: ticks are added to or measured from one shared
 * origin, and the calendar functions build on that step. It holds whole milliseconds, so finer
 * ticks are dropped on the way through.
 */
#include "archive/lib7z_filetime.h"

namespace Lib7z {

namespace {

QDateTime fileTimeOrigin()
{
    return QDateTime(QDate(1601, 1, 1), QTime(0, 0), Qt::UTC);
}

} // namespace

quint64 fileTimeValue(const Abi::FILETIME &time)
{
    // Widened before the shift, as moving a 32-bit value by 32 bits is undefined.
    return (quint64(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

Abi::FILETIME fileTimeFromValue(quint64 value)
{
    return Abi::FILETIME{quint32(value & 0xFFFFFFFFu), quint32(value >> 32)};
}

void FileTimeToDateTime(const Abi::FILETIME *time, QDateTime *result)
{
    *result = fileTimeOrigin().addMSecs(qint64(fileTimeValue(*time) / 10000));
}

void DateTimeToSystemTime(const QDateTime *time, SYSTEMTIME *result)
{
    // The fields are taken as the QDateTime shows them, so a UTC result needs a UTC argument.
    const QDate date = time->date();
    const QTime clock = time->time();
    result->wYear = quint16(date.year());
    result->wMonth = quint16(date.month());
    result->wDayOfWeek = quint16(date.dayOfWeek());
    result->wDay = quint16(date.day());
    result->wHour = quint16(clock.hour());
    result->wMinute = quint16(clock.minute());
    result->wSecond = quint16(clock.second());
    result->wMilliseconds = quint16(clock.msec());
}

BOOL FileTimeToSystemTime(const Abi::FILETIME *time, SYSTEMTIME *result)
{
    QDateTime dateTime;
    FileTimeToDateTime(time, &dateTime);
    DateTimeToSystemTime(&dateTime, result);
    return kTrue;
}

BOOL SystemTimeToFileTime(const SYSTEMTIME *time, Abi::FILETIME *result)
{
    const QDateTime dateTime(QDate(time->wYear, time->wMonth, time->wDay),
                             QTime(time->wHour, time->wMinute, time->wSecond, time->wMilliseconds), Qt::UTC);
    // A date such as month 13 gives zero ticks and a false result; wDayOfWeek is not consulted.
    if (!dateTime.isValid()) {
        *result = fileTimeFromValue(0);
        return 0;
    }
    *result = fileTimeFromValue(quint64(fileTimeOrigin().msecsTo(dateTime)) * 10000);
    return kTrue;
}

BOOL FileTimeToLocalFileTime(const Abi::FILETIME *in, Abi::FILETIME *out)
{
    *out = *in;
    return kTrue;
}

BOOL RtlTimeToSecondsSince1970(const LARGE_INTEGER *time, DWORD *seconds)
{
    const Abi::FILETIME fileTime = fileTimeFromValue(quint64(*time));
    QDateTime dateTime;
    FileTimeToDateTime(&fileTime, &dateTime);
    *seconds = DWORD(dateTime.toMSecsSinceEpoch() / 1000);
    return kTrue;
}

void RtlSecondsSince1970ToFileTime(DWORD seconds, Abi::FILETIME *time)
{
    // 0 seconds gives 11644473600000 ms, and times 10000 that is kFileTimeUnixEpoch. The seconds
    // are widened first because their product with 1000 can exceed 32 bits.
    const qint64 msecs = fileTimeOrigin().msecsTo(QDateTime::fromMSecsSinceEpoch(qint64(seconds) * 1000, Qt::UTC));
    *time = fileTimeFromValue(quint64(msecs) * 10000);
}

void GetSystemTime(SYSTEMTIME *result)
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    DateTimeToSystemTime(&now, result);
}

} // namespace Lib7z
