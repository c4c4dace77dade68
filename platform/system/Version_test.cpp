/*
 * Drives the platform's version test and user-name query through their public calls. A test first
 * sets what the system reports through the testing seams, then calls VerifyVersionInfoA or
 * GetUserNameA and compares the result, the last error and the output. What a seam sets lasts
 * beyond one call, so the fixture puts both back after each test.
 */
#include "platform/Version.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/testing/VersionTesting.h"

namespace {

class VersionTest : public ::testing::Test {
  protected:
    // Runs even when a fatal assertion ends a test early, so a version or name set in one test
    // cannot leak into the next.
    void TearDown() override {
        detail::ResetReportedVersionForTesting();
        detail::ResetUserNameForTesting();
    }
};

BOOL Verify(DWORD major, DWORD minor, BYTE majorCondition, BYTE minorCondition) {
    OSVERSIONINFOEXA info{};
    info.dwOSVersionInfoSize = sizeof info;
    info.dwMajorVersion = major;
    info.dwMinorVersion = minor;
    ULONGLONG mask = VerSetConditionMask(0, VER_MAJORVERSION, majorCondition);
    mask = VerSetConditionMask(mask, VER_MINORVERSION, minorCondition);
    return VerifyVersionInfoA(&info, VER_MAJORVERSION | VER_MINORVERSION, mask);
}

TEST_F(VersionTest, ConditionMaskLayout) {
    ULONGLONG mask = VerSetConditionMask(0, VER_MAJORVERSION, VER_GREATER_EQUAL);
    mask = VerSetConditionMask(mask, VER_MINORVERSION, VER_EQUAL);
    // Minor is type bit 0 and major bit 1, so major's condition 3 moves up three bits to 0x18 and
    // minor's 1 stays lowest: 0x19. Below, VER_LESS_EQUAL (5) replaces that 1 and gives 0x1D.
    EXPECT_EQ(mask, 0x19u);
    // Setting a field again replaces its condition.
    EXPECT_EQ(VerSetConditionMask(mask, VER_MINORVERSION, VER_LESS_EQUAL), 0x1Du);
}

// Expected outcomes for reported versions 5.0, 5.1, 5.2, 6.0, 6.1, 6.2 of
// four tests against 5.1.
TEST_F(VersionTest, MajorMinorHierarchy) {
    struct Row {
        const char* name;
        BYTE major;
        BYTE minor;
        bool expected[6];
    };
    // The minor version counts only when the majors tie: 6.0 passes the first row although 0 is
    // not 1. In the last row a tie under major > asks for a greater minor, whatever the minor's
    // own condition: 5.0 fails although 0 <= 1, and 5.2 passes.
    const Row rows[] = {
        {"major >=, minor ==",
         VER_GREATER_EQUAL,
         VER_EQUAL,
         {false, true, false, true, true, true}},
        {"major >=, minor >=",
         VER_GREATER_EQUAL,
         VER_GREATER_EQUAL,
         {false, true, true, true, true, true}},
        {"major ==, minor ==", VER_EQUAL, VER_EQUAL, {false, true, false, false, false, false}},
        {"major >, minor <=", VER_GREATER, VER_LESS_EQUAL, {false, false, true, true, true, true}},
    };
    const DWORD reported[6][2] = {{5, 0}, {5, 1}, {5, 2}, {6, 0}, {6, 1}, {6, 2}};
    for (const Row& row : rows) {
        for (int i = 0; i < 6; ++i) {
            detail::SetReportedVersionForTesting(reported[i][0], reported[i][1]);
            // Clears any earlier code, so that the check below sees only what this call set.
            SetLastError(0);
            const BOOL holds = Verify(5, 1, row.major, row.minor);
            EXPECT_EQ(holds != FALSE, row.expected[i])
                << row.name << " on " << reported[i][0] << "." << reported[i][1];
            if (!holds) {
                EXPECT_EQ(GetLastError(), ERROR_OLD_WIN_VERSION) << row.name;
            }
        }
    }
}

TEST_F(VersionTest, DefaultReportIsSixTwo) { EXPECT_TRUE(Verify(6, 2, VER_EQUAL, VER_EQUAL)); }

TEST_F(VersionTest, InvalidArguments) {
    OSVERSIONINFOEXA info{};
    const ULONGLONG mask = VerSetConditionMask(0, VER_MAJORVERSION, VER_EQUAL);
    EXPECT_FALSE(VerifyVersionInfoA(nullptr, VER_MAJORVERSION, mask));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_FALSE(VerifyVersionInfoA(&info, 0, mask));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    // The minor version is tested but has no condition.
    EXPECT_FALSE(VerifyVersionInfoA(&info, VER_MAJORVERSION | VER_MINORVERSION, mask));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST_F(VersionTest, UserNameSizes) {
    detail::SetUserNameForTesting("root");
    struct Row {
        const char* name;
        bool nullBuffer;
        DWORD size;
        bool succeeds;
    };
    const Row rows[] = {
        {"NULL buffer, size 0", true, 0, false},   {"size 2", false, 2, false},
        {"no room for the zero", false, 4, false}, {"exact", false, 5, true},
        {"roomy", false, UNLEN + 1, true},
    };
    for (const Row& row : rows) {
        char buffer[UNLEN + 1];
        // A failed call must leave the buffer alone; the filler makes a write to its first byte
        // visible.
        std::memset(buffer, 'x', sizeof buffer);
        DWORD size = row.size;
        SetLastError(0);
        const BOOL ok = GetUserNameA(row.nullBuffer ? nullptr : buffer, &size);
        EXPECT_EQ(ok != FALSE, row.succeeds) << row.name;
        // Success or failure, the size comes back as 5: four letters and the terminator.
        EXPECT_EQ(size, 5u) << row.name;
        if (row.succeeds) {
            EXPECT_STREQ(buffer, "root") << row.name;
        } else {
            EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER) << row.name;
            EXPECT_EQ(buffer[0], 'x') << row.name;
        }
    }
}

TEST_F(VersionTest, UserNameFailureAndTheRealAccount) {
    detail::FailUserNameForTesting(ERROR_ACCESS_DENIED);
    char buffer[UNLEN + 1] = {};
    DWORD size = sizeof buffer;
    EXPECT_FALSE(GetUserNameA(buffer, &size));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);

    detail::ResetUserNameForTesting();
    size = sizeof buffer;
    ASSERT_TRUE(GetUserNameA(buffer, &size));
    EXPECT_EQ(size, std::strlen(buffer) + 1);
    // The size counts the terminator, so more than 1 means a name that is not empty.
    EXPECT_GT(size, 1u);
}

}  // namespace
