/*
 * Checks PathAppendA on joins, on the length limit and on null arguments. The joins are a table of
 * folder, name and expected result, covering both kinds of slash. Because the function edits its
 * first argument in place, each case starts from a freshly filled buffer of MAX_PATH characters.
 */
#include "platform/Path.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(PathAppendA, JoinsFolderAndName) {
    struct Row {
        const char* name;
        const char* path;
        const char* more;
        const char* expected;
    };
    // Leading separators are dropped from the name only after a non-empty folder, so
    // "/opt/x/tandil6.dll" stays absolute after "". Separators that end the folder are all kept,
    // and ".." is not resolved.
    const Row rows[] = {
        {"backslash folder", "C:\\Program Files\\Tessarine", "tandil6.dll",
         "C:\\Program Files\\Tessarine\\tandil6.dll"},
        {"backslash folder ending in one", "C:\\Program Files\\Tessarine\\", "tandil6.dll",
         "C:\\Program Files\\Tessarine\\tandil6.dll"},
        {"empty folder keeps the bare name", "", "tandil6.dll", "tandil6.dll"},
        {"leading backslash absorbed", "C:\\dir", "\\tandil6.dll", "C:\\dir\\tandil6.dll"},
        {"doubled backslash kept", "C:\\dir\\\\", "x", "C:\\dir\\\\x"},
        {"forward slash folder", "C:/dir", "x", "C:/dir/x"},
        {"forward slash folder ending in one", "C:/dir/", "x", "C:/dir/x"},
        {"drive root", "C:\\", "x", "C:\\x"},
        {"no separator in folder", "C:", "x", "C:/x"},
        {"not canonicalised", "C:\\dir", "..\\x.dll", "C:\\dir\\..\\x.dll"},
        {"empty name", "C:\\dir", "", "C:\\dir"},
        {"install folder", "/opt/x", "tandil6.dll", "/opt/x/tandil6.dll"},
        {"install folder ending in slash", "/opt/x/", "tandil6.dll", "/opt/x/tandil6.dll"},
        {"leading slash absorbed", "/opt/x", "/tandil6.dll", "/opt/x/tandil6.dll"},
        {"absolute name after empty folder", "", "/opt/x/tandil6.dll", "/opt/x/tandil6.dll"},
        {"root folder", "/", "x", "/x"},
    };
    for (const Row& row : rows) {
        char buffer[MAX_PATH];
        std::snprintf(buffer, sizeof(buffer), "%s", row.path);
        EXPECT_TRUE(PathAppendA(buffer, row.more)) << row.name;
        EXPECT_STREQ(buffer, row.expected) << row.name;
    }
}

TEST(PathAppendA, ResultMustFitMaxPath) {
    // The longest result that fits is MAX_PATH - 1 characters, since the closing null takes the
    // last place.
    const std::string folder(MAX_PATH - 6, 'd');  // + "/" + 4 characters = MAX_PATH - 1
    char buffer[MAX_PATH];
    std::snprintf(buffer, sizeof(buffer), "%s", folder.c_str());
    EXPECT_TRUE(PathAppendA(buffer, "abcd"));
    EXPECT_EQ(std::string(buffer), folder + "/abcd");

    // The first call has already changed the buffer, so the folder is put in again.
    std::snprintf(buffer, sizeof(buffer), "%s", folder.c_str());
    // One character more makes MAX_PATH - 6 + 1 + 5 = MAX_PATH, which leaves no place for the
    // null. The path is then emptied, not cut short.
    EXPECT_FALSE(PathAppendA(buffer, "abcde"));
    EXPECT_STREQ(buffer, "");
}

// Unlike a result that is too long, a null name leaves the path as it was, because it is refused
// before anything is written.
TEST(PathAppendA, NullArgumentsChangeNothing) {
    char buffer[MAX_PATH] = "/opt/x";
    EXPECT_FALSE(PathAppendA(buffer, nullptr));
    EXPECT_STREQ(buffer, "/opt/x");
    EXPECT_FALSE(PathAppendA(nullptr, "x"));
}

}  // namespace
