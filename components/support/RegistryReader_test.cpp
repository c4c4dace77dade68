// The registry reader as the module reaches it: CWinRegistry, bound to the
// support library on first use through the module's delay-load helper.
#include "components/support/RegistryReader.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "module/host/WinRegistry.h"
#include "platform/testing/RegistryTesting.h"
#include "platform/testing/ScopedEnvironment.h"
#include "platform/testing/TemporaryHome.h"

namespace {

constexpr char kKey[] = "SOFTWARE\\Tessarine";

using detail::SetRegistryNumber;
using detail::SetRegistryText;
using detail::SetRegistryValue;

// The members are constructed before SetUp writes its values and destroyed after the test body's
// own readers are gone, so the temporary home and the variable cover each test from end to end.
class RegistryReaderTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const std::string shell = std::string(kKey) + "\\Shell";
        SetRegistryText(HKEY_LOCAL_MACHINE, shell.c_str(), "Resource", "/opt/store.so");
        // One reference names a variable that testDir_ sets and the other one that is expected to
        // be unset, so a single value shows both replacement and keeping the text as written.
        SetRegistryText(HKEY_LOCAL_MACHINE, shell.c_str(), "Expandable",
                        "%SUPPORT_TEST_DIR%/x;%SUPPORT_UNSET%", REG_EXPAND_SZ);
        SetRegistryNumber(HKEY_LOCAL_MACHINE, shell.c_str(), "Number", 30);
        SetRegistryText(HKEY_LOCAL_MACHINE, kKey, "Top", "at the key itself");
        SetRegistryText(HKEY_CURRENT_USER, shell.c_str(), "NDelDays", "45");
        SetRegistryText(HKEY_CURRENT_USER, shell.c_str(), "Padded", " 7 ");
        SetRegistryText(HKEY_CURRENT_USER, shell.c_str(), "Word", "12abc");
        // This is 2^32, one more than a UINT can hold; "Largest" below is the last number that
        // fits.
        SetRegistryText(HKEY_CURRENT_USER, shell.c_str(), "TooBig", "4294967296");
        SetRegistryText(HKEY_CURRENT_USER, shell.c_str(), "Largest", "4294967295");
        // These bytes would read as 5 if the type were ignored, so the value shows that GetInt
        // checks for REG_DWORD. "ShortDword" has the right type but two bytes instead of four.
        SetRegistryValue(HKEY_CURRENT_USER, shell.c_str(), "Binary", REG_BINARY, "\x05\0\0\0", 4);
        SetRegistryValue(HKEY_CURRENT_USER, shell.c_str(), "ShortDword", REG_DWORD, "\x05\0", 2);
    }

    detail::TemporaryHome home_;
    detail::ScopedEnvironment testDir_{"SUPPORT_TEST_DIR", "/srv"};
};

// Each row differs from a successful read in one respect, such as the root, the key, the section,
// the stored type or the expand argument, so a failing row points at the rule that broke.
TEST_F(RegistryReaderTest, TextReadsGiveTheValueOrTheDefault) {
    struct Row {
        const char* name;
        eRoot root;
        const char* key;
        const char* section;
        const char* entry;
        int expand;
        const char* expected;
    };
    const Row rows[] = {
        {"present", eRootLocalMachine, kKey, "Shell", "Resource", 1, "/opt/store.so"},
        {"names ignore case", eRootLocalMachine, "software\\TESSARINE", "shell", "RESOURCE", 0,
         "/opt/store.so"},
        {"no section reads the key", eRootLocalMachine, kKey, nullptr, "Top", 0,
         "at the key itself"},
        {"empty section reads the key", eRootLocalMachine, kKey, "", "Top", 0, "at the key itself"},
        {"missing key", eRootLocalMachine, "SOFTWARE\\Elsewhere", "Shell", "Resource", 0,
         "default"},
        {"missing section", eRootLocalMachine, kKey, "Nowhere", "Resource", 0, "default"},
        {"missing value", eRootLocalMachine, kKey, "Shell", "Absent", 0, "default"},
        {"other root", eRootCurrentUser, kKey, "Shell", "Resource", 0, "default"},
        {"number is not text", eRootLocalMachine, kKey, "Shell", "Number", 0, "default"},
        {"expanded", eRootLocalMachine, kKey, "Shell", "Expandable", 1, "/srv/x;%SUPPORT_UNSET%"},
        {"as stored", eRootLocalMachine, kKey, "Shell", "Expandable", 0,
         "%SUPPORT_TEST_DIR%/x;%SUPPORT_UNSET%"},
    };
    for (const Row& row : rows) {
        // A fresh reader for each row lets the rows use different roots and keys. For "missing
        // key" the constructor opens nothing, and the read must still return the default.
        CWinRegistry reader(row.root, row.key, kRegistryOpenExisting, KEY_READ);
        const char* text = reader.GetProfileStringA(row.section, row.entry, "default", row.expand);
        ASSERT_NE(text, nullptr) << row.name;
        EXPECT_STREQ(text, row.expected) << row.name;
    }
}

TEST_F(RegistryReaderTest, NumberReadsGiveTheValueOrTheDefault) {
    struct Row {
        const char* name;
        eRoot root;
        const char* entry;
        unsigned expected;
    };
    // The default of 99 differs from what a careless parse would give: 12 for "12abc", 0 for
    // 4294967296 wrapped to 32 bits, or 5 for the binary value.
    const Row rows[] = {
        {"dword", eRootLocalMachine, "Number", 30},
        {"decimal text", eRootCurrentUser, "NDelDays", 45},
        {"blanks around digits", eRootCurrentUser, "Padded", 7},
        {"largest", eRootCurrentUser, "Largest", 4294967295u},
        {"digits then letters", eRootCurrentUser, "Word", 99},
        {"too big", eRootCurrentUser, "TooBig", 99},
        {"binary", eRootCurrentUser, "Binary", 99},
        {"dword of two bytes", eRootCurrentUser, "ShortDword", 99},
        {"text that is a path", eRootLocalMachine, "Resource", 99},
        {"missing", eRootCurrentUser, "Absent", 99},
    };
    for (const Row& row : rows) {
        // Asking for creation must open a key that already exists and leave its contents alone;
        // otherwise the values from SetUp would be lost and the first four rows would give 99.
        CWinRegistry reader(row.root, kKey, kRegistryCreateMissing, KEY_ALL_ACCESS);
        EXPECT_EQ(reader.GetProfileIntA("Shell", row.entry, 99), row.expected) << row.name;
    }
}

TEST_F(RegistryReaderTest, TextsStayValidWhileTheReaderLives) {
    CWinRegistry reader(eRootLocalMachine, kKey, kRegistryOpenExisting, KEY_READ);
    const char* first = reader.GetProfileStringA("Shell", "Resource", "", 1);
    const char* second = reader.GetProfileStringA(nullptr, "Top", "", 1);
    // Every successful read stores another text, even for the same entry, so this loop makes the
    // reader's storage grow well past the first two. In a container that moves its elements as it
    // grows, short strings held inside the string objects would change address and leave first and
    // second dangling.
    for (int i = 0; i < 100; ++i) reader.GetProfileStringA("Shell", "Resource", "", 1);
    EXPECT_STREQ(first, "/opt/store.so");
    EXPECT_STREQ(second, "at the key itself");
}

// Both readers return the default of 1, because "ModifyNotExist" is absent either way. Only the
// direct RegOpenKeyExA calls tell whether the key itself was created.
TEST_F(RegistryReaderTest, FlagOneCreatesAMissingKeyAndFlagZeroDoesNot) {
    const char* key = "SOFTWARE\\Tessarine\\Extensions\\Provisioning";
    {
        // The inner scope destroys this reader before the registry is checked, so the check sees
        // what remains once the reader is gone.
        CWinRegistry reader(eRootCurrentUser, key, kRegistryOpenExisting, KEY_READ);
        EXPECT_EQ(reader.GetProfileIntA("Settings", "ModifyNotExist", 1), 1u);
    }
    // One handle serves both checks: the first open is expected to fail and leave nothing in it,
    // and the second fills it.
    detail::CRegistryKey opened;
    EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, key, 0, KEY_READ, opened.Put()),
              static_cast<LSTATUS>(ERROR_FILE_NOT_FOUND));
    {
        CWinRegistry reader(eRootCurrentUser, key, kRegistryCreateMissing, KEY_ALL_ACCESS);
        EXPECT_EQ(reader.GetProfileIntA("Settings", "ModifyNotExist", 1), 1u);
    }
    EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, key, 0, KEY_READ, opened.Put()),
              static_cast<LSTATUS>(ERROR_SUCCESS));
}

}  // namespace
