/*
 * Checks the time texts with tables of rows, each pairing an input with the exact text or reason
 * expected. Parsed and shifted times are compared through FormatTimeText, so the first test, which
 * holds it against literal texts, carries the others. Where a result depends on the local time
 * zone, the test sets its own zone for its whole body, and the machine's setting does not matter.
 */
#include "admin/TimeText.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/testing/ScopedTimeZone.h"

namespace {

// Fields in SYSTEMTIME's order: year, month, day of the week, day, hour,
// minute, second, milliseconds.
using Time = SYSTEMTIME;

TEST(TimeTextTest, FormatsAndParsesTheUtcText) {
    const struct {
        SYSTEMTIME time;
        const char* text;
    } rows[] = {
        {Time{2011, 5, 0, 9, 13, 45, 10, 250}, "2011-05-09 13:45:10.250Z"},
        {Time{1999, 12, 0, 31, 23, 59, 59, 999}, "1999-12-31 23:59:59.999Z"},
        {Time{2024, 2, 0, 29, 0, 0, 0, 7}, "2024-02-29 00:00:00.007Z"},
    };
    // The rows leave the day of the week at 0, which is not the true day for 9 May 2011. That does
    // no harm, because the text has no such field and the round trip compares texts, not
    // structures.
    for (const auto& row : rows) {
        EXPECT_EQ(row.text, FormatTimeText(row.time));
        SYSTEMTIME parsed{};
        ASSERT_TRUE(ParseTimeText(row.text, ZonelessTime::kRefused, &parsed)) << row.text;
        EXPECT_EQ(row.text, FormatTimeText(parsed));
    }
    SYSTEMTIME parsed{};
    ASSERT_TRUE(ParseTimeText("2011-05-09 13:45:10Z", ZonelessTime::kRefused, &parsed));
    EXPECT_EQ("2011-05-09 13:45:10.000Z", FormatTimeText(parsed));
    // `parsed` started zeroed and Sunday is 0, so the 1 can only come from ParseTimeText working
    // out the day from the date.
    EXPECT_EQ(1, parsed.wDayOfWeek);  // a Monday
}

// The forms an administrator may give, in a zone five hours behind UTC
// without daylight saving.
TEST(TimeTextTest, ReadsLocalAndUtcTimesOfEveryPrecision) {
    // In a TZ value the number is what must be added to local time to get UTC, so EST5 is west of
    // Greenwich. 20:30:15 on 1 March plus five hours is 01:30:15 on 2 March, while the rows ending
    // in "Z" must come out unshifted.
    const detail::ScopedTimeZone zone("EST5");
    const struct {
        const char* text;
        const char* utc;
    } rows[] = {
        {"2026-03-01 08:00", "2026-03-01 13:00:00.000Z"},
        {"2026-03-01 20:30:15", "2026-03-02 01:30:15.000Z"},
        {"2026-03-01 20:30:15.125", "2026-03-02 01:30:15.125Z"},
        {"2026-03-01 08:00Z", "2026-03-01 08:00:00.000Z"},
        {"2026-03-01 08:00:01Z", "2026-03-01 08:00:01.000Z"},
        {"2026-03-01 08:00:01.250Z", "2026-03-01 08:00:01.250Z"},
    };
    for (const auto& row : rows) {
        SYSTEMTIME utc{};
        // Shown only when the assertion fails: "untouched" in the output then means that the
        // parser refused the text without giving a reason.
        std::string why = "untouched";
        ASSERT_TRUE(ParseTimeText(row.text, ZonelessTime::kLocal, &utc, &why))
            << row.text << ": " << why;
        EXPECT_EQ(row.utc, FormatTimeText(utc)) << row.text;
    }
}

TEST(TimeTextTest, RefusesEverythingElseAndSaysWhy) {
#ifdef _WIN32
    // The C library of Windows knows the United States' rules only: there the
    // clock goes from 02:00 to 03:00 on 8 March 2026.
    const detail::ScopedTimeZone zone("PST8PDT");
    constexpr char kSkippedTime[] = "2026-03-08 02:30";
#else
    // Central Europe: the clock goes from 02:00 to 03:00 on 29 March 2026.
    const detail::ScopedTimeZone zone("CET-1CEST,M3.5.0,M10.5.0/3");
    // M3.5.0 is the last Sunday of March, with the change at 02:00 by default. In 2026 that is the
    // 29th, so 02:30 falls inside the missing hour and matches no UTC time.
    constexpr char kSkippedTime[] = "2026-03-29 02:30";
#endif
    // Nearly all rows allow local time, so that a missing "Z" cannot be what gets them refused.
    // The one kRefused row has a text that kLocal would accept. 31 December 1600 is well formed
    // but lies one day before the first date a FILETIME can hold.
    const struct {
        const char* text;
        ZonelessTime zoneless;
        const char* why;
    } rows[] = {
        {"", ZonelessTime::kLocal, "is not a time"},
        {"2011-05-09", ZonelessTime::kLocal, "is not a time"},
        {"2011-05-09T13:45:10Z", ZonelessTime::kLocal, "is not a time"},
        {"2011-05-09 13:45:10.25Z", ZonelessTime::kLocal, "is not a time"},
        {"2011-5-09 13:45:10.250Z", ZonelessTime::kLocal, "is not a time"},
        {"2011-05-09 13:45:1x.250Z", ZonelessTime::kLocal, "is not a time"},
        {"2011-05-09 13:45:10,250Z", ZonelessTime::kLocal, "is not a time"},
        {"2011-05-09 13:45:+1Z", ZonelessTime::kLocal, "is not a time"},
        {"2011-05-09 13:-5Z", ZonelessTime::kLocal, "is not a time"},
        {" 2011-05-09 13:45Z", ZonelessTime::kLocal, "is not a time"},
        {"2011-05-09 13:45:10zZ", ZonelessTime::kLocal, "is not a time"},
        {"next monday", ZonelessTime::kLocal, "is not a time"},
        {"2011-05-09 13:45:10", ZonelessTime::kRefused, "(UTC)"},
        {"2011-02-30 00:00:00.000Z", ZonelessTime::kLocal, "is no date and time of the calendar"},
        {"2011-05-09 24:00:00.000Z", ZonelessTime::kLocal, "is no date and time of the calendar"},
        {"1600-12-31 23:59Z", ZonelessTime::kLocal, "is no date and time of the calendar"},
        {kSkippedTime, ZonelessTime::kLocal, "does not exist in the local time zone"},
    };
    for (const auto& row : rows) {
        // Each field in the text has a value of its own, so a refusal that had already written
        // even one of them would show up in the formatted result.
        SYSTEMTIME untouched = Time{1, 2, 0, 3, 4, 5, 6, 7};
        std::string why;
        EXPECT_FALSE(ParseTimeText(row.text, row.zoneless, &untouched, &why)) << row.text;
        EXPECT_EQ("0001-02-03 04:05:06.007Z", FormatTimeText(untouched)) << row.text;
        // Position 0 means that the reason must open with the refused text in quotes, followed by
        // a space.
        EXPECT_EQ(0u, why.find(std::string("\"") + row.text + "\" ")) << why;
        EXPECT_NE(std::string::npos, why.find(row.why)) << row.text << ": " << why;
    }
}

TEST(TimeTextTest, ShiftsBothWaysAcrossDaysAndStaysInRange) {
    // The first three rows carry over a field's limit: 999 ms plus 1 gives the next second, and a
    // minute back from 00:00:30 lands in the previous year. The last two expect the input back
    // unchanged, once because the result would fall before 1601 and once because 30 February
    // cannot be converted at all.
    const struct {
        const char* name;
        SYSTEMTIME from;
        std::chrono::milliseconds by;
        const char* to;
    } rows[] = {
        {"a millisecond", Time{2026, 1, 0, 5, 8, 0, 0, 999}, std::chrono::milliseconds(1),
         "2026-01-05 08:00:01.000Z"},
        {"a minute back over midnight", Time{2026, 1, 0, 1, 0, 0, 30, 0}, -std::chrono::minutes(1),
         "2025-12-31 23:59:30.000Z"},
        {"into a leap day", Time{2024, 2, 0, 28, 12, 0, 0, 0}, std::chrono::hours(24),
         "2024-02-29 12:00:00.000Z"},
        {"before the first day a time can have", Time{1601, 1, 0, 1, 0, 0, 0, 0},
         -std::chrono::milliseconds(1), "1601-01-01 00:00:00.000Z"},
        {"not a time", Time{2011, 2, 0, 30, 0, 0, 0, 0}, std::chrono::milliseconds(1),
         "2011-02-30 00:00:00.000Z"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(row.to, FormatTimeText(ShiftTime(row.from, row.by))) << row.name;
    }
}

}  // namespace
