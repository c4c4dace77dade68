#include "module/foundation/TimeStamp.h"

#include <gtest/gtest.h>

namespace {

TEST(TimeStamp, StoredLayoutIsLittleEndianInFieldOrder) {
    const SYSTEMTIME time = {2026, 12, 2, 22, 13, 47, 20, 887};
    const TimeStampBytes expected = {0xEA, 0x07, 0x0C, 0x00, 0x02, 0x00, 0x16, 0x00,
                                     0x0D, 0x00, 0x2F, 0x00, 0x14, 0x00, 0x77, 0x03};
    EXPECT_EQ(EncodeTimeStamp(time), expected);

    SYSTEMTIME decoded{};
    ASSERT_TRUE(DecodeTimeStamp(expected.data(), kTimeStampSize, &decoded));
    EXPECT_EQ(EncodeTimeStamp(decoded), expected);
}

TEST(TimeStamp, DecodeNeedsExactlySixteenBytes) {
    const TimeStampBytes bytes{};
    SYSTEMTIME untouched = {2000, 1, 6, 1, 0, 0, 0, 0};
    EXPECT_FALSE(DecodeTimeStamp(bytes.data(), 15, &untouched));
    EXPECT_FALSE(DecodeTimeStamp(bytes.data(), 17, &untouched));
    EXPECT_FALSE(DecodeTimeStamp(nullptr, 16, &untouched));
    EXPECT_EQ(untouched.wYear, 2000);
}

TEST(TimeStamp, CurrentIsTheLocalClock) {
    const FILETIME instant = {0x2A4B6000u, 0x01DD6F6Bu};
    detail::SetClockForTesting(&instant);
    SYSTEMTIME local{};
    GetLocalTime(&local);
    EXPECT_EQ(CurrentTimeStamp(), EncodeTimeStamp(local));
    detail::SetClockForTesting(nullptr);
}

}  // namespace
