// The record's parsing rules that need no store: time texts, the cipher
// choice, application groups and the due test.
#include <gtest/gtest.h>

#include <string>

#include "module/instructions/InstructionObject.h"
#include "tests/support/MemoryStorage.h"

namespace {

// The fields of a SYSTEMTIME without its day of the week, so that a row can list a time in the
// order in which the text gives it.
struct TimeFields {
    WORD year, month, day, hour, minute, second, milliseconds;
};

TEST(ParseTimeTextTest, FieldsByTheirDelimiters) {
    struct Row {
        const char* name;
        std::string text;
        TimeFields expected;
    };
    // Parsing stops quietly where the text no longer fits and keeps the fields found so far. "T"
    // is no delimiter, so the row with it yields the day 9 and no hour. A number keeps its low 16
    // bits: 65537 becomes 1. The endless digits give 0xFFFF, the low bits of a number held at its
    // maximum.
    const Row rows[] = {
        {"full", "2011-05-09 13:45:10.250Z", {2011, 5, 9, 13, 45, 10, 250}},
        {"no milliseconds", "2011-05-09 13:45:10Z", {2011, 5, 9, 13, 45, 10, 0}},
        {"runs of delimiters are skipped", "2011--05-09  13:45:10.250Z", {2011, 5, 9, 13, 45, 10, 250}},
        {"date alone keeps the date", "2011-05-09", {2011, 5, 9, 0, 0, 0, 0}},
        {"T instead of the blank keeps the date", "2011-05-09T13:45:10.250Z", {2011, 5, 9, 0, 0, 0, 0}},
        {"ends after the hour", "2011-05-09 13", {2011, 5, 9, 13, 0, 0, 0}},
        {"empty", "", {0, 0, 0, 0, 0, 0, 0}},
        {"delimiters only", "---", {0, 0, 0, 0, 0, 0, 0}},
        {"garbage", "yesterday", {0, 0, 0, 0, 0, 0, 0}},
        {"numbers wrap at 16 bits", "65537-1-1 0:0:0.0Z", {1, 1, 1, 0, 0, 0, 0}},
        {"ten kilobytes of digits", std::string(10240, '7'), {0xFFFF, 0, 0, 0, 0, 0, 0}},
    };
    for (const Row& row : rows) {
        SYSTEMTIME time{};
        // Set to a nonzero value beforehand, so that a parser that cleared the whole structure
        // would be noticed.
        time.wDayOfWeek = 4;
        CInstructionObject::ParseTimeText(row.text.c_str(), &time);
        const TimeFields got = {time.wYear,   time.wMonth,  time.wDay,         time.wHour,
                                time.wMinute, time.wSecond, time.wMilliseconds};
        EXPECT_EQ(got.year, row.expected.year) << row.name;
        EXPECT_EQ(got.month, row.expected.month) << row.name;
        EXPECT_EQ(got.day, row.expected.day) << row.name;
        EXPECT_EQ(got.hour, row.expected.hour) << row.name;
        EXPECT_EQ(got.minute, row.expected.minute) << row.name;
        EXPECT_EQ(got.second, row.expected.second) << row.name;
        EXPECT_EQ(got.milliseconds, row.expected.milliseconds) << row.name;
        EXPECT_EQ(time.wDayOfWeek, 4) << row.name << ": the day of the week is left alone";
    }
}

// The digit 3 anywhere in the text decides, and nothing else does: "3DES" selects AES-256, and
// "AES256" without a 3 selects 3DES.
TEST(CipherFromCspTest, AnyThreeSelectsAes) {
    struct Row {
        const char* text;
        ALG_ID expected;
    };
    const Row rows[] = {
        {"AES256-3", CALG_AES_256}, {"3", CALG_AES_256},  {"x3y", CALG_AES_256},
        {"3DES", CALG_AES_256},     {"AES256", CALG_3DES}, {"", CALG_3DES},
        {"des", CALG_3DES},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(CInstructionObject::CipherFromCsp(row.text), row.expected) << row.text;
    }
}

TEST(SetAppTypeFromGroupTest, FirstGroupNameFoundAnywhere) {
    struct Row {
        const char* group;
        LONG expected;
    };
    // The asterisk belongs to the name and case counts, so "Other Apps" and "*other apps" match
    // nothing. With two names in one text the order of the search decides, not their position:
    // "*Other Apps" is found before "*Web Site".
    const Row rows[] = {
        {"*Other Apps", kAppTypeOtherApps},
        {"*Web Site", kAppTypeWebSite},
        {"*Mainframe", kAppTypeMainframe},
        {"*Other Webs", kAppTypeOtherWebs},
        {"*Mainframe terminals of the east", kAppTypeMainframe},
        {"My *Other Webs", kAppTypeOtherWebs},
        {"*Web Site and *Other Apps", kAppTypeOtherApps},  // searched in a fixed order
        {"Other Apps", kAppTypeUnresolved},
        {"*other apps", kAppTypeUnresolved},
        {"", kAppTypeUnresolved},
    };
    CMemoryStorage store;
    for (const Row& row : rows) {
        // Each row needs a new record, because an unknown group keeps the earlier type. With a
        // shared one, the row "Other Apps" would still show the type of the row before it.
        CInstructionObject instruction(&store);
        instruction.SetAppTypeFromGroup(row.group);
        EXPECT_EQ(instruction.GetAppType(), row.expected) << row.group;
    }
}

TEST(SetAppTypeFromGroupTest, AnUnknownGroupKeepsAnEarlierType) {
    CMemoryStorage store;
    CInstructionObject instruction(&store);
    instruction.SetAppTypeFromGroup("*Mainframe");
    instruction.SetAppTypeFromGroup("Payroll");
    EXPECT_EQ(instruction.GetAppType(), kAppTypeMainframe);
}

TEST(IsDueAtTest, NowAndEarlierAreDueInvalidTimesAtOnce) {
    // The third number of a SYSTEMTIME is the day of the week, so this is 15 March 2024, 12:30.
    const SYSTEMTIME now = {2024, 3, 0, 15, 12, 30, 0, 0};
    struct Row {
        const char* name;
        SYSTEMTIME execution;
        bool due;
    };
    // The comparison includes equality. The two impossible dates lie in 2030, well after now, so
    // they are due because they are invalid and not because they are past.
    const Row rows[] = {
        {"equal to now", now, true},
        {"a millisecond earlier", {2024, 3, 0, 15, 12, 29, 59, 999}, true},
        {"a minute later", {2024, 3, 0, 15, 12, 31, 0, 0}, false},
        {"absent (all zero)", {}, true},
        {"month 13", {2030, 13, 0, 1, 0, 0, 0, 0}, true},
        {"February 30", {2030, 2, 0, 30, 0, 0, 0, 0}, true},
    };
    for (const Row& row : rows) EXPECT_EQ(IsDueAt(row.execution, now), row.due) << row.name;
}

}  // namespace
