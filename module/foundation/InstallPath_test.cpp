#include "module/foundation/InstallPath.h"

#include <gtest/gtest.h>

#include <string>

#include "module/foundation/testdata/TempRegistryHome.h"

namespace {

using InstallPathTest = TempRegistryHome;

TEST_F(InstallPathTest, ReadsOnlyTerminatedTexts) {
    struct Row {
        const char* name;
        bool createKey;
        bool storeValue;
        DWORD type;
        std::string data;  // stored as given, `size` bytes of it
        DWORD size;
        const char* expected;
    };
    const Row rows[] = {
        {"REG_SZ with its terminator", true, true, REG_SZ, std::string("/opt/x\0", 7), 7, "/opt/x"},
        {"REG_EXPAND_SZ used unexpanded", true, true, REG_EXPAND_SZ, std::string("$HOME/x\0", 8), 8,
         "$HOME/x"},
        {"key missing", false, false, REG_SZ, "", 0, ""},
        {"value missing", true, false, REG_SZ, "", 0, ""},
        {"REG_DWORD", true, true, REG_DWORD, std::string("\x2F\0\0\0", 4), 4, ""},
        {"REG_BINARY ending in zero", true, true, REG_BINARY, std::string("/x\0", 3), 3, ""},
        {"REG_SZ without terminator", true, true, REG_SZ, "/opt/xY", 6, ""},
        {"REG_SZ of length 0", true, true, REG_SZ, "Y", 0, ""},
        {"REG_SZ of the terminator alone", true, true, REG_SZ, std::string("\0", 1), 1, ""},
    };
    for (const Row& row : rows) {
        TearDown();
        SetUp();
        if (row.storeValue) {
            StoreInstallPath(row.type, row.data.data(), row.size);
        } else if (row.createKey) {
            HKEY key = nullptr;
            ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, kProductKey, 0, nullptr, 0,
                                      KEY_ALL_ACCESS, nullptr, &key, nullptr),
                      static_cast<LSTATUS>(ERROR_SUCCESS));
            RegCloseKey(key);
        }
        EXPECT_EQ(GetInstallPath(), row.expected) << row.name;
    }
}

TEST_F(InstallPathTest, ReadAfreshOnEveryCall) {
    StoreInstallPath("/opt/first");
    EXPECT_EQ(GetInstallPath(), "/opt/first");
    StoreInstallPath("/opt/second");
    EXPECT_EQ(GetInstallPath(), "/opt/second");
}

TEST(AppendPath, JoinsWithOneSeparator) {
    struct Row {
        const char* name;
        std::string directory;
        const char* expected;
    };
    const Row rows[] = {
        {"no trailing separator", "/opt/tessarine", "/opt/tessarine/tandil6.dll"},
        {"trailing separator", "/opt/tessarine/", "/opt/tessarine/tandil6.dll"},
        {"empty directory gives the bare name", "", "tandil6.dll"},
        {"result too long", std::string(MAX_PATH - 5, 'd'), ""},
        {"directory too long", std::string(MAX_PATH, 'd'), ""},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(AppendPath(row.directory, "tandil6.dll"), row.expected) << row.name;
    }
}

}  // namespace
