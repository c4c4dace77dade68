/*
 * Checks how the home folder is chosen from three environment variables, and how private folders
 * and files are made on disk. The first test runs a table of environments through HomeDirectory
 * and HomePath. The others work inside a TemporaryHome and look at the modes, content and return
 * values that result.
 */
#include "platform/Home.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>

#include "platform/testing/ScopedEnvironment.h"
#include "platform/testing/TemporaryHome.h"

namespace {

using detail::ScopedEnvironment;

// Gives 0 when stat fails, so a missing file fails the mode comparisons instead of passing
// unnoticed.
mode_t ModeOf(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

TEST(HomeDirectory, FollowsTheEnvironmentInOrder) {
    struct Row {
        const char* name;
        const char* home;
        const char* data;
        const char* user;
        const char* expected;
    };
    const Row rows[] = {
        {"explicit home wins", "/srv/w", "/data", "/home/u", "/srv/w"},
        {"trailing slashes dropped", "/srv/w//", nullptr, "/home/u", "/srv/w"},
        {"empty home is unset", "", "/data", "/home/u", "/data/wendaro"},
        {"data folder", nullptr, "/data", "/home/u", "/data/wendaro"},
        {"user's data folder", nullptr, nullptr, "/home/u", "/home/u/.local/share/wendaro"},
        {"nothing set: no home", nullptr, nullptr, nullptr, ""},
        {"all empty: no home", "", "", "", ""},
    };
    for (const Row& row : rows) {
        // Each row names all three variables, null included, so that the result does not hang on
        // the environment the tests were started in.
        ScopedEnvironment home("WENDARO_HOME", row.home);
        ScopedEnvironment data("XDG_DATA_HOME", row.data);
        ScopedEnvironment user("HOME", row.user);
        EXPECT_EQ(detail::HomeDirectory(), row.expected) << row.name;
        // Without a home the path must be empty too, not "/user.reg" in the root folder.
        EXPECT_EQ(detail::HomePath("user.reg"),
                  *row.expected == '\0' ? std::string() : std::string(row.expected) + "/user.reg")
            << row.name;
    }
}

TEST(PrivateFiles, FoldersAndFilesAreMadeForTheOwnerOnly) {
    detail::TemporaryHome home;
    // The mask belongs to the whole process, so only EXPECT is used until it is put back: a failed
    // ASSERT would return early and leave it at 0.
    const mode_t oldMask = ::umask(0);  // the widest a process could ask for
    const std::string folder = home.Path() + "/a/b";
    const std::string file = folder + "/secret";
    EXPECT_TRUE(detail::EnsurePrivateDirectory(folder));
    EXPECT_TRUE(detail::EnsurePrivateFile(file));
    ::umask(oldMask);
    // The parent made on the way must be as private as the folder asked for.
    EXPECT_EQ(ModeOf(home.Path() + "/a"), 0700u);
    EXPECT_EQ(ModeOf(folder), 0700u);
    EXPECT_EQ(ModeOf(file), 0600u);
}

TEST(PrivateFiles, AnExistingFileIsLeftAsItIs) {
    detail::TemporaryHome home;
    const std::string file = home.Path() + "/kept";
    // The unnamed stream closes at the end of this statement, so the content is on file before the
    // next call.
    std::ofstream(file) << "content";
    ASSERT_TRUE(detail::EnsurePrivateFile(file));
    std::ifstream in(file);
    std::string content;
    std::getline(in, content);
    EXPECT_EQ(content, "content");
}

TEST(PrivateFiles, FailuresAreReported) {
    detail::TemporaryHome home;
    const std::string plainFile = home.Path() + "/file";
    std::ofstream(plainFile) << "x";
    // Here mkdir fails with EEXIST, which is passed over; the S_ISDIR check is what refuses the
    // path.
    EXPECT_FALSE(detail::EnsurePrivateDirectory(plainFile)) << "a file is not a folder";
    // The parent folder is not created, so open fails with ENOENT rather than EEXIST.
    EXPECT_FALSE(detail::EnsurePrivateFile(home.Path() + "/missing/secret"));
    EXPECT_FALSE(detail::EnsurePrivateDirectory(""));
}

}  // namespace
