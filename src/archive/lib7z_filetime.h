#pragma once

#include "archive/sevenzip_abi.h"

#include <QDateTime>

// Windows-style time conversions for archive times. They live in Lib7z with ordinary linkage: the
// plug-in carries its own functions of these names, and global ones of ours would replace them inside
// it. Every conversion is in UTC, so the process time zone never shifts an archive time.
namespace Lib7z {

using DWORD = quint32;
using LARGE_INTEGER = qint64;
using BOOL = int;
constexpr BOOL kTrue = 1; // the Windows truth value

struct SYSTEMTIME
{
    quint16 wYear;
    quint16 wMonth;     // 1 to 12
    quint16 wDayOfWeek; // QDate::dayOfWeek(): Monday 1 to Sunday 7
    quint16 wDay;
    quint16 wHour;
    quint16 wMinute;
    quint16 wSecond;
    quint16 wMilliseconds;
};

// 100-ns ticks between 1601-01-01 and 1970-01-01, both UTC.
constexpr quint64 kFileTimeUnixEpoch = 116444736000000000ull;

quint64 fileTimeValue(const Abi::FILETIME &time);
Abi::FILETIME fileTimeFromValue(quint64 value);

void FileTimeToDateTime(const Abi::FILETIME *time, QDateTime *result);
void DateTimeToSystemTime(const QDateTime *time, SYSTEMTIME *result);
BOOL FileTimeToSystemTime(const Abi::FILETIME *time, SYSTEMTIME *result);
BOOL SystemTimeToFileTime(const SYSTEMTIME *time, Abi::FILETIME *result);
BOOL FileTimeToLocalFileTime(const Abi::FILETIME *in, Abi::FILETIME *out);
BOOL RtlTimeToSecondsSince1970(const LARGE_INTEGER *time, DWORD *seconds);
void RtlSecondsSince1970ToFileTime(DWORD seconds, Abi::FILETIME *time);
void GetSystemTime(SYSTEMTIME *result);

} // namespace Lib7z
