/*
 * Checks the comparison functions lstrcmpA and lstrcmpiA and the length function lstrlenA on text
 * in code page 1252. Tables cover equality and order, and a sweep over pairs of single bytes pins
 * down exactly which ones count as the same letter. Many comparisons are also made with the
 * arguments swapped, which must keep equality and flip the sign of an order. NULL is accepted as
 * an argument and has a fixed place in the order.
 */
#include "platform/Text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Text, EqualityTable) {
    struct Row {
        const char* name;
        const char* a;
        const char* b;
        bool exactEqual;
        bool caseEqual;
    };
    // Some rows differ by 20 hex, as letter pairs do, yet are no letters: D7 and F7, or 5B and 7B
    // for the brackets. The literals with \xAD and \xA0 are split because b is a hex digit and
    // would be read as part of the escape.
    const Row rows[] = {
        {"same", "abc", "abc", true, true},
        {"ascii case", "abc", "ABC", false, true},
        {"mixed case", "Tessarine SSO", "tESSARINE sso", false, true},
        {"different letters", "abc", "abd", false, false},
        {"prefix", "abc", "ab", false, false},
        {"empty", "", "", true, true},
        {"empty and text", "", "a", false, false},
        {"e acute vs e", "\xE9", "e", false, false},
        {"times vs divide not a pair", "\xD7", "\xF7", false, false},
        {"sharp s is no ss", "\xDF", "ss", false, false},
        {"ae ligature is no ae", "\xE6", "ae", false, false},
        {"soft hyphen counts",
         "a\xAD"
         "b",
         "ab", false, false},
        {"no nbsp folding",
         "a\xA0"
         "b",
         "a b", false, false},
        {"at and backquote are no case pair", "@", "`", false, false},
        {"brackets are no case pair", "[", "{", false, false},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(lstrcmpA(row.a, row.b) == 0, row.exactEqual) << row.name;
        EXPECT_EQ(lstrcmpiA(row.a, row.b) == 0, row.caseEqual) << row.name;
        EXPECT_EQ(lstrcmpiA(row.b, row.a) == 0, row.caseEqual) << row.name;
    }
}

// The 34 letter pairs of code page 1252 above 7F, and nothing else.
TEST(Text, Latin1PairsAreExactlyTheCodePageCasePairs) {
    // Tells whether the two bytes are the upper and lower form of one letter, in that order. Most
    // pairs lie 20 hex apart; the four listed singly do not, such as 8A with 9A.
    auto isPair = [](int upper, int lower) {
        if (upper >= 'A' && upper <= 'Z') return lower == upper + 0x20;
        if (upper >= 0xC0 && upper <= 0xDE && upper != 0xD7) return lower == upper + 0x20;
        return (upper == 0x8A && lower == 0x9A) || (upper == 0x8C && lower == 0x9C) ||
               (upper == 0x8E && lower == 0x9E) || (upper == 0x9F && lower == 0xFF);
    };
    int highPairs = 0;
    // Starts at 1 because a zero byte would end the text and leave it empty.
    for (int x = 1; x < 256; ++x) {
        for (int y = 1; y < 256; ++y) {
            if (x == y) continue;
            const char a[] = {static_cast<char>(x), 0};
            const char b[] = {static_cast<char>(y), 0};
            const bool expected = isPair(x, y) || isPair(y, x);
            // ASSERT stops at the first mismatch; a broken fold could otherwise report thousands
            // of pairs.
            ASSERT_EQ(lstrcmpiA(a, b) == 0, expected) << std::hex << x << " " << y;
            EXPECT_NE(lstrcmpA(a, b), 0) << std::hex << x << " " << y;
            // Both orders of a pair are visited, so x < y counts it once. C0 to DE without D7
            // gives 30, and the four single pairs make 34.
            if (expected && x > 0x7F && x < y) ++highPairs;
        }
    }
    EXPECT_EQ(highPairs, 34);
}

TEST(Text, ResultsAreSignsWithASensibleOrder) {
    struct Row {
        const char* name;
        const char* a;
        const char* b;
        int exact;
        int caseless;
    };
    // For abc and ABC the folded texts tie, and the exact comparison then puts lower case first.
    // For a and B the folded letters decide, although the byte 61 is above 42. The last row needs
    // unsigned bytes: as a signed char, E9 would be negative and sort before z.
    const Row rows[] = {
        {"lower before upper", "abc", "ABC", -1, 0},
        {"alphabet before case", "a", "B", -1, -1},
        {"alphabet before case, reversed", "B", "a", 1, 1},
        {"shorter first", "ab", "abc", -1, -1},
        {"empty first", "", "a", -1, -1},
        {"high bytes after ascii", "\xE9", "z", 1, 1},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(lstrcmpA(row.a, row.b), row.exact) << row.name;
        EXPECT_EQ(lstrcmpA(row.b, row.a), -row.exact) << row.name;
        EXPECT_EQ(lstrcmpiA(row.a, row.b), row.caseless) << row.name;
        EXPECT_EQ(lstrcmpiA(row.b, row.a), -row.caseless) << row.name;
    }
}

TEST(Text, NullHandling) {
    EXPECT_EQ(lstrcmpA(nullptr, nullptr), 0);
    EXPECT_EQ(lstrcmpiA(nullptr, nullptr), 0);
    // NULL is not the same as an empty text: it sorts before it.
    EXPECT_EQ(lstrcmpA(nullptr, ""), -1);
    EXPECT_EQ(lstrcmpiA(nullptr, ""), -1);
    EXPECT_EQ(lstrcmpA("", nullptr), 1);
    EXPECT_EQ(lstrcmpiA("a", nullptr), 1);
    EXPECT_EQ(lstrlenA(nullptr), 0);
}

TEST(Text, Length) {
    EXPECT_EQ(lstrlenA(""), 0);
    EXPECT_EQ(lstrlenA("abc"), 3);
    // The length counts bytes, and the accented letter is one byte in this code page.
    EXPECT_EQ(lstrlenA("caf\xE9"), 4);
    const std::string longText(1000, 'x');
    EXPECT_EQ(lstrlenA(longText.c_str()), 1000);
}

}  // namespace
