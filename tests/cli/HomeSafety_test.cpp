// Homes that another user could have changed, run through every command of
// wendaro: each is refused with the setup exit code and one line naming the
// file, before anything is read or written. Another user is played by a uid
// that nobody uses (the tests run as root, which may give a file away; as
// any other user those rows are skipped). Reads of the home's files never
// wait (a FIFO in the home is refused, not opened for reading) and never
// follow a link.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tests/cli/CommandTesting.h"

namespace {

namespace fs = std::filesystem;
using namespace wendaro_testing;

constexpr int kExitSetup = 3;
constexpr uid_t kOtherUser = 54321;
constexpr fs::perms kPrivate = fs::perms::owner_read | fs::perms::owner_write;

// Every entry below `folder` as it is, without following a link or opening
// anything but a regular file: a regular file's bytes, a link's target, a
// folder or any other kind by its kind; with owner and mode.
std::map<std::string, std::string> Listing(const std::string& folder) {
    std::map<std::string, std::string> entries;
    std::error_code error;
    for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end;
         it.increment(error)) {
        const fs::path path = it->path();
        struct stat status {};
        if (::lstat(path.c_str(), &status) != 0) continue;
        std::string shown =
            std::to_string(status.st_uid) + " " + std::to_string(status.st_mode & 07777) + " ";
        if (S_ISREG(status.st_mode)) {
            // A large file by its size: its bytes stay as they are anyway.
            shown += status.st_size > (1 << 20) ? std::to_string(status.st_size) + " bytes"
                                                : ReadFile(path.string());
        } else if (S_ISLNK(status.st_mode)) {
            shown += "-> " + fs::read_symlink(path).string();
        } else {
            shown += S_ISDIR(status.st_mode) ? "<dir>" : "<other>";
        }
        entries[path.string()] = shown;
    }
    return entries;
}

void GiveAway(const std::string& path) { ASSERT_EQ(0, ::lchown(path.c_str(), kOtherUser, -1)); }

void Chmod(const std::string& path, fs::perms mode) { fs::permissions(path, mode); }

// Replaces `path` with a link to `target`.
void LinkInstead(const std::string& path, const std::string& target) {
    fs::remove(path);
    fs::create_symlink(target, path);
}

void FifoInstead(const std::string& path) {
    fs::remove(path);
    ASSERT_EQ(0, ::mkfifo(path.c_str(), 0600));
}

class HomeSafetyTest : public WendaroHomeTest {
  protected:
    // Only root may give a file away; the rows that need it say so when
    // they cannot run.
    bool CanActAsAnotherUser(const char* row) {
        if (::geteuid() == 0) return true;
        RecordProperty(row, "skipped: not root, so no file can be given to another user");
        return false;
    }
};

TEST_F(HomeSafetyTest, EveryCommandRefusesAnUnsafeHomeAndChangesNothing) {
    const std::string outside = temporary_.Path() + "/outside";
    const struct {
        const char* name;
        bool asAnotherUser;  // needs root to give a file away
        std::function<void(const std::string& home)> spoil;
        const char* file;  // named by the error line
        const char* says;
    } rows[] = {
        {"the home writable by its group", false,
         [](const std::string& h) { Chmod(h, fs::perms::owner_all | fs::perms::group_all); }, "",
         "writable by group or others (mode 0770)"},
        {"the home another user's", true, [](const std::string& h) { GiveAway(h); }, "",
         "belongs to user 54321"},
        {"the machine hive writable by others", false,
         [](const std::string& h) {
             Chmod(h + "/machine.reg", kPrivate | fs::perms::others_write);
         },
         "machine.reg", "writable by group or others"},
        {"the user hive another user's", true,
         [](const std::string& h) { GiveAway(h + "/user.reg"); }, "user.reg",
         "belongs to user 54321"},
        {"the store writable by its group", false,
         [](const std::string& h) { Chmod(h + "/store.db", kPrivate | fs::perms::group_write); },
         "store.db", "writable by group or others"},
        {"the template file another user's", true,
         [](const std::string& h) { GiveAway(h + "/templates.ini"); }, "templates.ini",
         "belongs to user 54321"},
        {"a key folder writable by others", false,
         [](const std::string& h) {
             fs::create_directories(h + "/keys/user");
             Chmod(h + "/keys/user", fs::perms::owner_all | fs::perms::others_all);
         },
         "keys/user", "writable by group or others"},
        {"the machine hive a link to a file of the user's", false,
         [&outside](const std::string& h) {
             fs::copy_file(h + "/machine.reg", outside);
             LinkInstead(h + "/machine.reg", outside);
         },
         "machine.reg", "a symbolic link"},
        {"the user hive a link to a device", false,
         [](const std::string& h) { LinkInstead(h + "/user.reg", "/dev/zero"); }, "user.reg",
         "a symbolic link"},
        {"the store a link", false,
         [&outside](const std::string& h) {
             fs::copy_file(h + "/store.db", outside);
             LinkInstead(h + "/store.db", outside);
         },
         "store.db", "a symbolic link"},
        {"the store's WAL a link", false,
         [&outside](const std::string& h) {
             WriteFile(outside, "", kPrivate);
             LinkInstead(h + "/store.db-wal", outside);
         },
         "store.db-wal", "a symbolic link"},
        {"the key folder a link", false,
         [&outside](const std::string& h) {
             fs::create_directory(outside, h);
             Chmod(outside, fs::perms::owner_all);
             LinkInstead(h + "/keys", outside);
         },
         "keys", "a symbolic link"},
        {"the user hive a FIFO", false, [](const std::string& h) { FifoInstead(h + "/user.reg"); },
         "user.reg", "not a regular file"},
        {"the template file a FIFO", false,
         [](const std::string& h) { FifoInstead(h + "/templates.ini"); }, "templates.ini",
         "not a regular file"},
        {"the template file larger than 64 MiB", false,
         [](const std::string& h) { fs::resize_file(h + "/templates.ini", (64 << 20) + 1); },
         "templates.ini", "larger than 64 MiB"},
    };
    const std::vector<std::string> commands[] = {
        {"run", "--passphrase-file", passphraseFile_},
        {"status"},
        {"creds"},
        {"events"},
        {"queue", "delete", "--config-key", "x"},
        {"store", "sections"},
        {"store", "get", "S", "A"},
        {"store", "set", "S", "A", "--text", "b"},
        {"selfcheck"},
        {"init", "--force", "--passphrase-file", passphraseFile_},
    };
    for (const auto& row : rows) {
        if (row.asAnotherUser && !CanActAsAnotherUser(row.name)) continue;
        fs::remove_all(home_);
        fs::remove_all(outside);
        InitHome();
        row.spoil(home_);
        const std::string file = home_ + (*row.file == '\0' ? "" : "/") + row.file;
        const auto before = Listing(temporary_.Path());
        for (const auto& command : commands) {
            const Outcome outcome = Wendaro(command);
            const std::string what = std::string(row.name) + ", " + command[0];
            EXPECT_EQ(kExitSetup, outcome.code) << what << ": " << outcome.err;
            EXPECT_TRUE(IsOneLine(outcome.err)) << what << ": " << outcome.err;
            EXPECT_NE(std::string::npos, outcome.err.find(file + ": " + row.says))
                << what << ": " << outcome.err;
            EXPECT_EQ("", outcome.out) << what;
            EXPECT_EQ(before, Listing(temporary_.Path())) << what;
        }
    }
}

// init makes a home in a new folder or an empty one of the user's; it writes
// into a folder with anything in it only with --force, and never into one
// that others could have changed.
TEST_F(HomeSafetyTest, InitWritesOnlyIntoANewOrEmptyFolderOfTheUsers) {
    const struct {
        const char* name;
        bool asAnotherUser;
        std::function<void(const std::string& home)> prepare;  // the home exists after it
        bool force;
        int code;
        const char* says;  // in the error line
    } rows[] = {
        {"an empty folder", false, [](const std::string& home) { fs::create_directory(home); },
         false, 0, ""},
        {"a folder holding a file", false,
         [](const std::string& home) {
             fs::create_directory(home);
             WriteFile(home + "/notes.txt", "mine", kPrivate);
         },
         false, 5, "is not empty"},
        {"a folder holding a file, with --force", false,
         [](const std::string& home) {
             fs::create_directory(home);
             WriteFile(home + "/notes.txt", "mine", kPrivate);
         },
         true, 0, ""},
        {"an empty folder that others may write", false,
         [](const std::string& home) {
             fs::create_directory(home);
             Chmod(home, fs::perms::all);
         },
         false, 3, "writable by group or others (mode 0777)"},
        {"an empty folder of another user's", true,
         [](const std::string& home) {
             fs::create_directory(home);
             GiveAway(home);
         },
         false, 3, "belongs to user 54321"},
        {"a home writable by its group, with --force", false,
         [this](const std::string& home) {
             InitHome();
             Chmod(home, fs::perms::owner_all | fs::perms::group_all);
         },
         true, 3, "writable by group or others"},
    };
    for (const auto& row : rows) {
        if (row.asAnotherUser && !CanActAsAnotherUser(row.name)) continue;
        fs::remove_all(home_);
        row.prepare(home_);
        const auto before = Listing(temporary_.Path());
        const Outcome init = row.force ? Init({"--force"}) : Init();
        EXPECT_EQ(row.code, init.code) << row.name << ": " << init.err;
        if (row.code == 0) {
            EXPECT_TRUE(fs::exists(Path("store.db"))) << row.name;
            continue;
        }
        EXPECT_TRUE(IsOneLine(init.err)) << row.name << ": " << init.err;
        EXPECT_NE(std::string::npos, init.err.find(home_)) << row.name << ": " << init.err;
        EXPECT_NE(std::string::npos, init.err.find(row.says)) << row.name << ": " << init.err;
        EXPECT_EQ(before, Listing(temporary_.Path())) << row.name;
    }
}

}  // namespace
