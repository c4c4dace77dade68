/*
 * Turns typed date text into a UTC SYSTEMTIME, prints such a time back, and moves one by an
 * offset. Parsing runs in a fixed order: the shape of the text, then the calendar check, then the
 * local conversion if there is no Z, then a round trip through FILETIME. Results are built in
 * local variables and handed over only at the end, so a failed parse leaves the caller's time
 * untouched.
 */
#include "admin/TimeText.h"

#include <time.h>

#include <charconv>
#include <cstdio>

namespace {

// 100-nanosecond ticks of FILETIME in a millisecond.
constexpr long long kTicksPerMillisecond = 10000;

// The field of `digits` digits at `offset`: all of it decimal digits (no
// sign: from_chars takes none for an unsigned number).
bool ReadField(std::string_view text, size_t offset, size_t digits, WORD* value) {
    const char* begin = text.data() + offset;
    const char* end = begin + digits;
    unsigned number = 0;
    // from_chars stops quietly at the first non-digit, so "1a" yields 1 without an error;
    // comparing stop with end is what rejects it.
    const auto [stop, error] = std::from_chars(begin, end, number);
    if (error != std::errc() || stop != end) return false;
    *value = static_cast<WORD>(number);
    return true;
}

// The fields of "YYYY-MM-DD HH:MM[:SS[.mmm]]" (no zone), or false.
bool ReadFields(std::string_view text, SYSTEMTIME* time) {
    // Fixed positions: 0123-56-89 12:45:78.012
    if (text.size() != 16 && text.size() != 19 && text.size() != 23) return false;
    // The length test above makes these fixed indexes valid; only the lengths 19 and 23 reach the
    // later separators.
    if (text[4] != '-' || text[7] != '-' || text[10] != ' ' || text[13] != ':') return false;
    // Starts at zero, so seconds and milliseconds that the text omits count as 0.
    SYSTEMTIME fields{};
    if (!ReadField(text, 0, 4, &fields.wYear) || !ReadField(text, 5, 2, &fields.wMonth) ||
        !ReadField(text, 8, 2, &fields.wDay) || !ReadField(text, 11, 2, &fields.wHour) ||
        !ReadField(text, 14, 2, &fields.wMinute)) {
        return false;
    }
    if (text.size() >= 19 && (text[16] != ':' || !ReadField(text, 17, 2, &fields.wSecond))) {
        return false;
    }
    if (text.size() == 23 && (text[19] != '.' || !ReadField(text, 20, 3, &fields.wMilliseconds))) {
        return false;
    }
    *time = fields;
    return true;
}

// The local and the UTC calendar time of `instant`. (The C library of
// Windows has the _s forms, which keep each thread's result apart too.)
bool BreakDown(time_t instant, struct tm* local, struct tm* universal) {
#ifdef _WIN32
    return ::localtime_s(local, &instant) == 0 && ::gmtime_s(universal, &instant) == 0;
#else
    return ::localtime_r(&instant, local) != nullptr && ::gmtime_r(&instant, universal) != nullptr;
#endif
}

// `local`, a valid time of the calendar in the local time zone, as UTC.
bool LocalToUtc(const std::string& quoted, SYSTEMTIME* local, std::string* why) {
    struct tm wanted {};
    wanted.tm_year = local->wYear - 1900;
    wanted.tm_mon = local->wMonth - 1;
    wanted.tm_mday = local->wDay;
    wanted.tm_hour = local->wHour;
    wanted.tm_min = local->wMinute;
    wanted.tm_sec = local->wSecond;
    // A negative value makes mktime work out whether daylight saving applies on that date. Zero
    // would assert standard time and shift summer times by the saving.
    wanted.tm_isdst = -1;
    const time_t instant = ::mktime(&wanted);
    struct tm back {};
    struct tm universal {};
    if (instant == static_cast<time_t>(-1) || !BreakDown(instant, &back, &universal)) {
        *why = quoted + " cannot be converted to UTC";
        return false;
    }
    // mktime moves a time the clock skips to one that exists.
    if (back.tm_hour != local->wHour || back.tm_min != local->wMinute ||
        back.tm_mday != local->wDay) {
        *why = quoted + " does not exist in the local time zone (the clock skips it)";
        return false;
    }
    // All the date fields are copied because the conversion can cross midnight, even a year:
    // 2024-01-01 00:30 at UTC+1 becomes 2023-12-31 23:30. wMilliseconds stays as parsed, since
    // time_t here carries whole seconds.
    local->wYear = static_cast<WORD>(universal.tm_year + 1900);
    local->wMonth = static_cast<WORD>(universal.tm_mon + 1);
    local->wDay = static_cast<WORD>(universal.tm_mday);
    local->wHour = static_cast<WORD>(universal.tm_hour);
    local->wMinute = static_cast<WORD>(universal.tm_min);
    local->wSecond = static_cast<WORD>(universal.tm_sec);
    return true;
}

}  // namespace

std::string FormatTimeText(const SYSTEMTIME& utc) {
    char text[48];
    std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u.%03uZ", unsigned{utc.wYear},
                  unsigned{utc.wMonth}, unsigned{utc.wDay}, unsigned{utc.wHour},
                  unsigned{utc.wMinute}, unsigned{utc.wSecond}, unsigned{utc.wMilliseconds});
    return text;
}

bool ParseTimeText(std::string_view text, ZonelessTime zoneless, SYSTEMTIME* utc,
                   std::string* why) {
    std::string ignored;
    if (why == nullptr) why = &ignored;
    // The general message is set in advance, so the early returns below need not set it; later
    // failures overwrite it and success clears it.
    const std::string quoted = "\"" + std::string(text) + "\"";
    *why = zoneless == ZonelessTime::kLocal
               ? quoted +
                     " is not a time: give YYYY-MM-DD HH:MM[:SS] (local) or the same with "
                     "a trailing Z (UTC)"
               : quoted + " is not a time: give YYYY-MM-DD HH:MM[:SS]Z (UTC)";
    std::string_view rest = text;
    const bool isUtc = !rest.empty() && rest.back() == 'Z';
    if (isUtc) rest.remove_suffix(1);
    if (!isUtc && zoneless == ZonelessTime::kRefused) return false;
    SYSTEMTIME time{};
    if (!ReadFields(rest, &time)) return false;
    FILETIME checked;
    // Must come before the local conversion: mktime would silently turn February 30 into a day in
    // March instead of refusing it.
    if (!SystemTimeToFileTime(&time, &checked)) {
        *why = quoted + " is no date and time of the calendar";
        return false;
    }
    if (!isUtc && !LocalToUtc(quoted, &time, why)) return false;
    // Fills the day of the week.
    if (!SystemTimeToFileTime(&time, &checked) || !FileTimeToSystemTime(&checked, &time)) {
        *why = quoted + " is out of range";
        return false;
    }
    *utc = time;
    why->clear();
    return true;
}

SYSTEMTIME ShiftTime(const SYSTEMTIME& time, std::chrono::milliseconds offset) {
    FILETIME file;
    if (!SystemTimeToFileTime(&time, &file)) return time;
    // FILETIME is joined into one 64-bit count so that the offset carries across its halves. An
    // offset of 1500 ms adds 15,000,000 ticks; a negative one subtracts.
    const long long ticks =
        static_cast<long long>((static_cast<ULONGLONG>(file.dwHighDateTime) << 32) |
                               file.dwLowDateTime) +
        static_cast<long long>(offset.count()) * kTicksPerMillisecond;
    // Tick 0 is the start of 1601, so an earlier result has no FILETIME. As with the other
    // conversion failures here, the caller gets the original time back, with no sign that it was
    // not shifted.
    if (ticks < 0) return time;
    file.dwLowDateTime = static_cast<DWORD>(static_cast<ULONGLONG>(ticks));
    file.dwHighDateTime = static_cast<DWORD>(static_cast<ULONGLONG>(ticks) >> 32);
    SYSTEMTIME shifted = time;
    return FileTimeToSystemTime(&file, &shifted) ? shifted : time;
}
