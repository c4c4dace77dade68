// The home folder on Windows: WENDARO_HOME, else %LOCALAPPDATA%\Wendaro, and
// folders and files made private to the user by their access list.
#include "platform/Home.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/testing/PrivateFiles.h"
#include "platform/testing/ScopedEnvironment.h"
#include "platform/testing/TemporaryHome.h"

namespace {

// Covers the choice between the two variables and the trimming of the result.
TEST(HomeDirectory, TakesWendaroHomeElseTheLocalApplicationData) {
    struct Row {
        const char* name;
        const char* wendaroHome;  // NULL: unset
        const char* localAppData;
        const char* expected;
    };
    const Row rows[] = {
        {"WENDARO_HOME wins", "D:\\w", "C:\\Users\\u\\AppData\\Local", "D:\\w"},
        {"its trailing separators go", "D:\\w\\\\", nullptr, "D:\\w"},
        {"a forward slash too", "D:/w/", nullptr, "D:/w"},
        {"but not a drive's root", "D:\\", nullptr, "D:\\"},
        {"the local application data", nullptr, "C:\\Users\\u\\AppData\\Local",
         "C:\\Users\\u\\AppData\\Local\\Wendaro"},
        {"an empty WENDARO_HOME counts as none", "", "C:\\L", "C:\\L\\Wendaro"},
        {"neither: no home", nullptr, nullptr, ""},
    };
    for (const Row& row : rows) {
        // Both variables are set or unset for every row, so the values of the machine running the
        // test play no part.
        detail::ScopedEnvironment home("WENDARO_HOME", row.wendaroHome);
        detail::ScopedEnvironment local("LOCALAPPDATA", row.localAppData);
        EXPECT_EQ(detail::HomeDirectory(), row.expected) << row.name;
    }
}

TEST(HomePath, JoinsWithABackslashAndIsEmptyWithoutAHome) {
    {
        detail::ScopedEnvironment home("WENDARO_HOME", "D:\\w");
        EXPECT_EQ(detail::HomePath("store.db"), "D:\\w\\store.db");
    }
    {
        // The root keeps its separator, and the join must not add a second one.
        detail::ScopedEnvironment home("WENDARO_HOME", "D:\\");
        EXPECT_EQ(detail::HomePath("store.db"), "D:\\store.db");
    }
    // Both must be unset, as either one alone would supply a home.
    detail::ScopedEnvironment home("WENDARO_HOME", nullptr);
    detail::ScopedEnvironment local("LOCALAPPDATA", nullptr);
    EXPECT_EQ(detail::HomePath("store.db"), "");
}

class PrivateFilesTest : public ::testing::Test {
  protected:
    // Made anew for each test, since every test gets its own fixture object.
    detail::TemporaryHome home_;
};

TEST_F(PrivateFilesTest, FoldersAreMadeWithEveryMissingOneAboveThemPrivate) {
    const std::string top = home_.Path() + "\\a";
    // Mixes both separators, as either one ends a folder's name.
    const std::string deepest = top + "\\b/c";
    ASSERT_TRUE(detail::EnsurePrivateDirectory(deepest));
    for (const std::string& folder : {top, top + "\\b", deepest}) {
        EXPECT_TRUE(detail::IsPrivateFolder(folder)) << folder;
    }
    // The home existed before the call, and folders already there are left as they are.
    EXPECT_FALSE(detail::IsPrivateFolder(home_.Path())) << "the test's home, made without the list";
    EXPECT_TRUE(detail::EnsurePrivateDirectory(deepest)) << "an existing folder is fine";
    // The last prefix then ends in a separator and is skipped, and the check of the whole path
    // still finds the folder.
    EXPECT_TRUE(detail::EnsurePrivateDirectory(deepest + "\\")) << "so is a trailing separator";
}

TEST_F(PrivateFilesTest, WhatIsNoFolderFails) {
    const std::string file = home_.Path() + "\\file";
    std::ofstream(file) << "x";
    // Zeroed before each call, so that a value left by an earlier one cannot satisfy the check.
    errno = 0;
    // Creation reports that the name already exists, which is let through; the final check then
    // finds a file and sets ENOTDIR.
    EXPECT_FALSE(detail::EnsurePrivateDirectory(file));
    EXPECT_EQ(errno, ENOTDIR);
    errno = 0;
    // Here creating the folder below the file fails, so errno comes from the translated system
    // error, and only its being set is checked.
    EXPECT_FALSE(detail::EnsurePrivateDirectory(file + "\\below"));
    EXPECT_NE(errno, 0);
    errno = 0;
    EXPECT_FALSE(detail::EnsurePrivateDirectory(""));
    EXPECT_EQ(errno, ENOENT);
}

TEST_F(PrivateFilesTest, FilesAreMadePrivateAndExistingOnesLeftAlone) {
    const std::string made = home_.Path() + "\\made";
    ASSERT_TRUE(detail::EnsurePrivateFile(made));
    EXPECT_TRUE(detail::IsPrivateFile(made));
    // A new file is created empty and closed again, ready for others to open.
    EXPECT_EQ(std::filesystem::file_size(made), 0u);

    const std::string existing = home_.Path() + "\\existing";
    std::ofstream(existing) << "kept";
    ASSERT_TRUE(detail::EnsurePrivateFile(existing));
    // Four bytes are the length of the text written above, so the file was not emptied.
    EXPECT_EQ(std::filesystem::file_size(existing), 4u) << "an existing file is left as it is";

    errno = 0;
    // Unlike EnsurePrivateDirectory, this function makes no folders, so a missing one above the
    // file is a failure.
    EXPECT_FALSE(detail::EnsurePrivateFile(home_.Path() + "\\missing\\file"));
    EXPECT_NE(errno, 0);
}

}  // namespace
