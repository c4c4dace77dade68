// The test seams the real platform has (platform/Time.h,
// platform/testing/VersionTesting.h): they reach the test executable's own
// calls, and their reset gives the system's answers back.
#include <gtest/gtest.h>

#include "platform/Time.h"
#include "platform/Version.h"
#include "platform/testing/VersionTesting.h"

namespace {

// Joins the two halves into one count of 100 ns steps, so that times compare as single numbers.
// The conversion ignores wDayOfWeek.
ULONGLONG Ticks(const SYSTEMTIME& time) {
    FILETIME file{};
    EXPECT_TRUE(SystemTimeToFileTime(&time, &file));
    return (ULONGLONG{file.dwHighDateTime} << 32) | file.dwLowDateTime;
}

TEST(ClockSeam, BothClocksReportTheSetInstantUntilReset) {
    // 1 May 2024, 09:30:00.123. The third field, the day of the week, is left 0; the clock has to
    // work out the 3 expected below.
    SYSTEMTIME set{2024, 5, 0, 1, 9, 30, 0, 123};
    FILETIME instant{};
    ASSERT_TRUE(SystemTimeToFileTime(&set, &instant));
    detail::SetClockForTesting(&instant);
    SYSTEMTIME utc{};
    GetSystemTime(&utc);
    EXPECT_EQ(Ticks(utc), Ticks(set));
    EXPECT_EQ(utc.wDayOfWeek, 3) << "a Wednesday";
    SYSTEMTIME local{};
    GetLocalTime(&local);
    SYSTEMTIME expected{};
    ASSERT_TRUE(SystemTimeToTzSpecificLocalTime(nullptr, &set, &expected));
    EXPECT_EQ(Ticks(local), Ticks(expected));

    detail::SetClockForTesting(nullptr);
    GetSystemTime(&utc);
    // The set instant lies in 2024, so a later year shows that it is gone.
    EXPECT_GE(utc.wYear, 2025) << "the system's clock again";
}

// Whether the major version is at least `major`.
bool AtLeast(DWORD major) {
    OSVERSIONINFOEXA wanted{};
    wanted.dwOSVersionInfoSize = sizeof wanted;
    wanted.dwMajorVersion = major;
    return VerifyVersionInfoA(&wanted, VER_MAJORVERSION,
                              VerSetConditionMask(0, VER_MAJORVERSION, VER_GREATER_EQUAL)) != FALSE;
}

TEST(VersionSeam, VerifyVersionTestsTheSetVersionUntilReset) {
    // Taken before the first set redirects the call, so it comes straight from the system. The
    // real version is not known here; after the reset the answer only has to match this one.
    const bool systemAnswer = AtLeast(6);
    detail::SetReportedVersionForTesting(5, 2);
    EXPECT_FALSE(AtLeast(6));
    EXPECT_TRUE(AtLeast(5));
    detail::SetReportedVersionForTesting(10, 0);
    EXPECT_TRUE(AtLeast(10));
    EXPECT_FALSE(AtLeast(11));
    detail::ResetReportedVersionForTesting();
    EXPECT_EQ(AtLeast(6), systemAnswer);
}

}  // namespace
