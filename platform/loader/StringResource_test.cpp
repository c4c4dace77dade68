/*
 * Tests string lookup in a loaded library, in the executable and in a module without a table. The
 * fixture holds the probe library open during each test, and the executable exports a small table
 * of its own.
 */
#include "platform/StringResource.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/Loader.h"

namespace {

constexpr detail::StringResource kStrings[] = {
    {118, "Own executable text"},
};

}  // namespace

WENDARO_STRING_TABLE(kStrings);

namespace {

class LoadStringTest : public ::testing::Test {
  protected:
    void SetUp() override {
        probe_ = LoadLibraryA("loader_probe.dll");
        // A failure here skips the test body. TearDown still runs, and FreeLibrary then merely
        // refuses the null handle.
        ASSERT_NE(probe_, nullptr) << detail::LastLoadError();
    }
    void TearDown() override { FreeLibrary(probe_); }

    HMODULE probe_ = nullptr;
};

TEST_F(LoadStringTest, ReadsTheModulesTable) {
    struct Row {
        const char* name;
        UINT id;
        int size;
        int expectedLength;
        const char* expectedText;
        DWORD expectedError;
    };
    // Stands for an error value that the call left alone, as a successful lookup does, even for
    // empty text.
    constexpr DWORD kUntouched = 0xDEAD;
    // Ids 102 and 111 divide by 16 to 6, the block of 101, so they are gaps in a present block.
    // 112 gives 7, where the probe has no strings.
    const Row rows[] = {
        {"fits", 101, 64, 36, "Instruction retrieved from the queue", kUntouched},
        {"cut to size - 1", 101, 10, 9, "Instructi", kUntouched},
        {"size 1 leaves only the NUL", 101, 1, 0, "", kUntouched},
        {"another id", 103, 64, 16, "Credential added", kUntouched},
        {"empty text", 104, 64, 0, "", kUntouched},
        {"missing id in a present block", 102, 64, 0, "", ERROR_SUCCESS},
        {"missing id at the block's end", 111, 64, 0, "", ERROR_SUCCESS},
        {"block absent", 200, 64, 0, "", ERROR_RESOURCE_NAME_NOT_FOUND},
        {"block absent, far", 5000, 64, 0, "", ERROR_RESOURCE_NAME_NOT_FOUND},
        {"the next block", 112, 64, 0, "", ERROR_RESOURCE_NAME_NOT_FOUND},
    };
    for (const Row& row : rows) {
        char buffer[64];
        // The filler makes a missing terminator show up in the string comparison.
        std::memset(buffer, 'x', sizeof(buffer));
        SetLastError(kUntouched);
        EXPECT_EQ(LoadStringA(probe_, row.id, buffer, row.size), row.expectedLength) << row.name;
        EXPECT_STREQ(buffer, row.expectedText) << row.name;
        EXPECT_EQ(GetLastError(), row.expectedError) << row.name;
    }
}

TEST_F(LoadStringTest, NullModuleIsTheExecutable) {
    char buffer[64];
    EXPECT_EQ(LoadStringA(nullptr, 118, buffer, sizeof(buffer)), 19);
    EXPECT_STREQ(buffer, "Own executable text");
    // 101 exists only in the probe, so finding nothing proves that the executable's table was
    // searched.
    EXPECT_EQ(LoadStringA(nullptr, 101, buffer, sizeof(buffer)), 0);
    EXPECT_STREQ(buffer, "");
}

TEST_F(LoadStringTest, ModuleWithoutTableOrHandle) {
    HMODULE plain = LoadLibraryA("libloader_recorder.so");
    ASSERT_NE(plain, nullptr);
    char buffer[16] = "x";
    EXPECT_EQ(LoadStringA(plain, 101, buffer, sizeof(buffer)), 0);
    EXPECT_EQ(GetLastError(), ERROR_RESOURCE_NAME_NOT_FOUND);
    EXPECT_STREQ(buffer, "");
    FreeLibrary(plain);

    std::strcpy(buffer, "x");
    // The address of a local is no listed handle; the loader compares it without reading through
    // it.
    int notAModule = 0;
    EXPECT_EQ(LoadStringA(reinterpret_cast<HMODULE>(&notAModule), 101, buffer, sizeof(buffer)), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_STREQ(buffer, "");

    std::strcpy(buffer, "x");
    // Size 0 is refused before the buffer is written, so the "x" survives.
    EXPECT_EQ(LoadStringA(probe_, 101, buffer, 0), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_STREQ(buffer, "x");
}

}  // namespace
