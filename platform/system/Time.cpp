/*
 * Converts between calendar dates and 64-bit file times, which count 100 ns ticks from 1601-01-01,
 * and reads the current time as a calendar date. Dates pass through a day number: DaysFromCivil
 * and CivilFromDays are inverses, and the time of day is split off by division with the tick
 * constants. GetSystemTime and GetLocalTime both start from NowTicks, which prefers the instant
 * stored by SetClockForTesting over the system clock, so one call fixes both.
 */
#include "platform/Time.h"

#include <time.h>

#include <mutex>
#include <optional>

namespace {

constexpr ULONGLONG kTicksPerMillisecond = 10'000;
constexpr ULONGLONG kTicksPerSecond = 10'000'000;
constexpr ULONGLONG kTicksPerDay = 86'400 * kTicksPerSecond;
// 1970-01-01 as a file time.
constexpr ULONGLONG kUnixEpochTicks = 116'444'736'000'000'000;
std::mutex g_clockMutex;
std::optional<ULONGLONG> g_testClock;  // guarded by g_clockMutex

constexpr bool IsLeapYear(LONGLONG year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

constexpr int kDaysInMonth[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

// month must be 1 to 12, because it indexes the table.
constexpr int DaysInMonth(LONGLONG year, int month) {
    return month == 2 && IsLeapYear(year) ? 29 : kDaysInMonth[month - 1];
}

// Days since 0000-03-01 of the proleptic Gregorian calendar (years >= 0).
constexpr LONGLONG DaysFromCivil(LONGLONG year, int month, int day) {
    // Counting years from 1 March puts the leap day last, so it shifts no other month: 1601-01-01
    // becomes month 10 of year 1600.
    year -= month <= 2 ? 1 : 0;
    const LONGLONG era = year / 400;
    const LONGLONG yearOfEra = year - era * 400;
    // March to July, and again August to December, make 153 days per five months. For 1 January
    // the shifted month is 10, giving (1530 + 2) / 5 = 306 days since 1 March.
    const LONGLONG dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const LONGLONG dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146'097 + dayOfEra;
}

constexpr LONGLONG kDaysTo1601 = DaysFromCivil(1601, 1, 1);

// The inverse of DaysFromCivil.
void CivilFromDays(LONGLONG days, LONGLONG* year, int* month, int* day) {
    const LONGLONG era = days / 146'097;
    const LONGLONG dayOfEra = days - era * 146'097;
    // Leap days are taken out before dividing by 365. The last term matters on the final day of an
    // era: 146096 - 100 + 4 - 1 = 145999 gives year 399, where 146000 would give 400.
    const LONGLONG yearOfEra =
        (dayOfEra - dayOfEra / 1460 + dayOfEra / 36'524 - dayOfEra / 146'096) / 365;
    const LONGLONG dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const LONGLONG shiftedMonth = (5 * dayOfYear + 2) / 153;
    *day = static_cast<int>(dayOfYear - (153 * shiftedMonth + 2) / 5 + 1);
    *month = static_cast<int>(shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9);
    *year = yearOfEra + era * 400 + (*month <= 2 ? 1 : 0);
}

// The high half is widened before the shift, as shifting a 32-bit value by 32 is undefined.
ULONGLONG ToTicks(const FILETIME& time) {
    return (static_cast<ULONGLONG>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

FILETIME FromTicks(ULONGLONG ticks) {
    return FILETIME{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
}

// Ticks below a whole millisecond are dropped. The year has to fit a WORD; the top-bit check in
// FileTimeToSystemTime keeps it at 30828 or less there.
SYSTEMTIME TicksToSystemTime(ULONGLONG ticks) {
    const ULONGLONG days = ticks / kTicksPerDay;
    ULONGLONG rest = ticks % kTicksPerDay;
    LONGLONG year = 0;
    int month = 0;
    int day = 0;
    CivilFromDays(static_cast<LONGLONG>(days) + kDaysTo1601, &year, &month, &day);
    SYSTEMTIME result{};
    result.wYear = static_cast<WORD>(year);
    result.wMonth = static_cast<WORD>(month);
    // 1601-01-01 was a Monday.
    result.wDayOfWeek = static_cast<WORD>((days + 1) % 7);
    result.wDay = static_cast<WORD>(day);
    result.wHour = static_cast<WORD>(rest / (3600 * kTicksPerSecond));
    rest %= 3600 * kTicksPerSecond;
    result.wMinute = static_cast<WORD>(rest / (60 * kTicksPerSecond));
    rest %= 60 * kTicksPerSecond;
    result.wSecond = static_cast<WORD>(rest / kTicksPerSecond);
    rest %= kTicksPerSecond;
    result.wMilliseconds = static_cast<WORD>(rest / kTicksPerMillisecond);
    return result;
}

// The current UTC instant as a file time: the test clock when set.
ULONGLONG NowTicks() {
    {
        // The lock covers only the look at the test clock and is released before the system clock
        // is read.
        std::lock_guard<std::mutex> lock(g_clockMutex);
        if (g_testClock) return *g_testClock;
    }
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return kUnixEpochTicks + static_cast<ULONGLONG>(now.tv_sec) * kTicksPerSecond +
           static_cast<ULONGLONG>(now.tv_nsec) / 100;
}

}  // namespace

extern "C" void GetSystemTime(SYSTEMTIME* time) {
    if (time == nullptr) return;
    *time = TicksToSystemTime(NowTicks());
}

extern "C" void GetLocalTime(SYSTEMTIME* time) {
    if (time == nullptr) return;
    // Read once, so that the zone offset and the result belong to the same instant.
    const ULONGLONG utc = NowTicks();
    // The zone's offset at this instant, daylight saving included, from TZ
    // or the system's zone file.
    const auto seconds =
        static_cast<time_t>((static_cast<LONGLONG>(utc) - static_cast<LONGLONG>(kUnixEpochTicks)) /
                            static_cast<LONGLONG>(kTicksPerSecond));
    // POSIX does not require localtime_r to reread TZ, so a zone changed since the last call is
    // picked up here.
    tzset();
    tm local{};
    // Stays 0 when localtime_r fails, and the result is then UTC.
    LONGLONG offset = 0;
    if (localtime_r(&seconds, &local) != nullptr) offset = local.tm_gmtoff;
    // Signed arithmetic, because zones west of Greenwich have a negative offset; a result before
    // 1601 is clamped to 0 below.
    const LONGLONG shifted =
        static_cast<LONGLONG>(utc) + offset * static_cast<LONGLONG>(kTicksPerSecond);
    *time = TicksToSystemTime(shifted < 0 ? 0 : static_cast<ULONGLONG>(shifted));
}

extern "C" BOOL SystemTimeToFileTime(const SYSTEMTIME* systemTime, FILETIME* fileTime) {
    if (systemTime == nullptr || fileTime == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const SYSTEMTIME& t = *systemTime;
    // The month is tested before DaysInMonth uses it as an index. The weekday is not looked at.
    // The year limit keeps every accepted date below 2^63 ticks, so FileTimeToSystemTime takes it
    // back.
    const bool valid = t.wYear >= 1601 && t.wYear <= 30827 && t.wMonth >= 1 && t.wMonth <= 12 &&
                       t.wDay >= 1 && t.wDay <= DaysInMonth(t.wYear, t.wMonth) && t.wHour <= 23 &&
                       t.wMinute <= 59 && t.wSecond <= 59 && t.wMilliseconds <= 999;
    if (!valid) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const auto days =
        static_cast<ULONGLONG>(DaysFromCivil(t.wYear, t.wMonth, t.wDay) - kDaysTo1601);
    const ULONGLONG ticks = days * kTicksPerDay +
                            (t.wHour * 3600ULL + t.wMinute * 60ULL + t.wSecond) * kTicksPerSecond +
                            t.wMilliseconds * kTicksPerMillisecond;
    *fileTime = FromTicks(ticks);
    return TRUE;
}

extern "C" BOOL FileTimeToSystemTime(const FILETIME* fileTime, SYSTEMTIME* systemTime) {
    // Times with the top bit set, 2^63 ticks and up, are refused.
    if (fileTime == nullptr || systemTime == nullptr || (fileTime->dwHighDateTime >> 31) != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *systemTime = TicksToSystemTime(ToTicks(*fileTime));
    return TRUE;
}

// Compares all 64 bits as unsigned, so a time with the top bit set sorts after those without it.
// Neither pointer may be null.
extern "C" LONG CompareFileTime(const FILETIME* a, const FILETIME* b) {
    const ULONGLONG left = ToTicks(*a);
    const ULONGLONG right = ToTicks(*b);
    return left < right ? -1 : (left > right ? 1 : 0);
}

namespace detail {

// Stores the value of *utcNow, not the pointer; the clock then stands still at it until the next
// call. Null brings the system clock back.
void SetClockForTesting(const FILETIME* utcNow) {
    std::lock_guard<std::mutex> lock(g_clockMutex);
    if (utcNow == nullptr) {
        g_testClock.reset();
    } else {
        g_testClock = ToTicks(*utcNow);
    }
}

}  // namespace detail
