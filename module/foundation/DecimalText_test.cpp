/*
 * Checks the decimal conversion from two sides: a table of texts with their expected numbers, and
 * a view that ends in the middle of its digits.
 */
#include "module/foundation/DecimalText.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(DecimalPrefixTest, ReadsTheLeadingNumberAsAtoiDoes) {
    struct Row {
        const char* name;
        std::string text;
        long expected;
    };
    // The limits are tested on both sides: 2147483647 passes through unchanged, 2147483648 is
    // clamped to it. The 10000-digit rows would overflow even 64 bits if the magnitude kept
    // growing.
    const Row rows[] = {
        {"plain", "2011", 2011},
        {"digits then text", "10Z", 10},
        {"leading zeros", "0005", 5},
        {"blanks and sign", " \t-42x", -42},
        {"plus sign", "+7", 7},
        {"no digits", "abc", 0},
        {"sign alone", "-", 0},
        {"empty", "", 0},
        {"blank between sign and digits", "- 4", 0},
        {"largest", "2147483647", 2147483647},
        {"one past the largest", "2147483648", 2147483647},
        {"smallest", "-2147483648", -2147483647 - 1},
        {"far too many digits", std::string(10000, '9'), 2147483647},
        {"far too many negative digits", "-" + std::string(10000, '9'), -2147483647 - 1},
    };
    for (const Row& row : rows) {
        // An exact-size copy, so that a read past the view's end is caught.
        const std::string copy = row.text;
        EXPECT_EQ(DecimalPrefix(std::string_view(copy.data(), copy.size())), row.expected)
            << row.name;
    }
}

TEST(DecimalPrefixTest, StopsAtTheViewsEndEvenWithoutANul) {
    const char digits[] = {'1', '2', '3'};
    // The view covers two of the three digits, so 123 would mean that the loop ran past size().
    EXPECT_EQ(DecimalPrefix(std::string_view(digits, 2)), 12);
}

}  // namespace
