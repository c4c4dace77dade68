// The database file: where it is, who may read it, and files that are not
// the store's.
#include "components/store/StoreDatabase.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include "components/store/StoreResults.h"
#include "components/store/StoreTesting.h"
#include "platform/testing/PrivateFiles.h"

namespace store {
namespace {

namespace fs = std::filesystem;
using testing::CStoreServer;
using testing::CTemporaryHome;
using testing::Read;
using testing::Write;

// Reads in binary, so the bytes come back exactly. A path that cannot be opened gives an empty
// string, not an error, and a symbolic link is followed to its target.
std::string FileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

bool RunSql(const std::string& path, const char* sql) {
    sqlite3* db = nullptr;
    // sqlite3_open creates a missing database, so this can make a file as well as change one.
    bool ok = sqlite3_open(path.c_str(), &db) == SQLITE_OK &&
              sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
    // The handle is closed even when opening failed, because SQLite usually hands one out then
    // too; closing NULL does nothing. As the last connection to a WAL database, it also moves the
    // change into the main file, which is what FileBytes reads.
    sqlite3_close(db);
    return ok;
}

#ifndef _WIN32
fs::perms ModeOf(const std::string& path) {
    // The mask drops the bits outside the permissions, so the result compares equal to a plain
    // combination of flags.
    return fs::status(path).permissions() & fs::perms::mask;
}
#endif

class StoreDatabaseTest : public ::testing::Test {
  protected:
    // A fatal failure here keeps the test body from running.
    void SetUp() override { ASSERT_TRUE(server_.IsLoaded()); }

    // A store database with enough values to span several pages, closed.
    void MakeStore(const std::string& path) {
        // The setting stays on `path` after the return, so a caller that wants another file opened
        // must set it again.
        testing::SetDatabaseSetting(path);
        ComPtr<IManageStorage> store;
        ASSERT_HR(S_OK, server_.Create(&store)) << server_.LastError();
        ASSERT_HR(S_OK, store->SelectSection(0, "S"));
        // 200 values of 100 bytes are 20,000 bytes of data, more than the three 4096-byte blocks
        // that the damaged-store row requires.
        for (int i = 0; i < 200; ++i) {
            ASSERT_HR(S_OK, Write(store.Get(), ("Value" + std::to_string(i)).c_str(),
                                  std::string(100, 'v')));
        }
        ASSERT_HR(S_OK, store->Save());
    }

    CTemporaryHome home_;
    // Declared after home_, so it is destroyed first, while home_ still exists.
    CStoreServer server_;
};

TEST_F(StoreDatabaseTest, FilesThatAreNotTheStoresAreRefusedAndLeftAsTheyWere) {
    const std::string path = home_.Path() + "/foreign.db";
    const struct {
        const char* name;
        std::function<void()> make;
        const char* reason;
    } rows[] = {
        {"text file", [&] { WriteFile(path, "[Section]\nName=Value\n"); },
         "not a credential store"},
        {"another application's database",
         [&] { ASSERT_TRUE(RunSql(path, "CREATE TABLE t(x); INSERT INTO t VALUES (1);")); },
         "another application"},
        {"store of a later version",
         [&] {
             MakeStore(path);
             // Only the version changes; the tables and the application_id remain, so the refusal
             // must come from the version check.
             ASSERT_TRUE(RunSql(path, "PRAGMA user_version = 2"));
         },
         "version 2"},
        {"store with its tables gone",
         [&] {
             MakeStore(path);
             ASSERT_TRUE(RunSql(path, "DROP TABLE store_value"));
         },
         "tables missing"},
        {"damaged store",
         [&] {
             MakeStore(path);
             std::string bytes = FileBytes(path);
             ASSERT_GT(bytes.size(), 3 * 4096u);
             // Overwrites the second 4096-byte block with as many bytes, so the file keeps its
             // size. The first block, with SQLite's header, application_id and user_version, stays
             // intact: the file still looks like a store at its start.
             bytes.replace(4096, 4096, 4096, '\xFF');
             WriteFile(path, bytes);
         },
         "damaged"},
#ifndef _WIN32
        // A link could lead the store's writes to any file of the user's.
        // (Windows has links, but Wine makes none.)
        {"link to a store",
         [&] {
             // The target is a valid store, which leaves the link itself as the only reason to
             // refuse.
             MakeStore(home_.Path() + "/linked.db");
             fs::create_symlink(home_.Path() + "/linked.db", path);
         },
         "symbolic link"},
#endif
    };
    for (const auto& row : rows) {
        // Removes a link itself, not its target, and is no error when nothing is there, as before
        // the first row.
        fs::remove(path);
        row.make();
        // Set after make(), because MakeStore may have pointed the setting at another file, as in
        // the link row.
        testing::SetDatabaseSetting(path);
        const std::string before = FileBytes(path);
        ComPtr<IManageStorage> store;
        EXPECT_HR(kStoreDatabaseError, server_.Create(&store)) << row.name;
        EXPECT_EQ(nullptr, store.Get()) << row.name;
        const std::string message = server_.LastError();
        EXPECT_NE(std::string::npos, message.find(path)) << row.name << ": " << message;
        EXPECT_NE(std::string::npos, message.find(row.reason)) << row.name << ": " << message;
        // In the link row this compares the linked store's bytes, so a write through the link
        // would show up here.
        EXPECT_EQ(before, FileBytes(path)) << row.name;
    }
}

TEST_F(StoreDatabaseTest, TheDatabaseSettingNamesTheFileAndItIsPrivate) {
    const std::string folder = home_.Path() + "/elsewhere/deeper";
    const std::string path = folder + "/credentials.db";
    testing::SetDatabaseSetting(path);
    ComPtr<IManageStorage> store;
    ASSERT_HR(S_OK, server_.Create(&store)) << server_.LastError();
    ASSERT_HR(S_OK, store->SelectSection(0, "S"));
    ASSERT_HR(S_OK, Write(store.Get(), "Value", "1"));
    ASSERT_HR(S_OK, store->Save());
    EXPECT_FALSE(fs::exists(home_.DatabasePath()));

    EXPECT_TRUE(detail::IsPrivateFolder(folder));
    EXPECT_TRUE(detail::IsPrivateFolder(home_.Path() + "/elsewhere"));
    // The -wal and -shm files exist while a WAL connection is open, so this check has to come
    // before the store is released.
    for (const char* suffix : {"", "-wal", "-shm"}) {
        ASSERT_TRUE(fs::exists(path + suffix)) << suffix;
        EXPECT_TRUE(detail::IsPrivateFile(path + suffix)) << suffix;
    }

#ifndef _WIN32
    // A file that others could read is made private when it is opened. (On
    // Windows the files take the private folder's access list.)
    const fs::perms ownerReadWrite = fs::perms::owner_read | fs::perms::owner_write;
    // Releasing the store first makes the next Create open the file afresh, with the widened mode
    // in place.
    store.Reset();
    fs::permissions(path, ownerReadWrite | fs::perms::group_read | fs::perms::others_read);
    ASSERT_HR(S_OK, server_.Create(&store)) << server_.LastError();
    EXPECT_EQ(ownerReadWrite, ModeOf(path));
    ASSERT_HR(S_OK, store->SelectSection(0, "S"));
    EXPECT_EQ("1", Read(store.Get(), "Value").bytes);
#endif
}

TEST_F(StoreDatabaseTest, AnEmptyFileBecomesANewStore) {
    WriteFile(home_.DatabasePath(), "");
    ComPtr<IManageStorage> store;
    ASSERT_HR(S_OK, server_.Create(&store)) << server_.LastError();
    ASSERT_HR(S_OK, store->SelectSection(0, "S"));
    ASSERT_HR(S_OK, Write(store.Get(), "Value", "1"));
    EXPECT_HR(S_OK, store->Save());
}

// The section listing sees what Write and DeleteSection changed, committed
// or not, in byte order, and a section whose values are all gone is not in it.
TEST_F(StoreDatabaseTest, SectionNamesFollowTheValuesTheyHold) {
    CStoreDatabase database;
    ASSERT_EQ(StoreStatus::kOk, database.Open(home_.DatabasePath(), 1000)) << database.Message();
    std::string names;
    ASSERT_EQ(StoreStatus::kOk, database.ListSectionNames(&names));
    EXPECT_EQ("", names);

    const BYTE one = 1;
    // The second "b" writes the same section and name again, so the section must still be listed
    // once.
    for (const char* section : {"b", "B", "a", "b"}) {
        ASSERT_EQ(StoreStatus::kOk, database.Write(section, "V", &one, 1, false));
    }
    ASSERT_EQ(StoreStatus::kOk, database.Write("c", "V", &one, 1, false));
    ASSERT_EQ(StoreStatus::kOk, database.ListSectionNames(&names));
    // The length is explicit because the names contain NULs: four one-byte names with a NUL each
    // make 8 bytes. "B" (0x42) sorts before "a" (0x61) in byte order.
    EXPECT_EQ(std::string("B\0a\0b\0c\0", 8), names);

    ASSERT_EQ(StoreStatus::kOk, database.DeleteSection("a"));
    // "c" loses its only value and so its place in the list, without a DeleteSection call.
    ASSERT_EQ(StoreStatus::kOk, database.Delete("c", "V"));
    ASSERT_EQ(StoreStatus::kOk, database.Commit());
    ASSERT_EQ(StoreStatus::kOk, database.ListSectionNames(&names));
    EXPECT_EQ(std::string("B\0b\0", 4), names);
}

}  // namespace
}  // namespace store
