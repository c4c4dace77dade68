/*
 * Checks the date and file time conversions against fixed tables, and the two clock readers
 * against a clock set by the test. The conversion tests need no shared state. The ZoneTest cases
 * set the clock through SetClockForTesting and the zone through SetZone, then compare what
 * GetSystemTime and GetLocalTime return. Expected tick counts are written out as days, seconds and
 * milliseconds, so they do not depend on the code under test.
 */
#include "platform/Time.h"

#include <gtest/gtest.h>
#include <time.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/testing/ScopedTimeZone.h"

namespace {

ULONGLONG Ticks(const FILETIME& time) {
    return (static_cast<ULONGLONG>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

FILETIME FromTicks(ULONGLONG ticks) {
    return FILETIME{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
}

// Nothing is checked or normalised, so the tables can hold impossible dates. dayOfWeek is 0 unless
// given, which is not the true weekday of most dates; tests that compare whole structures have to
// supply it.
SYSTEMTIME Make(int year, int month, int day, int hour = 0, int minute = 0, int second = 0,
                int ms = 0, int dayOfWeek = 0) {
    SYSTEMTIME t{};
    t.wYear = static_cast<WORD>(year);
    t.wMonth = static_cast<WORD>(month);
    t.wDayOfWeek = static_cast<WORD>(dayOfWeek);
    t.wDay = static_cast<WORD>(day);
    t.wHour = static_cast<WORD>(hour);
    t.wMinute = static_cast<WORD>(minute);
    t.wSecond = static_cast<WORD>(second);
    t.wMilliseconds = static_cast<WORD>(ms);
    return t;
}

constexpr ULONGLONG kUnixEpoch = 116444736000000000ULL;

// Each limit is probed from both sides where it matters, such as 30 and 31 April. 2000 and 1900
// tell the 400-year leap rule from the 100-year one.
TEST(SystemTimeToFileTime, ValidityTable) {
    struct Row {
        const char* name;
        SYSTEMTIME time;
        bool ok;
    };
    const Row rows[] = {
        {"first instant", Make(1601, 1, 1), true},
        {"just before 1601", Make(1600, 12, 31, 23, 59, 59, 999), false},
        {"year 0", Make(0, 1, 1), false},
        {"all zero", SYSTEMTIME{}, false},
        {"month 0", Make(2020, 0, 1), false},
        {"month 13", Make(2020, 13, 1), false},
        {"day 0", Make(2020, 1, 0), false},
        {"32 January", Make(2020, 1, 32), false},
        {"31 April", Make(2020, 4, 31), false},
        {"30 April", Make(2020, 4, 30), true},
        {"29 Feb 2012", Make(2012, 2, 29), true},
        {"29 Feb 2000", Make(2000, 2, 29), true},
        {"29 Feb 2011", Make(2011, 2, 29), false},
        {"29 Feb 1900", Make(1900, 2, 29), false},
        {"30 Feb 2012", Make(2012, 2, 30), false},
        {"hour 24", Make(2020, 1, 1, 24), false},
        {"minute 60", Make(2020, 1, 1, 0, 60), false},
        {"second 60", Make(2020, 1, 1, 0, 0, 60), false},
        {"ms 1000", Make(2020, 1, 1, 0, 0, 0, 1000), false},
        {"last of a day", Make(2020, 1, 1, 23, 59, 59, 999), true},
        {"weekday 100 ignored", Make(2020, 1, 1, 0, 0, 0, 0, 100), true},
        {"last documented", Make(30827, 12, 31, 23, 59, 59, 999), true},
        {"year 30828", Make(30828, 1, 1), false},
        {"year 60056", Make(60056, 1, 1), false},
    };
    for (const Row& row : rows) {
        // Recognisable values, so that a refused conversion can be shown to leave the output
        // untouched.
        FILETIME out{0xDEADBEEF, 0xFEEDFACE};
        // Cleared for each row, so an error left by the row before cannot pass for this one's.
        SetLastError(ERROR_SUCCESS);
        const BOOL result = SystemTimeToFileTime(&row.time, &out);
        EXPECT_EQ(result != FALSE, row.ok) << row.name;
        if (!row.ok) {
            EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER) << row.name;
            EXPECT_EQ(out.dwLowDateTime, 0xDEADBEEFu) << row.name;
            EXPECT_EQ(out.dwHighDateTime, 0xFEEDFACEu) << row.name;
        }
    }
}

TEST(SystemTimeToFileTime, KnownInstants) {
    struct Row {
        const char* name;
        SYSTEMTIME time;
        ULONGLONG ticks;
    };
    // The expected counts can be worked by hand: 1970-01-01 to 2000-03-01 is 10957 days to the new
    // year plus 31 + 29, which makes 11017. That row fails if the leap day of 2000 is missed.
    const Row rows[] = {
        {"1601-01-01", Make(1601, 1, 1), 0},
        {"1970-01-01", Make(1970, 1, 1), kUnixEpoch},
        {"one day, one ms", Make(1601, 1, 2, 0, 0, 0, 1), 864000000000ULL + 10000},
        {"2000-03-01 after leap day", Make(2000, 3, 1), kUnixEpoch + 11017ULL * 864000000000ULL},
        {"2026-12-22 13:47:20.887", Make(2026, 12, 22, 13, 47, 20, 887),
         kUnixEpoch + (1797947240ULL * 1000 + 887) * 10000},
    };
    for (const Row& row : rows) {
        FILETIME out{};
        ASSERT_TRUE(SystemTimeToFileTime(&row.time, &out)) << row.name;
        EXPECT_EQ(Ticks(out), row.ticks) << row.name;
    }
}

TEST(FileTimeToSystemTime, RoundTripsAndFillsWeekday) {
    // The weekday is left at 0 here, since SystemTimeToFileTime ignores it and only the way back
    // fills it in.
    const SYSTEMTIME rows[] = {Make(1601, 1, 1), Make(1900, 2, 28, 12),
                               Make(2000, 2, 29, 1, 2, 3, 4), Make(2026, 12, 22, 13, 47, 20, 887),
                               Make(30827, 12, 31, 23, 59, 59, 999)};
    // One weekday per row above, with Sunday as 0; the two arrays must keep the same order and
    // length.
    const WORD weekdays[] = {1, 3, 2, 2, 5};
    for (size_t i = 0; i < std::size(rows); ++i) {
        FILETIME file{};
        ASSERT_TRUE(SystemTimeToFileTime(&rows[i], &file)) << i;
        SYSTEMTIME back{};
        ASSERT_TRUE(FileTimeToSystemTime(&file, &back)) << i;
        SYSTEMTIME expected = rows[i];
        expected.wDayOfWeek = weekdays[i];
        // A byte comparison covers all eight WORD fields at once, the weekday included.
        EXPECT_EQ(std::memcmp(&back, &expected, sizeof back), 0) << i;
    }
}

TEST(FileTimeToSystemTime, RefusesTopBit) {
    // The low half comes first in FILETIME, so this is exactly 2^63 ticks, the smallest value
    // refused.
    const FILETIME file{0, 0x80000000u};
    SYSTEMTIME out{};
    SetLastError(ERROR_SUCCESS);
    EXPECT_FALSE(FileTimeToSystemTime(&file, &out));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(CompareFileTime, ComparesUnsigned) {
    struct Row {
        const char* name;
        ULONGLONG a;
        ULONGLONG b;
        LONG expected;
    };
    // In the third row the high halves are 1 and 0 while the low halves are 0 and all ones, so
    // comparing low halves first would give the wrong sign. The last row would flip if the values
    // were compared as signed.
    const Row rows[] = {
        {"equal", 5, 5, 0},
        {"low half", 4, 5, -1},
        {"high half wins over low", 0x100000000ULL, 0xFFFFFFFFULL, 1},
        {"top bit is large", 0x8000000000000000ULL, 0x7FFFFFFFFFFFFFFFULL, 1},
    };
    for (const Row& row : rows) {
        const FILETIME a = FromTicks(row.a);
        const FILETIME b = FromTicks(row.b);
        EXPECT_EQ(CompareFileTime(&a, &b), row.expected) << row.name;
        // Swapping the arguments must flip the sign, and 0 must stay 0.
        EXPECT_EQ(CompareFileTime(&b, &a), -row.expected) << row.name;
    }
}

// Sets TZ for one test and restores it afterwards.
class ZoneTest : public ::testing::Test {
  protected:
    void SetZone(const char* zone) { zone_.Set(zone); }
    // Runs even when an ASSERT ends the test early, so a fixed clock does not leak into later
    // tests.
    void TearDown() override { detail::SetClockForTesting(nullptr); }

  private:
    detail::ScopedTimeZone zone_;
};

TEST_F(ZoneTest, SeamDrivesBothClocksAndLocalAppliesZone) {
    // 2026-12-22 13:47:20.887 UTC, a Tuesday.
    const SYSTEMTIME utc = Make(2026, 12, 22, 13, 47, 20, 887, 2);
    FILETIME now{};
    ASSERT_TRUE(SystemTimeToFileTime(&utc, &now));
    // One fixed instant serves every row, so only the zone differs between them.
    detail::SetClockForTesting(&now);

    struct Row {
        const char* name;
        const char* zone;
        SYSTEMTIME local;
    };
    // In a POSIX zone string the number is what is added to local time to reach UTC, so CET-1 is
    // one hour ahead and EST5 five behind. In the last row 13:47 plus 14 hours is 03:47 on the
    // next day, so date and weekday must move too.
    const Row rows[] = {
        {"UTC", "UTC0", utc},
        {"Berlin in winter", "CET-1CEST,M3.5.0,M10.5.0/3", Make(2026, 12, 22, 14, 47, 20, 887, 2)},
        {"New York in winter", "EST5EDT,M3.2.0,M11.1.0", Make(2026, 12, 22, 8, 47, 20, 887, 2)},
        {"across midnight", "<+14>-14", Make(2026, 12, 23, 3, 47, 20, 887, 3)},
    };
    for (const Row& row : rows) {
        // The zone changes between rows within one process, so this also checks that GetLocalTime
        // notices a new TZ value.
        SetZone(row.zone);
        SYSTEMTIME system{};
        SYSTEMTIME local{};
        GetSystemTime(&system);
        GetLocalTime(&local);
        // UTC must come out the same in every zone.
        EXPECT_EQ(std::memcmp(&system, &utc, sizeof system), 0) << row.name;
        EXPECT_EQ(std::memcmp(&local, &row.local, sizeof local), 0)
            << row.name << ": " << local.wDay << " " << local.wHour;
    }
}

TEST_F(ZoneTest, SummerTimeShiftsByTwoHoursInBerlin) {
    const SYSTEMTIME utc = Make(2026, 7, 1, 10, 0, 0, 0, 3);
    FILETIME now{};
    ASSERT_TRUE(SystemTimeToFileTime(&utc, &now));
    detail::SetClockForTesting(&now);
    // Summer time here runs from the last Sunday in March to the last Sunday in October, so 1 July
    // is inside it and 10:00 UTC becomes 12:00.
    SetZone("CET-1CEST,M3.5.0,M10.5.0/3");
    SYSTEMTIME local{};
    GetLocalTime(&local);
    EXPECT_EQ(local.wHour, 12);
}

TEST_F(ZoneTest, RealClockResumesAfterReset) {
    const SYSTEMTIME old = Make(1999, 1, 1);
    FILETIME then{};
    ASSERT_TRUE(SystemTimeToFileTime(&old, &then));
    detail::SetClockForTesting(&then);
    // The second call must undo the first without a trace.
    detail::SetClockForTesting(nullptr);
    SYSTEMTIME system{};
    GetSystemTime(&system);
    // The real time is not known in advance; a lower bound is enough to tell it from 1999.
    EXPECT_GE(system.wYear, 2024);
}

}  // namespace
