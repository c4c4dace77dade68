// Sharing the SQLite file: stores of one process and a second process
// (components_store_child) working on the same database at the same time.
// What a kill leaves is part of the store's contract
// (tests/store/StoreContract_test.cpp).
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <functional>
#include <future>
#include <thread>

#include "components/store/StoreResults.h"
#include "components/store/StoreTesting.h"

namespace store {
namespace {

using testing::CStoreServer;
using testing::CTemporaryHome;
using testing::ListNames;
using testing::Read;
using testing::RunChild;
using testing::Write;

// More reads than one read snapshot serves, so that it is renewed on the way.
constexpr int kManyReads = 250;

// A second connection to the store's file that runs checkpoints, as another
// process's database code may.
class CCheckpointer {
  public:
    explicit CCheckpointer(const std::string& path) {
        // A connection finds the file in WAL mode at its first read; before
        // that a checkpoint does nothing.
        if (sqlite3_open(path.c_str(), &db_) == SQLITE_OK) {
            sqlite3_busy_timeout(db_, 50);
            sqlite3_exec(db_, "SELECT count(*) FROM sqlite_schema", nullptr, nullptr, nullptr);
        }
    }
    ~CCheckpointer() { sqlite3_close(db_); }
    CCheckpointer(const CCheckpointer&) = delete;
    CCheckpointer& operator=(const CCheckpointer&) = delete;

    // Copies the whole WAL into the database and empties it.
    int Truncate() {
        return sqlite3_wal_checkpoint_v2(db_, "main", SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
    }

  private:
    sqlite3* db_ = nullptr;
};

bool Lists(IManageStorage* store, const std::string& name) {
    const std::vector<std::string> names = ListNames(store);
    return std::find(names.begin(), names.end(), name) != names.end();
}

class StoreSharingTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(server_.IsLoaded()); }

    ComPtr<IManageStorage> Open() {
        ComPtr<IManageStorage> store;
        EXPECT_HR(S_OK, server_.Create(&store)) << server_.LastError();
        if (store) {
            EXPECT_HR(S_OK, store->SelectSection(0, "S"));
        }
        return store;
    }

    CTemporaryHome home_;
    CStoreServer server_;
};

// Stores of one file open at once: each sees only what the other saved.
TEST_F(StoreSharingTest, AnotherStoreSeesOnlySavedChanges) {
    ComPtr<IManageStorage> store = Open();
    ComPtr<IManageStorage> other = Open();
    ASSERT_TRUE(store && other);
    ASSERT_HR(S_OK, Write(store.Get(), "Value", "1"));
    EXPECT_HR(kStoreNotFound, Read(other.Get(), "Value").hr);
    ASSERT_HR(S_OK, store->Save());
    EXPECT_EQ("1", Read(other.Get(), "Value").bytes);
    // A Save with nothing to commit is fine.
    EXPECT_HR(S_OK, store->Save());
    EXPECT_HR(S_OK, other->Save());
}

TEST_F(StoreSharingTest, EachProcessSeesTheOthersCommits) {
    ComPtr<IManageStorage> store = Open();
    ASSERT_TRUE(store);
    ASSERT_HR(S_OK, Write(store.Get(), "Mine", "1"));
    ASSERT_HR(S_OK, store->Save());

    EXPECT_EQ(0, RunChild("select:S expect:Mine=1 write:Theirs=2 save"));
    // The open store sees the other process's commit without reopening.
    EXPECT_EQ("2", Read(store.Get(), "Theirs").bytes);

    // What this store has not saved, the other process does not see.
    ASSERT_HR(S_OK, Write(store.Get(), "Pending", "3"));
    EXPECT_EQ(0, RunChild("select:S absent:Pending"));
    ASSERT_HR(S_OK, store->Save());
    EXPECT_EQ(0, RunChild("select:S expect:Pending=3"));
}

TEST_F(StoreSharingTest, AReadSeesWhatWasCommittedSinceTheStoresLastRead) {
    ComPtr<IManageStorage> store = Open();
    ComPtr<IManageStorage> neighbour = Open();
    ASSERT_TRUE(store && neighbour);
    ASSERT_HR(S_OK, Write(store.Get(), "Value", "0"));
    ASSERT_HR(S_OK, store->Save());

    const struct {
        const char* name;
        std::function<void(const std::string& value)> commit;
    } rows[] = {
        {"another process",
         [](const std::string& value) {
             ASSERT_EQ(
                 0, RunChild("select:S write:Value=" + value + " write:Added" + value + "=1 save"));
         }},
        {"another store of this process",
         [&](const std::string& value) {
             ASSERT_HR(S_OK, Write(neighbour.Get(), "Value", value));
             ASSERT_HR(S_OK, Write(neighbour.Get(), ("Added" + value).c_str(), "1"));
             ASSERT_HR(S_OK, neighbour->Save());
         }},
    };
    int round = 0;
    for (const auto& row : rows) {
        for (const int reads : {1, kManyReads}) {
            const std::string before = std::to_string(round);
            const std::string after = std::to_string(++round);
            for (int i = 0; i < reads; ++i) {
                ASSERT_EQ(before, Read(store.Get(), "Value").bytes) << row.name << " " << i;
            }
            row.commit(after);
            // The very next call sees the commit.
            EXPECT_EQ(after, Read(store.Get(), "Value").bytes) << row.name << " " << reads;
            EXPECT_TRUE(Lists(store.Get(), "Added" + after)) << row.name << " " << reads;
        }
    }
}

TEST_F(StoreSharingTest, ASelectedSectionDeletedOrRecreatedElsewhereReadsRight) {
    ComPtr<IManageStorage> store = Open();
    ComPtr<IManageStorage> neighbour = Open();
    ASSERT_TRUE(store && neighbour);
    const struct {
        const char* name;
        std::function<void()> remove;
        std::function<void(const std::string& value)> recreate;
    } rows[] = {
        {"another process", [] { ASSERT_EQ(0, RunChild("select:S delete-section save")); },
         [](const std::string& value) {
             ASSERT_EQ(0, RunChild("select:S write:Value=" + value + " save"));
         }},
        {"another store of this process",
         [&] {
             ASSERT_HR(S_OK, neighbour->DeleteSection());
             ASSERT_HR(S_OK, neighbour->Save());
         },
         [&](const std::string& value) {
             ASSERT_HR(S_OK, Write(neighbour.Get(), "Value", value));
             ASSERT_HR(S_OK, neighbour->Save());
         }},
    };
    int round = 0;
    for (const auto& row : rows) {
        const std::string before = std::to_string(round);
        const std::string after = std::to_string(++round);
        ASSERT_HR(S_OK, Write(store.Get(), "Value", before));
        ASSERT_HR(S_OK, store->Save());
        // The section stays selected throughout.
        EXPECT_EQ(before, Read(store.Get(), "Value").bytes) << row.name;
        EXPECT_EQ(before, Read(store.Get(), "Value").bytes) << row.name;
        row.remove();
        EXPECT_HR(kStoreNotFound, Read(store.Get(), "Value").hr) << row.name;
        EXPECT_FALSE(Lists(store.Get(), "Value")) << row.name;
        row.recreate(after);
        EXPECT_EQ(after, Read(store.Get(), "Value").bytes) << row.name;
        EXPECT_EQ(after, Read(store.Get(), "Value").bytes) << row.name;
    }
}

TEST_F(StoreSharingTest, CheckpointsGetThroughAndReadsStayRight) {
    ComPtr<IManageStorage> store = Open();
    ASSERT_TRUE(store);
    ASSERT_HR(S_OK, Write(store.Get(), "Value", "1"));
    ASSERT_HR(S_OK, store->Save());
    CCheckpointer checkpointer(home_.DatabasePath());

    // The WAL holds frames that a truncation must wait for readers of.
    EXPECT_EQ("1", Read(store.Get(), "Value").bytes);
    const int whileReading = checkpointer.Truncate();
    EXPECT_TRUE(whileReading == SQLITE_OK || whileReading == SQLITE_BUSY) << whileReading;
    EXPECT_EQ("1", Read(store.Get(), "Value").bytes);
    // Save ends the store's snapshot: nothing of it holds the checkpoint up.
    ASSERT_HR(S_OK, store->Save());
    EXPECT_EQ(SQLITE_OK, checkpointer.Truncate());

    // A snapshot taken of the emptied WAL does not hold a truncation up, and
    // the reset WAL that it leaves is noticed.
    EXPECT_EQ("1", Read(store.Get(), "Value").bytes);
    EXPECT_EQ(SQLITE_OK, checkpointer.Truncate());
    EXPECT_EQ("1", Read(store.Get(), "Value").bytes);
    ASSERT_EQ(0, RunChild("select:S write:Value=2 save"));
    EXPECT_EQ("2", Read(store.Get(), "Value").bytes);
    ASSERT_EQ(0, RunChild("select:S write:Value=3 save"));
    EXPECT_EQ("3", Read(store.Get(), "Value").bytes);
}

TEST_F(StoreSharingTest, AWriteAfterReadsOfAnOlderStateSucceeds) {
    ComPtr<IManageStorage> store = Open();
    ASSERT_TRUE(store);
    ASSERT_HR(S_OK, Write(store.Get(), "Value", "1"));
    ASSERT_HR(S_OK, store->Save());
    for (int i = 0; i < kManyReads; ++i) ASSERT_EQ("1", Read(store.Get(), "Value").bytes) << i;

    // Another process commits; this store writes without reading first.
    ASSERT_EQ(0, RunChild("select:S write:Theirs=2 save"));
    ASSERT_HR(S_OK, Write(store.Get(), "Mine", "3"));
    EXPECT_EQ("2", Read(store.Get(), "Theirs").bytes);
    ASSERT_HR(S_OK, store->Save());
    EXPECT_EQ(0, RunChild("select:S expect:Theirs=2 expect:Mine=3"));
}

TEST_F(StoreSharingTest, AWriterWaitsThenReportsBusyNotSuccess) {
    testing::SetBusyTimeoutSetting(50);
    ComPtr<IManageStorage> store = Open();
    ASSERT_TRUE(store);
    ASSERT_HR(S_OK, Write(store.Get(), "Committed", "1"));
    ASSERT_HR(S_OK, store->Save());
    // An unsaved write holds the write lock.
    ASSERT_HR(S_OK, Write(store.Get(), "Held", "x"));

    // The other process still reads; its write fails as busy.
    EXPECT_EQ(0, RunChild("select:S expect:Committed=1 busy-write:Q=1"));
    ASSERT_HR(S_OK, store->Save());
    EXPECT_EQ(0, RunChild("select:S write:Q=1 save expect:Held=x"));
    EXPECT_EQ("1", Read(store.Get(), "Q").bytes);
}

TEST_F(StoreSharingTest, AWaitingWriterGoesOnWhenTheLockIsReleased) {
    ComPtr<IManageStorage> holder = Open();
    ComPtr<IManageStorage> waiter = Open();
    ASSERT_TRUE(holder && waiter);
    ASSERT_HR(S_OK, Write(holder.Get(), "First", "1"));

    std::promise<void> started;
    std::future<HRESULT> written = std::async(std::launch::async, [&] {
        started.set_value();
        const HRESULT hr = Write(waiter.Get(), "Second", "2");
        return SUCCEEDED(hr) ? waiter->Save() : hr;
    });
    started.get_future().wait();
    ASSERT_HR(S_OK, holder->Save());
    ASSERT_HR(S_OK, written.get());
    EXPECT_EQ("2", Read(holder.Get(), "Second").bytes);
    EXPECT_EQ("1", Read(waiter.Get(), "First").bytes);
}

TEST_F(StoreSharingTest, ADatabaseHeldExclusivelyIsBusyNotAbsentOrDamaged) {
    testing::SetBusyTimeoutSetting(50);
    ComPtr<IManageStorage> store = Open();
    ASSERT_TRUE(store);
    ASSERT_HR(S_OK, Write(store.Get(), "Value", "1"));
    ASSERT_HR(S_OK, store->Save());
    store.Reset();

    // A connection in exclusive locking mode keeps every other connection
    // out, readers included. (Readers of a WAL database never wait for an
    // ordinary writer, so this is how a reader meets a busy database.)
    sqlite3* db = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_open(home_.DatabasePath().c_str(), &db));
    ASSERT_EQ(SQLITE_OK, sqlite3_exec(db,
                                      "PRAGMA locking_mode = EXCLUSIVE; BEGIN EXCLUSIVE;"
                                      " UPDATE store_value SET data = data;",
                                      nullptr, nullptr, nullptr));
    ComPtr<IManageStorage> blocked;
    EXPECT_HR(kStoreBusy, server_.Create(&blocked));
    EXPECT_EQ(nullptr, blocked.Get());
    EXPECT_NE(std::string::npos, server_.LastError().find("busy")) << server_.LastError();
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(db);

    store = Open();
    ASSERT_TRUE(store);
    EXPECT_EQ("1", Read(store.Get(), "Value").bytes);
}

}  // namespace
}  // namespace store
