/*
 * Tests reading the install path from the registry and joining a file name to it. The registry
 * tests write a value under the product key inside a TemporaryHome and then call GetInstallPath;
 * the join test needs no registry.
 */
#include "module/foundation/InstallPath.h"

#include <gtest/gtest.h>

#include <string>

#include "module/foundation/RegistryNames.h"
#include "platform/UniqueHandle.h"
#include "platform/testing/RegistryTesting.h"
#include "platform/testing/TemporaryHome.h"

namespace {

TEST(InstallPathTest, ReadsOnlyTerminatedTexts) {
    struct Row {
        const char* name;
        bool createKey;
        bool storeValue;
        DWORD type;
        std::string data;  // stored as given, `size` bytes of it
        // Kept apart from `data` so that a row can store fewer bytes than its text has: "/opt/xY"
        // with size 6 stores "/opt/x" and no terminating zero.
        DWORD size;
        const char* expected;
    };
    // The empty results come from different checks: length 0 is refused by the size query,
    // REG_DWORD and REG_BINARY by the type although their last byte is zero. The terminator alone
    // passes each check and is cut to an empty text.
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
        const detail::TemporaryHome home;  // fresh hives for each row
        // `createKey` counts only when no value is stored. It then makes the key without its
        // value, so the open succeeds and the size query is what fails.
        if (row.storeValue) {
            detail::SetRegistryValue(HKEY_LOCAL_MACHINE, kProductKey, kInstallPathValue, row.type,
                                     row.data.data(), row.size);
        } else if (row.createKey) {
            detail::CRegistryKey key;
            ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, kProductKey, 0, nullptr, 0,
                                      KEY_ALL_ACCESS, nullptr, key.Put(), nullptr),
                      static_cast<LSTATUS>(ERROR_SUCCESS));
        }
        EXPECT_EQ(GetInstallPath(), row.expected) << row.name;
    }
}

// Both writes happen in one home, so a result remembered from the first call would show up in the
// second.
TEST(InstallPathTest, ReadAfreshOnEveryCall) {
    const detail::TemporaryHome home;
    detail::SetRegistryText(HKEY_LOCAL_MACHINE, kProductKey, kInstallPathValue, "/opt/first");
    EXPECT_EQ(GetInstallPath(), "/opt/first");
    detail::SetRegistryText(HKEY_LOCAL_MACHINE, kProductKey, kInstallPathValue, "/opt/second");
    EXPECT_EQ(GetInstallPath(), "/opt/second");
}

TEST(AppendPath, JoinsWithOneSeparator) {
    struct Row {
        const char* name;
        std::string directory;
        const char* expected;
    };
    // The two long rows fail at different points. MAX_PATH - 5 characters pass the length check,
    // but a separator and the 11 characters of the name exceed the limit in PathAppendA. MAX_PATH
    // characters are refused before anything is copied.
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
