/*
 * Checks the stored forms in both directions without a credential store: encoders are compared
 * with literal bytes, and readers get values that View lays over a string. Literals with embedded
 * NULs carry an explicit length, since std::string would otherwise stop at the first one.
 */
#include "module/host/StoredValueCodec.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The result points into `bytes`, which must outlive it; a temporary lasts until the end of the
// full expression, long enough for Text() to copy. An empty string still gives a non-null pointer,
// so it counts as present with length 0.
StoredValue View(const std::string& bytes) {
    return StoredValue{reinterpret_cast<const BYTE*>(bytes.data()),
                       static_cast<DWORD>(bytes.size())};
}

TEST(StoredValueCodecTest, ACounterIsFourBytesLeastSignificantFirst) {
    EXPECT_EQ(std::string("\x04\x03\x02\x01", 4), StoredCounterBytes(0x01020304));
    EXPECT_EQ(std::string("\xFF\xFF\xFF\xFF", 4), StoredCounterBytes(0xFFFFFFFF));

    const struct {
        const char* name;
        std::string bytes;
        bool decodes;
        DWORD counter;
    } rows[] = {
        {"four bytes", std::string("\x04\x03\x02\x01", 4), true, 0x01020304},
        {"bytes after the fourth are ignored", std::string("\x01\0\0\0\x09\x09", 6), true, 1},
        {"the sign bit is a bit like any other", std::string("\xFF\xFF\xFF\x7F", 4), true,
         0x7FFFFFFF},
        {"three bytes hold no count", std::string("\x01\x02\x03", 3), false, 0},
        {"no bytes hold no count", std::string(), false, 0},
    };
    for (const auto& row : rows) {
        // Set anew for each row: a failed decode writes nothing, so rows without a count expect
        // this 0.
        DWORD counter = 0;
        EXPECT_EQ(row.decodes, DecodeCounter(View(row.bytes), &counter)) << row.name;
        EXPECT_EQ(row.counter, counter) << row.name;
    }
    // Starts at 7 rather than 0, so that a decoder clearing its output on failure would be
    // noticed.
    DWORD untouched = 7;
    EXPECT_FALSE(DecodeCounter(StoredValue{}, &untouched)) << "an absent value";
    EXPECT_EQ(7u, untouched);
}

TEST(StoredValueCodecTest, TextIsStoredWithItsNulAndReadUpToTheFirstNul) {
    EXPECT_EQ(std::string("ab\0", 3), StoredTextBytes("ab"));
    EXPECT_EQ(std::string("\0", 1), StoredTextBytes(""));
    EXPECT_EQ("ab", View(std::string("ab\0cd\0", 6)).Text());
    EXPECT_EQ("ab", View("ab").Text()) << "a value without a NUL ends at its length";
}

TEST(StoredValueCodecTest, NumberedNamesAreThePrefixAndTheDecimalNumber) {
    EXPECT_EQ("ProvItem0", NumberedName("ProvItem", 0));
    // The largest 32-bit number, which a signed conversion would print as -1.
    EXPECT_EQ("CfgItem4294967295", NumberedName("CfgItem", 4294967295ul));

    const struct {
        const char* name;
        bool numbered;
    } rows[] = {
        {"CfgItem0", true}, {"CfgItem12", true},  {"CfgItem007", true},
        {"CfgItem", false}, {"CfgItem1x", false}, {"cfgitem1", false},
        {"CfgIte1", false}, {"CfgItem-1", false}, {"", false},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(row.numbered, IsNumberedName("CfgItem", row.name)) << row.name;
    }
}

}  // namespace
