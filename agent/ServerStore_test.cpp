// Both sides of ServerStore.h against a server that is not there: every
// call fails, in one line, and leaves nothing behind (no key, no store
// object). A build without the server store says so in each of them; one
// with it names the Connection that failed, which the command line's form
// gives as --store.
#include "agent/ServerStore.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/testing/TemporaryHome.h"

namespace agent {
namespace {

// A socket folder that does not exist: the connection fails at once.
constexpr char kNoServer[] = "host=/nonexistent/wendaro-no-server dbname=none user=none";

// An owner is filled in, so with a server store built in the unreachable connection is what the
// calls stumble on.
store::ServerStoreSettings NoServerSettings() {
    store::ServerStoreSettings settings;
    settings.connection = kNoServer;
    settings.owner = "alice";
    settings.lockTimeoutMs = 0;
    return settings;
}

class ServerStoreTest : public ::testing::Test {
  protected:
    // What each refusal has in common: some text, and no line break in it. The exact wording is
    // compared only in a build without the server store; with one, the text comes from the failed
    // connection and can vary.
    void ExpectRefusal(const std::string& name, const std::string& message) {
        EXPECT_FALSE(message.empty()) << name;
        EXPECT_EQ(std::string::npos, message.find('\n')) << name << ": " << message;
        if (!built_) {
            EXPECT_EQ(kNoServerStore, message) << name;
        }
    }

    detail::TemporaryHome home_;
    std::string unavailable_;
    // Members are initialised in the order they are declared, and this call writes into
    // unavailable_. Declared above it, built_ would be set from a call writing to a string not yet
    // constructed.
    const bool built_ = HasServerStore(&unavailable_);
};

TEST_F(ServerStoreTest, ABuildSaysWhetherItHasTheServerStore) {
    // With the server store built in, the string must stay empty, not merely differ from the
    // refusal.
    EXPECT_EQ(built_ ? "" : kNoServerStore, unavailable_);
}

TEST_F(ServerStoreTest, EveryCallFailsInOneLineWithoutAServer) {
    const store::ServerStoreSettings settings = NoServerSettings();
    const char passphrase[] = "correct horse";
    // Each call opens a CServerRows of its own, so the two access modes cannot affect each other.
    // The message is copied out because the object is gone when the lambda returns.
    const auto OpenRows = [&](ServerAccess how, std::string* message) {
        CServerRows rows;
        const bool failed = rows.Open(settings, how) == store::StoreStatus::kError;
        *message = rows.Message();
        return failed;
    };
    // Filler for a record that is expected never to be stored: 16 salt bytes, 32 key-check bytes
    // and a log2N of 10, which is N = 1024.
    store::ProtectionRecord record;
    record.salt.assign(16, 1);
    record.log2N = 10;
    record.r = 8;
    record.p = 1;
    record.keyCheck.assign(32, 2);
    // The calls report failure in different types, so each lambda turns its result into true for
    // failed. Those returning an enum must give exactly the store error: a wrong passphrase, for
    // instance, would not count.
    const struct {
        const char* name;
        std::function<bool(std::string*)> call;  // true when it failed
    } rows[] = {
        {"set-up", [](std::string* m) { return !SetUpServerStore(kNoServer, m); }},
        {"owner", [](std::string* m) { return !RegisterServerOwner(kNoServer, "alice", "a", m); }},
        {"administrator",
         [](std::string* m) { return !RegisterServerAdministrator(kNoServer, "admin", m); }},
        {"new verifier",
         [&](std::string* m) {
             // sizeof counts the terminating zero, so 14 - 1 passes the 13 characters of the
             // passphrase.
             return CreateServerPassphraseVerifier(settings, passphrase, sizeof(passphrase) - 1,
                                                   m) == store::PassphraseResult::kStoreError;
         }},
        {"verifier record",
         [&](std::string* m) {
             return StoreServerProtectionRecord(settings, record, m) ==
                    store::PassphraseResult::kStoreError;
         }},
        {"read record",
         [&](std::string* m) {
             store::ProtectionRecord read;
             return ReadServerProtectionRecord(settings, &read, m) == store::StoreStatus::kError;
         }},
        {"rows, locked", [&](std::string* m) { return OpenRows(ServerAccess::kLocked, m); }},
        {"rows, read-only", [&](std::string* m) { return OpenRows(ServerAccess::kReadOnly, m); }},
    };
    // The message is new for each row, so text left by one call cannot satisfy the check of the
    // next.
    for (const auto& row : rows) {
        std::string message;
        EXPECT_TRUE(row.call(&message)) << row.name;
        ExpectRefusal(row.name, message);
    }
    // The table above tried a locked open for this owner; its failure must not leave the lock
    // marked as held.
    EXPECT_FALSE(IsOwnerLockHeld(settings));
}

TEST_F(ServerStoreTest, AFailedPassphraseCheckLeavesNoKey) {
    const char passphrase[] = "correct horse";
    // Filled with 0xAA so that the zeros expected below prove the call cleared the buffer.
    // Starting from zeros, the test would pass even if the key were left untouched.
    std::vector<BYTE> key(store::kProtectionKeySize, 0xAA);
    std::string message;
    EXPECT_EQ(store::PassphraseResult::kStoreError,
              DeriveServerProtectionKey(NoServerSettings(), passphrase, sizeof(passphrase) - 1,
                                        key.data(), &message));
    ExpectRefusal("key", message);
    EXPECT_EQ(std::vector<BYTE>(store::kProtectionKeySize, 0), key);
}

TEST_F(ServerStoreTest, ABatchThatDidNotOpenMakesNoStoreAndSaysSoForTheCommandLine) {
    CServerBatch batch;
    EXPECT_EQ(store::StoreStatus::kError,
              batch.Open(kNoServer, {"alice"}, ServerAccess::kLocked, 0));
    ExpectRefusal("batch", batch.Message());
    const std::string onCommandLine = ServerMessageOnCommandLine(batch.Message());
    if (built_) {
        // rfind from position 0 can match only at the very start, so 0 means the message begins
        // with the prefix; a prefix further in gives npos.
        EXPECT_EQ(0u, onCommandLine.rfind("--store: ", 0)) << onCommandLine;
    } else {
        EXPECT_EQ(kNoServerStore, onCommandLine);
    }
    // Alice was asked for, but a batch that did not open must not list her, and making her store
    // must fail with the out pointer still null.
    EXPECT_TRUE(batch.Owners().empty());
    ComPtr<IManageStorage> store;
    EXPECT_TRUE(FAILED(batch.CreateStore("alice", &store)));
    EXPECT_EQ(nullptr, store.Get());
}

}  // namespace
}  // namespace agent
