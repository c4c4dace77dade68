/*
 * Runs the comparison over pairs of keys and checks the sign of the result. The rows cover the
 * two-level order, the fields that must not matter, and times that are not calendar dates.
 */
#include "module/foundation/InstructionTimes.h"

#include <gtest/gtest.h>

namespace {

constexpr SYSTEMTIME kInvalid = {2026, 4, 0, 31, 0, 0, 0, 0};  // 31 April

// A time in March 2026 with day of week 0, whatever the real weekday is, since the conversion
// ignores that field.
SYSTEMTIME At(WORD day, WORD hour) { return SYSTEMTIME{2026, 3, 0, day, hour, 0, 0, 0}; }

// Reduces a result to -1, 0 or 1, because the comparison promises a sign and no particular
// magnitude.
int Sign(int value) { return (value > 0) - (value < 0); }

TEST(CompareInstructionTimes, ExecutionTimeFirstThenCreationTime) {
    struct Row {
        const char* name;
        InstructionTimeKey a;
        InstructionTimeKey b;
        int expected;
    };
    // Where execution should decide, the creation times often point the other way: in the first
    // row `a` runs a day earlier but was created four days later, so comparing creation first
    // would give 1. SYSTEMTIME{} serves as a second invalid time, as its month and day are 0.
    const Row rows[] = {
        {"earlier execution first",
         {At(1, 9), At(5, 0), nullptr},
         {At(2, 9), At(1, 0), nullptr},
         -1},
        {"later execution after", {At(2, 10), At(1, 0), nullptr}, {At(2, 9), At(1, 0), nullptr}, 1},
        {"equal execution: earlier creation first",
         {At(3, 9), At(1, 8), nullptr},
         {At(3, 9), At(1, 9), nullptr},
         -1},
        {"equal execution: later creation after",
         {At(3, 9), At(2, 0), nullptr},
         {At(3, 9), At(1, 9), nullptr},
         1},
        {"equal in both", {At(3, 9), At(1, 9), nullptr}, {At(3, 9), At(1, 9), nullptr}, 0},
        {"day of week ignored",
         {{2026, 3, 6, 3, 9, 0, 0, 0}, At(1, 9), nullptr},
         {At(3, 9), At(1, 9), nullptr},
         0},
        {"invalid execution before valid",
         {kInvalid, At(9, 0), nullptr},
         {At(1, 0), At(1, 0), nullptr},
         -1},
        {"valid execution after invalid",
         {At(1, 0), At(1, 0), nullptr},
         {kInvalid, At(9, 0), nullptr},
         1},
        {"two invalid executions: creation decides",
         {kInvalid, At(2, 0), nullptr},
         {SYSTEMTIME{}, At(1, 0), nullptr},
         1},
        {"invalid creation before valid",
         {At(1, 0), kInvalid, nullptr},
         {At(1, 0), At(1, 0), nullptr},
         -1},
        {"invalid everywhere",
         {kInvalid, kInvalid, nullptr},
         {SYSTEMTIME{}, SYSTEMTIME{}, nullptr},
         0},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(Sign(CompareInstructionTimes(&row.a, &row.b)), row.expected) << row.name;
    }
}

}  // namespace
