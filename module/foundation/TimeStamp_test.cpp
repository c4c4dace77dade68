/*
 * Pins the stored bytes of one known time, the lengths that decoding refuses, and that the current
 * stamp follows the local clock. The last test sets both the clock and the time zone, so its
 * result does not depend on the machine.
 */
#include "module/foundation/TimeStamp.h"

#include <gtest/gtest.h>

#include "platform/testing/ScopedTimeZone.h"

namespace {

TEST(TimeStamp, StoredLayoutIsLittleEndianInFieldOrder) {
    const SYSTEMTIME time = {2026, 12, 2, 22, 13, 47, 20, 887};
    const TimeStampBytes expected = {0xEA, 0x07, 0x0C, 0x00, 0x02, 0x00, 0x16, 0x00,
                                     0x0D, 0x00, 0x2F, 0x00, 0x14, 0x00, 0x77, 0x03};
    EXPECT_EQ(EncodeTimeStamp(time), expected);

    SYSTEMTIME decoded{};
    ASSERT_TRUE(DecodeTimeStamp(expected.data(), kTimeStampSize, &decoded));
    // SYSTEMTIME has no equality operator, so the decoded value is compared through its bytes.
    EXPECT_EQ(EncodeTimeStamp(decoded), expected);
}

TEST(TimeStamp, DecodeNeedsExactlySixteenBytes) {
    const TimeStampBytes bytes{};
    // The year differs from the 0 that the zero bytes would decode to, so a write would show.
    SYSTEMTIME untouched = {2000, 1, 6, 1, 0, 0, 0, 0};
    EXPECT_FALSE(DecodeTimeStamp(bytes.data(), 15, &untouched));
    EXPECT_FALSE(DecodeTimeStamp(bytes.data(), 17, &untouched));
    EXPECT_FALSE(DecodeTimeStamp(nullptr, 16, &untouched));
    EXPECT_EQ(untouched.wYear, 2000);
}

// A time zone 14 hours east of UTC for one test, so that the local clock
// and the UTC one fall on different days.
class TimeStampZoneTest : public ::testing::Test {
  protected:
    void TearDown() override { detail::SetClockForTesting(nullptr); }

  private:
    // POSIX zone strings count offsets west of UTC as positive, so -14 means 14 hours east.
    detail::ScopedTimeZone zone_{"<+14>-14"};
};

TEST_F(TimeStampZoneTest, CurrentIsTheLocalClock) {
    // 2026-12-22 13:47:20.887 UTC, a Tuesday; 03:47 on Wednesday the 23rd at +14.
    const SYSTEMTIME utc = {2026, 12, 2, 22, 13, 47, 20, 887};
    FILETIME instant{};
    ASSERT_TRUE(SystemTimeToFileTime(&utc, &instant));
    detail::SetClockForTesting(&instant);
    const SYSTEMTIME local = {2026, 12, 3, 23, 3, 47, 20, 887};
    EXPECT_EQ(CurrentTimeStamp(), EncodeTimeStamp(local));
    EXPECT_NE(CurrentTimeStamp(), EncodeTimeStamp(utc));
}

}  // namespace
