// One owner's rows against the others': what each role reads and writes of
// alice's store, through store objects and straight on the server, where
// row-level security decides.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "components/pgstore/ServerSetup.h"
#include "components/pgstore/ServerTesting.h"
#include "components/store/StoreProtection.h"
#include "components/store/StoreResults.h"
#include "components/store/StoreSettings.h"
#include "components/store/StoreTesting.h"

namespace pgstore {
namespace {

using store::testing::CStoreServer;
using store::testing::CTemporaryHome;
using store::testing::ListNames;
using store::testing::Read;
using store::testing::Write;
using testing::CTestDatabase;

using Key = std::array<BYTE, store::kProtectionKeySize>;

const char kPassphrase[] = "one passphrase for both owners";

HRESULT Protect(IManageStorage* store, const Key& key) {
    ComPtr<IUnknown> a;
    ComPtr<IUnknown> b;
    const HRESULT hr = store::CreateKeyShareObjects(key.data(), a.ReleaseAndGetAddressOf(),
                                                    b.ReleaseAndGetAddressOf());
    return FAILED(hr) ? hr : store->SetProtection(a.Get(), b.Get());
}

// alice's store holds a credential (AccessManager, CfgItem1 with a protected
// PassKey) and a queue (ProvManager listing ProvItem0, her published key
// with its protected private half); bob's store is empty. Both owners set
// the same passphrase, so that only their salts tell their keys apart.
class ServerIsolationTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(server_.IsLoaded());
        aliceKey_ = KeyOf("alice", testing::kAliceRole);
        bobKey_ = KeyOf("bob", testing::kBobRole);
        ComPtr<IManageStorage> alice = Open("alice", testing::kAliceRole);
        ASSERT_TRUE(alice);
        ASSERT_HR(S_OK, Protect(alice.Get(), aliceKey_));
        const struct {
            const char* section;
            const char* name;
            const char* bytes;
            LONG protect;
        } values[] = {
            {"AccessManager", "Counter", "\x02", 0},
            {"CfgItem1", "ConfigKey", "Ledger", 0},
            {"CfgItem1", "PassKey", "secret", 1},
            {"ProvManager", "Counter", "\x01", 0},
            {"ProvManager", "ProvItem0", "ProvItem0", 0},
            {"ProvItem0", "KEYTYPE", "USER", 0},
            {"ProvItem0", "PublicKey0", "public", 0},
            {"ProvItem0", "PrivateKey0", "private", 1},
        };
        for (const auto& value : values) {
            ASSERT_HR(S_OK, alice->SelectSection(0, value.section));
            ASSERT_HR(S_OK, Write(alice.Get(), value.name, value.bytes, value.protect));
        }
        ASSERT_HR(S_OK, alice->Save());
    }

    Key KeyOf(const char* owner, const char* role) {
        database_.UseStoreOf(owner, role);
        const store::ServerStoreSettings settings = store::ReadServerStoreSettings();
        std::string message;
        Key key{};
        EXPECT_EQ(store::PassphraseResult::kOk,
                  CreateServerPassphraseVerifier(settings, kPassphrase, sizeof(kPassphrase) - 1,
                                                 &message))
            << message;
        EXPECT_EQ(store::PassphraseResult::kOk,
                  DeriveServerProtectionKey(settings, kPassphrase, sizeof(kPassphrase) - 1,
                                            key.data(), &message))
            << message;
        return key;
    }

    // A store of `owner` through `role`.
    ComPtr<IManageStorage> Open(const char* owner, const char* role) {
        database_.UseStoreOf(owner, role);
        ComPtr<IManageStorage> store;
        EXPECT_HR(S_OK, server_.Create(&store)) << server_.LastError();
        return store;
    }

    // alice's rows as the superuser sees them: "section/name=bytes;" each.
    std::string AliceRows() {
        const auto result = database_.AsSuperuser(
            "SELECT string_agg(encode(section, 'escape') || '/' ||"
            " encode(name, 'escape') || '=' || encode(data, 'hex'), ';'"
            " ORDER BY section, name) FROM wendaro.store_value WHERE owner = 'alice'");
        EXPECT_TRUE(result.ok()) << result.message;
        return result.First();
    }

    CTemporaryHome home_;
    CTestDatabase database_;
    CStoreServer server_{testing::kServerFile};
    Key aliceKey_{};
    Key bobKey_{};
};

TEST_F(ServerIsolationTest, AnotherUsersStoreSeesAndChangesNothingOfAlices) {
    const std::string before = AliceRows();
    ComPtr<IManageStorage> bob = Open("bob", testing::kBobRole);
    ASSERT_TRUE(bob);
    ASSERT_HR(S_OK, Protect(bob.Get(), bobKey_));
    for (const char* section : {"AccessManager", "CfgItem1", "ProvManager", "ProvItem0"}) {
        ASSERT_HR(S_OK, bob->SelectSection(0, section));
        EXPECT_TRUE(ListNames(bob.Get()).empty()) << section;
        // bob's writes to sections of the same names are bob's own.
        ASSERT_HR(S_OK, Write(bob.Get(), "Counter", "\x09"));
        ASSERT_HR(S_OK, Write(bob.Get(), "PassKey", "bob's", 1));
    }
    ASSERT_HR(S_OK, bob->SelectSection(0, "CfgItem1"));
    ASSERT_HR(S_OK, bob->DeleteSection());
    ASSERT_HR(S_OK, bob->Save());
    EXPECT_EQ(before, AliceRows());
}

TEST_F(ServerIsolationTest, AUsersRoleCannotActForAnotherOwner) {
    database_.UseStoreOf("alice", testing::kBobRole);
    ComPtr<IManageStorage> store;
    EXPECT_HR(store::kStoreDatabaseError, server_.Create(&store));
    EXPECT_EQ(nullptr, store.Get());
    EXPECT_NE(std::string::npos, server_.LastError().find("Owner setting")) << server_.LastError();
    EXPECT_NE(std::string::npos, server_.LastError().find("acts for owner \"bob\" only"))
        << server_.LastError();
}

// Straight on the server, as bob's role: row-level security shows none of
// alice's rows and lets none be changed or added.
TEST_F(ServerIsolationTest, OnTheServerBobsRoleReadsAndWritesNothingOfAlices) {
    const std::string before = AliceRows();
    const struct {
        const char* name;
        const char* sql;
        const char* state;  // "" for success
        const char* first;  // the first value of the answer, when it succeeds
    } rows[] = {
        {"values", "SELECT count(*) FROM wendaro.store_value WHERE owner = 'alice'", "", "0"},
        {"verifier", "SELECT count(*) FROM wendaro.store_protection WHERE owner = 'alice'", "",
         "0"},
        {"registration", "SELECT count(*) FROM wendaro.store_owner WHERE owner = 'alice'", "", "0"},
        {"update",
         "WITH u AS (UPDATE wendaro.store_value SET data = 'x' WHERE owner = 'alice'"
         " RETURNING 1) SELECT count(*) FROM u",
         "", "0"},
        {"delete",
         "WITH d AS (DELETE FROM wendaro.store_value WHERE owner = 'alice'"
         " RETURNING 1) SELECT count(*) FROM d",
         "", "0"},
        {"insert",
         "INSERT INTO wendaro.store_value VALUES ('alice', 'CfgItem2', 'PassKey',"
         " false, 'x')",
         "42501", ""},
        {"move a row of bob's to alice", "UPDATE wendaro.store_value SET owner = 'alice'", "42501",
         ""},
        {"a group for alice",
         "SELECT wendaro.save_groups('{}', '{}', '{}', '{}', '{}', '{}', '{}', '{}', '{}',"
         " '{}', '{alice}', '{CfgItem9}', '{PassKey}', '{false}', '{x}')",
         "42501", ""},
        {"a verifier for alice",
         "INSERT INTO wendaro.store_protection VALUES ('alice', 'x', 1,"
         " 1, 1, 'x')",
         "42501", ""},
        {"alice's lock key from the registrations",
         "SELECT count(*) FROM wendaro.store_owner WHERE role = 'store_alice'", "", "0"},
    };
    // A row of bob's own, for the move.
    ASSERT_TRUE(database_
                    .Query(testing::kBobRole,
                           "INSERT INTO wendaro.store_value VALUES ('bob', 'S', 'N', false,"
                           " 'b')")
                    .ok());
    for (const auto& row : rows) {
        const auto result = database_.Query(testing::kBobRole, row.sql);
        EXPECT_EQ(row.state, result.state) << row.name << ": " << result.message;
        if (result.ok()) {
            EXPECT_EQ(row.first, result.First()) << row.name;
        }
    }
    EXPECT_EQ(before, AliceRows());
}

TEST_F(ServerIsolationTest, TheAdministratorReadsAlicesQueueAndPublishedKeyOnly) {
    ComPtr<IManageStorage> admin = Open("alice", testing::kAdminRole);
    ASSERT_TRUE(admin);
    const struct {
        const char* section;
        const char* name;
        const char* bytes;  // NULL: not to be seen
    } rows[] = {
        {"ProvManager", "Counter", "\x01"},    {"ProvManager", "ProvItem0", "ProvItem0"},
        {"ProvItem0", "KEYTYPE", "USER"},      {"ProvItem0", "PublicKey0", "public"},
        {"ProvItem0", "PrivateKey0", nullptr}, {"AccessManager", "Counter", nullptr},
        {"CfgItem1", "ConfigKey", nullptr},    {"CfgItem1", "PassKey", nullptr},
    };
    for (const auto& row : rows) {
        ASSERT_HR(S_OK, admin->SelectSection(0, row.section));
        const auto result = Read(admin.Get(), row.name);
        if (row.bytes != nullptr) {
            EXPECT_EQ(row.bytes, result.bytes) << row.section << "/" << row.name;
        } else {
            EXPECT_HR(store::kStoreNotFound, result.hr) << row.section << "/" << row.name;
        }
    }
    ASSERT_HR(S_OK, admin->SelectSection(0, "CfgItem1"));
    EXPECT_TRUE(ListNames(admin.Get()).empty());
    // No verifier is to be seen, so no key is the store's.
    EXPECT_HR(store::kStoreAccessDenied, Protect(admin.Get(), aliceKey_));
}

TEST_F(ServerIsolationTest, TheAdministratorQueuesForAliceAndWritesNothingElse) {
    {
        ComPtr<IManageStorage> admin = Open("alice", testing::kAdminRole);
        ASSERT_TRUE(admin);
        ASSERT_HR(S_OK, admin->SelectSection(0, "ProvItem1"));
        ASSERT_HR(S_OK, Write(admin.Get(), "INSTRUCTIONTYPE", "ADD"));
        ASSERT_HR(S_OK, admin->SelectSection(0, "ProvManager"));
        ASSERT_HR(S_OK, Write(admin.Get(), "ProvItem1", "ProvItem1"));
        ASSERT_HR(S_OK, Write(admin.Get(), "Counter", "\x02"));
        ASSERT_HR(S_OK, admin->Save());

        const std::string before = AliceRows();
        // Each a group of its own: the server refuses it whole.
        const struct {
            const char* name;
            const char* section;
            const char* value;
        } refused[] = {
            {"the credential list", "AccessManager", "Counter"},
            {"a credential", "CfgItem1", "ConfigKey"},
            {"a new credential", "CfgItem2", "ConfigKey"},
            {"a section like the queue's", "ProvItem1x", "INSTRUCTIONTYPE"},
        };
        for (const auto& row : refused) {
            ASSERT_HR(S_OK, admin->SelectSection(0, "ProvItem2"));
            ASSERT_HR(S_OK, Write(admin.Get(), "INSTRUCTIONTYPE", "ADD"));
            ASSERT_HR(S_OK, admin->SelectSection(0, row.section));
            ASSERT_HR(S_OK, Write(admin.Get(), row.value, "changed"));
            EXPECT_HR(store::kStoreChangesLost, admin->Save()) << row.name;
            ASSERT_HR(S_OK, admin->SelectSection(0, "ProvItem2"));
            EXPECT_HR(store::kStoreNotFound, Read(admin.Get(), "INSTRUCTIONTYPE").hr) << row.name;
        }
        // A section deleted whole keeps every row the role may not see.
        ASSERT_HR(S_OK, admin->SelectSection(0, "CfgItem1"));
        ASSERT_HR(S_OK, admin->DeleteSection());
        ASSERT_HR(S_OK, admin->Save());
        // No key, so no protected value; and none past the store either.
        ASSERT_HR(S_OK, admin->SelectSection(0, "ProvItem1"));
        EXPECT_HR(store::kStoreAccessDenied, Write(admin.Get(), "PrivateKey0", "x", 1));
        const auto sealed = database_.Query(
            testing::kAdminRole,
            "INSERT INTO wendaro.store_value VALUES ('alice', 'ProvItem1', 'PrivateKey0', true,"
            " 'x')");
        EXPECT_EQ("42501", sealed.state) << sealed.message;
        EXPECT_EQ(before, AliceRows());
        // Nor the queue of an owner who is not registered.
        const auto stray = database_.Query(
            testing::kAdminRole,
            "INSERT INTO wendaro.store_value VALUES ('carol', 'ProvItem1', 'INSTRUCTIONTYPE',"
            " false, 'ADD')");
        EXPECT_FALSE(stray.ok());
        EXPECT_EQ("0", database_
                           .AsSuperuser("SELECT count(*) FROM wendaro.store_value"
                                        " WHERE owner = 'carol'")
                           .First());
    }
    // alice's own store finds the instruction.
    ComPtr<IManageStorage> alice = Open("alice", testing::kAliceRole);
    ASSERT_TRUE(alice);
    ASSERT_HR(S_OK, alice->SelectSection(0, "ProvManager"));
    EXPECT_EQ("ProvItem1", Read(alice.Get(), "ProvItem1").bytes);
    EXPECT_EQ("\x02", Read(alice.Get(), "Counter").bytes);
    ASSERT_HR(S_OK, alice->SelectSection(0, "ProvItem1"));
    EXPECT_EQ("ADD", Read(alice.Get(), "INSTRUCTIONTYPE").bytes);
    ASSERT_HR(S_OK, alice->SelectSection(0, "CfgItem1"));
    EXPECT_EQ("Ledger", Read(alice.Get(), "ConfigKey").bytes);
}

// A sealed value is sealed under its owner's own key: alice's PassKey,
// copied by the server's operator into bob's rows at the same place, does
// not open with bob's key, though both chose the same passphrase; and
// alice's key is not bob's store's.
TEST_F(ServerIsolationTest, ASealedValueDoesNotOpenThroughAnotherOwnersKey) {
    const auto copied = database_.AsSuperuser(
        "INSERT INTO wendaro.store_value SELECT 'bob', section, name, protected, data"
        " FROM wendaro.store_value WHERE owner = 'alice' AND section = 'CfgItem1'");
    ASSERT_TRUE(copied.ok()) << copied.message;
    EXPECT_NE(aliceKey_, bobKey_);
    ComPtr<IManageStorage> bob = Open("bob", testing::kBobRole);
    ASSERT_TRUE(bob);
    ASSERT_HR(S_OK, bob->SelectSection(0, "CfgItem1"));
    ASSERT_HR(S_OK, Protect(bob.Get(), bobKey_));
    EXPECT_EQ("Ledger", Read(bob.Get(), "ConfigKey").bytes);
    const auto result = Read(bob.Get(), "PassKey");
    EXPECT_HR(store::kStoreInvalidData, result.hr);
    EXPECT_TRUE(result.dataWasNull);
    EXPECT_HR(store::kStoreAccessDenied, Protect(bob.Get(), aliceKey_));
    EXPECT_HR(store::kStoreAccessDenied, Read(bob.Get(), "PassKey").hr);
}

// What an administrator's statement checks of each row costs no function
// call and no trigger of its own: the queue's sections are told by an
// expression the server inlines, and the owner's registration is looked up
// once a statement. The administrator's side writes some twenty rows for
// each of thousands of users in one statement.
TEST(ServerRightsTest, EachRowIsCheckedWithoutACallOrATriggerOfItsOwn) {
    const CTestDatabase database;
    const auto plan = database.Query(testing::kAdminRole,
                                     "EXPLAIN (VERBOSE, COSTS OFF) UPDATE wendaro.store_value"
                                     " SET data = 'x' WHERE name = 'Counter'");
    ASSERT_TRUE(plan.ok()) << plan.message;
    std::string text;
    for (const auto& row : plan.rows) text += row.at(0) + "\n";
    EXPECT_EQ(std::string::npos, text.find("is_queue_section")) << text;
    EXPECT_NE(std::string::npos, text.find("SUBSTRING(")) << text;
    const auto triggers = database.AsSuperuser(
        "SELECT count(*) FROM pg_trigger WHERE tgrelid = 'wendaro.store_value'::regclass");
    ASSERT_TRUE(triggers.ok()) << triggers.message;
    EXPECT_EQ("0", triggers.First());
}

}  // namespace
}  // namespace pgstore
