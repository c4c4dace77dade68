// Time: the platform's calendar record and 64-bit file time, the clocks, and
// a test seam that sets the clock.
#pragma once

#include "platform/Types.h"

#ifndef _WIN32  // Windows: the real headers' declarations (Types.h).
// 16 bytes: eight unsigned 16-bit fields, least significant byte first.
struct SYSTEMTIME {
    WORD wYear;
    WORD wMonth;      // 1-12
    WORD wDayOfWeek;  // 0 = Sunday
    WORD wDay;        // 1-31
    WORD wHour;
    WORD wMinute;
    WORD wSecond;
    WORD wMilliseconds;
};
static_assert(sizeof(SYSTEMTIME) == 16);

// 100-nanosecond units since 1601-01-01 00:00, low half first.
struct FILETIME {
    DWORD dwLowDateTime;
    DWORD dwHighDateTime;
};
static_assert(sizeof(FILETIME) == 8);

// The current time in UTC and in the local time zone (TZ rules, daylight
// saving included). Both fill the day of the week.
extern "C" void GetSystemTime(SYSTEMTIME* time);
extern "C" void GetLocalTime(SYSTEMTIME* time);

// Converts without any time-zone change. Accepts year 1601-30827, month 1-12,
// day 1 to the month's real length (Gregorian leap years), hour 0-23, minute
// 0-59, second 0-59, milliseconds 0-999; the day of the week is ignored.
// Anything else: FALSE, ERROR_INVALID_PARAMETER, *fileTime untouched.
extern "C" BOOL SystemTimeToFileTime(const SYSTEMTIME* systemTime, FILETIME* fileTime);

// The reverse; fills the true day of the week. FALSE with
// ERROR_INVALID_PARAMETER when the value has the top bit set.
extern "C" BOOL FileTimeToSystemTime(const FILETIME* fileTime, SYSTEMTIME* systemTime);

// -1, 0 or 1, comparing the two as unsigned 64-bit numbers.
extern "C" LONG CompareFileTime(const FILETIME* a, const FILETIME* b);
#endif  // _WIN32

namespace detail {

// Test seam: while set, both clocks report this instant (UTC, as a file time)
// instead of the real one; the local clock still applies the time zone.
// Pass NULL to return to the real clock. On Windows it acts on the test
// executable's own calls only (platform/windows/ClockTesting.cpp).
void SetClockForTesting(const FILETIME* utcNow);

}  // namespace detail
