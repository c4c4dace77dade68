// The server store when things go wrong between it and the server: the
// server restarted under it, other sessions holding the owner's lock, and
// a large group.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <random>
#include <string>
#include <vector>

#include "components/pgstore/BatchStore.h"
#include "components/pgstore/OwnerBatch.h"
#include "components/pgstore/ServerTesting.h"
#include "components/store/StoreResults.h"
#include "components/store/StoreSettings.h"
#include "components/store/StoreTesting.h"

namespace pgstore {
namespace {

using store::testing::CStoreServer;
using store::testing::CTemporaryHome;
using store::testing::ListNames;
using store::testing::Read;
using store::testing::RunChild;
using store::testing::Write;
using testing::CPrivateCluster;
using testing::CTestDatabase;

constexpr int kChildBusy = 3;  // components_store_child: the store was busy

// A restart ends every session and with it the owner's lock: the store's
// rows in memory are no longer guarded, so the group in flight is lost whole
// and every later call fails, until a new store object reads the server
// afresh. Between groups, nothing is lost but the later calls fail all the
// same.
TEST(ServerRestartTest, AStoreWhoseServerRestartedFailsCleanlyAndANewOneWorks) {
    CPrivateCluster cluster;
    ASSERT_TRUE(cluster.Started());
    CTemporaryHome home;
    CTestDatabase database(cluster.Dir());
    database.UseStoreOf("alice", testing::kAliceRole);
    CStoreServer server(testing::kServerFile);
    ASSERT_TRUE(server.IsLoaded());

    for (const bool inAGroup : {true, false}) {
        const char* row = inAGroup ? "during a group" : "between groups";
        ComPtr<IManageStorage> store;
        ASSERT_HR(S_OK, server.Create(&store)) << server.LastError();
        ASSERT_HR(S_OK, store->SelectSection(0, "S"));
        ASSERT_HR(S_OK, Write(store.Get(), "Saved", row));
        ASSERT_HR(S_OK, store->Save());
        if (inAGroup) {
            ASSERT_HR(S_OK, Write(store.Get(), "Group1", "1"));
            ASSERT_HR(S_OK, store->SelectSection(0, "T"));
            ASSERT_HR(S_OK, Write(store.Get(), "Group2", "2"));
            ASSERT_HR(S_OK, store->DeleteSection());
            ASSERT_HR(S_OK, Write(store.Get(), "Group3", "3"));
        }
        ASSERT_TRUE(cluster.Restart()) << row;

        if (inAGroup) {
            EXPECT_HR(store::kStoreChangesLost, store->Save()) << row;
        }
        EXPECT_HR(store::kStoreDatabaseError, Read(store.Get(), "Saved").hr) << row;
        EXPECT_HR(store::kStoreDatabaseError, Write(store.Get(), "Later", "3")) << row;
        char* list = nullptr;
        EXPECT_HR(store::kStoreDatabaseError, store->ListValueNames(&list, nullptr)) << row;
        EXPECT_EQ(nullptr, list) << row;
        EXPECT_HR(store::kStoreDatabaseError, store->DeleteSection()) << row;
        // The write refused above was a group of its own, lost once.
        EXPECT_HR(store::kStoreChangesLost, store->Save()) << row;
        EXPECT_HR(store::kStoreDatabaseError, store->Save()) << row;
        store.Reset();

        ComPtr<IManageStorage> next;
        ASSERT_HR(S_OK, server.Create(&next)) << server.LastError();
        ASSERT_HR(S_OK, next->SelectSection(0, "S"));
        EXPECT_EQ(row, Read(next.Get(), "Saved").bytes) << row;
        EXPECT_EQ(std::vector<std::string>{"Saved"}, ListNames(next.Get())) << row;
        ASSERT_HR(S_OK, next->SelectSection(0, "T"));
        EXPECT_TRUE(ListNames(next.Get()).empty()) << row;
        ASSERT_HR(S_OK, next->SelectSection(0, "After"));
        ASSERT_HR(S_OK, Write(next.Get(), row, "4"));
        EXPECT_HR(S_OK, next->Save()) << row;
    }
}

// The administrator's batch for many owners: a restart between the owners'
// groups ends the session that holds their locks, and every group of the
// batch, those committed before it and after, is lost whole; Flush names
// each owner, and the server holds none of it. The owners' stores leave the
// look at the connection to Flush, where every change of theirs is sent:
// bob's change after the restart is taken, and lost there with the rest.
TEST(ServerRestartTest, ABatchWhoseServerRestartedLosesEveryGroup) {
    CPrivateCluster cluster;
    ASSERT_TRUE(cluster.Started());
    CTemporaryHome home;
    CTestDatabase database(cluster.Dir());
    CServerOwnerBatch batch;
    batch.DeferSaves();
    ASSERT_EQ(store::StoreStatus::kOk, batch.Open(database.Connection(testing::kAdminRole),
                                                  {"alice", "bob"}, ServerOpen::kLocked, 1000))
        << batch.Message();
    ComPtr<IManageStorage> alice;
    ComPtr<IManageStorage> bob;
    ASSERT_HR(S_OK, CreateBatchStore(&batch, "alice", &alice));
    ASSERT_HR(S_OK, CreateBatchStore(&batch, "bob", &bob));
    for (IManageStorage* store : {alice.Get(), bob.Get()}) {
        ASSERT_HR(S_OK, store->SelectSection(0, "ProvItem1"));
        ASSERT_HR(S_OK, Write(store, "INSTRUCTIONTYPE", "ADD"));
        if (store == alice.Get()) {
            ASSERT_HR(S_OK, store->Save());
            ASSERT_TRUE(cluster.Restart());
        }
    }
    ASSERT_HR(S_OK, bob->Save());
    std::vector<std::string> lost;
    EXPECT_FALSE(batch.Flush(&lost));
    EXPECT_EQ((std::vector<std::string>{"alice", "bob"}), lost) << batch.Message();
    EXPECT_NE("", batch.Message());
    const auto rows = database.AsSuperuser("SELECT count(*) FROM wendaro.store_value");
    ASSERT_TRUE(rows.ok()) << rows.message;
    EXPECT_EQ("0", rows.First());
}

// A batch's groups go to the server in transactions of up to
// kOwnersPerTransaction owners, the first of kFirstOwnersPerTransaction: a
// group the server refuses (a credential section, which the administrator
// may not write) loses the groups of its own transaction only, and Flush
// names each owner of it.
TEST(ServerBatchTest, AGroupRefusedLosesTheGroupsOfItsTransactionOnly) {
    CTemporaryHome home;
    CTestDatabase database;
    constexpr size_t kOwners = CServerOwnerBatch::kFirstOwnersPerTransaction + 10;
    const auto registered = database.AsSuperuser(
        "INSERT INTO wendaro.store_owner(owner, role) SELECT 'user' || lpad(i::text, 4, '0'),"
        " 'role_' || i FROM generate_series(1, " +
        std::to_string(kOwners) + ") i");
    ASSERT_TRUE(registered.ok()) << registered.message;
    std::vector<std::string> owners;
    for (size_t i = 1; i <= kOwners; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "user%04zu", i);
        owners.push_back(name);
    }
    CServerOwnerBatch batch;
    batch.DeferSaves();
    ASSERT_EQ(store::StoreStatus::kOk, batch.Open(database.Connection(testing::kAdminRole), owners,
                                                  ServerOpen::kLocked, 1000))
        << batch.Message();
    std::vector<ComPtr<IManageStorage>> stores(kOwners);
    // The last owner's group writes a credential section too.
    for (size_t i = 0; i < kOwners; ++i) {
        ASSERT_HR(S_OK, CreateBatchStore(&batch, owners[i], &stores[i]));
        ASSERT_HR(S_OK, stores[i]->SelectSection(0, i + 1 == kOwners ? "CfgItem1" : "ProvItem1"));
        ASSERT_HR(S_OK, Write(stores[i].Get(), "INSTRUCTIONTYPE", "ADD"));
        ASSERT_HR(S_OK, stores[i]->Save());
    }
    std::vector<std::string> lost;
    EXPECT_FALSE(batch.Flush(&lost));
    const std::vector<std::string> second(
        owners.begin() + CServerOwnerBatch::kFirstOwnersPerTransaction, owners.end());
    EXPECT_EQ(second, lost) << batch.Message();
    const auto saved =
        database.AsSuperuser("SELECT count(*), min(owner), max(owner) FROM wendaro.store_value");
    ASSERT_TRUE(saved.ok()) << saved.message;
    EXPECT_EQ((std::vector<std::string>{
                  std::to_string(CServerOwnerBatch::kFirstOwnersPerTransaction), owners.front(),
                  owners[CServerOwnerBatch::kFirstOwnersPerTransaction - 1]}),
              saved.rows.at(0));
}

// The owner's lock: one store object of an owner at a time, across
// processes and within one, the administrator's included.
class ServerLockTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(server_.IsLoaded());
        database_.UseStoreOf("alice", testing::kAliceRole);
        setenv("WENDARO_TEST_STORE_SERVER", testing::kServerFile, 1);
    }

    // Waits, by asking the server, until a session waits for an advisory
    // lock; false when none did within ten seconds.
    bool SomeoneWaitsForTheLock() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            const auto waiting = database_.AsSuperuser(
                "SELECT count(*) FROM pg_locks WHERE locktype = 'advisory' AND NOT granted");
            if (waiting.ok() && waiting.First() != "0") return true;
        }
        return false;
    }

    CTemporaryHome home_;
    CTestDatabase database_;
    CStoreServer server_{testing::kServerFile};
};

TEST_F(ServerLockTest, ASecondStoreOfTheOwnerWaitsThenCannotBeMade) {
    store::testing::SetNumberSetting(store::kLockTimeoutValueName, 200);
    const struct {
        const char* name;
        const char* holder;  // the role of the store that holds the lock
    } rows[] = {
        {"alice's own store", testing::kAliceRole},
        {"an administrator's store for alice", testing::kAdminRole},
    };
    for (const auto& row : rows) {
        database_.UseStoreOf("alice", row.holder);
        ComPtr<IManageStorage> holder;
        ASSERT_HR(S_OK, server_.Create(&holder)) << server_.LastError();
        database_.UseStoreOf("alice", testing::kAliceRole);

        // Another process, as another machine's pass would be.
        EXPECT_EQ(kChildBusy, RunChild("select:S write:A=1 save")) << row.name;
        // And in this process.
        ComPtr<IManageStorage> second;
        EXPECT_HR(store::kStoreBusy, server_.Create(&second)) << row.name;
        EXPECT_EQ(nullptr, second.Get()) << row.name;
        const std::string message = server_.LastError();
        EXPECT_NE(std::string::npos, message.find("LockTimeout setting")) << message;
        EXPECT_NE(std::string::npos, message.find("owner \"alice\"")) << message;
        EXPECT_NE(std::string::npos, message.find("200 ms")) << message;
        // bob's store is not held up by alice's lock.
        database_.UseStoreOf("bob", testing::kBobRole);
        ComPtr<IManageStorage> bob;
        EXPECT_HR(S_OK, server_.Create(&bob)) << server_.LastError();
        database_.UseStoreOf("alice", testing::kAliceRole);

        holder.Reset();
        EXPECT_EQ(0, RunChild("select:S write:A=1 save")) << row.name;
    }
    ComPtr<IManageStorage> store;
    ASSERT_HR(S_OK, server_.Create(&store)) << server_.LastError();
    ASSERT_HR(S_OK, store->SelectSection(0, "S"));
    EXPECT_EQ("1", Read(store.Get(), "A").bytes);
}

TEST_F(ServerLockTest, AWaitingStoreGoesOnWhenTheLockIsReleased) {
    ComPtr<IManageStorage> holder;
    ASSERT_HR(S_OK, server_.Create(&holder)) << server_.LastError();
    ASSERT_HR(S_OK, holder->SelectSection(0, "S"));
    ASSERT_HR(S_OK, Write(holder.Get(), "First", "1"));
    ASSERT_HR(S_OK, holder->Save());

    std::future<int> child = std::async(
        std::launch::async, [] { return RunChild("select:S expect:First=1 write:Second=2 save"); });
    ASSERT_TRUE(SomeoneWaitsForTheLock());
    holder.Reset();
    EXPECT_EQ(0, child.get());

    ASSERT_HR(S_OK, server_.Create(&holder)) << server_.LastError();
    ASSERT_HR(S_OK, holder->SelectSection(0, "S"));
    EXPECT_EQ("2", Read(holder.Get(), "Second").bytes);
}

// Every Save is one statement, whatever the size of its group.
TEST_F(ServerLockTest, ALargeGroupIsSavedWhole) {
    constexpr int kValues = 20000;
    ComPtr<IManageStorage> store;
    ASSERT_HR(S_OK, server_.Create(&store)) << server_.LastError();
    for (int i = 0; i < kValues; ++i) {
        const std::string section = "CfgItem" + std::to_string(i % 100);
        ASSERT_HR(S_OK, store->SelectSection(0, section.c_str()));
        ASSERT_HR(S_OK, Write(store.Get(), ("Value" + std::to_string(i)).c_str(),
                              std::string(64, static_cast<char>(i))));
    }
    ASSERT_HR(S_OK, store->Save());
    const auto count =
        database_.AsSuperuser("SELECT count(*) FROM wendaro.store_value WHERE owner = 'alice'");
    EXPECT_EQ(std::to_string(kValues), count.First()) << count.message;
    store.Reset();
    ASSERT_HR(S_OK, server_.Create(&store)) << server_.LastError();
    ASSERT_HR(S_OK, store->SelectSection(0, "CfgItem7"));
    EXPECT_EQ(kValues / 100, static_cast<int>(ListNames(store.Get()).size()));
    EXPECT_EQ(std::string(64, static_cast<char>(107)), Read(store.Get(), "Value107").bytes);
}

}  // namespace
}  // namespace pgstore
