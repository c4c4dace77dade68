// The fault table of a home on the server store, each row a test: the
// server down when a pass starts, settings that give no store, two passes
// of one user as two machines run them, and the server restarted during a
// pass. (What a store object of either backend leaves when its process is
// killed inside a group is the store contract's KilledBeforeSaveLosesOnly-
// TheUnsavedChanges, tests/store/StoreContract_test.cpp.)
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <set>

#include "module/foundation/RegistryNames.h"
#include "platform/Registry.h"
#include "platform/testing/RegistryTesting.h"
#include "tests/fleet/FleetTesting.h"

namespace wendaro_testing {
namespace {

using pgstore::testing::CPrivateCluster;
using pgstore::testing::kAliceRole;

// A cluster of the test's own, made before the database in it.
struct WithPrivateCluster {
    CPrivateCluster cluster_;
};

class FleetFaultsTest : public FleetTest {
  protected:
    explicit FleetFaultsTest(const std::string& clusterDir = pgstore::testing::ClusterDir())
        : FleetTest(clusterDir) {}

    // A home of alice's on the server with her key published and `count`
    // instructions queued by the administrator.
    void SetUpAlice(const std::string& home, int count) {
        const Outcome init = InitOnServer(home, "alice", kAliceRole);
        ASSERT_EQ(0, init.code) << init.err;
        const Outcome run = Run(home);
        ASSERT_EQ(0, run.code) << run.err << run.out;
        // Each with the fields its template asks for.
        const std::vector<std::vector<std::string>> adds = {
            {"--config-key", "Ledger"},
            {"--config-key", "Intranet", "--fourth", "CORP"},
            {"--config-key", "PayrollHost", "--third", "000000"}};
        for (int i = 0; i < count; ++i) {
            std::vector<std::string> arguments = {
                "queue",           "add",         "--store",     Admin(),
                "--user",          "alice",       "--user-id",   "al",
                "--password-file", passwordFile_, "--templates", HomePath(home) + "/templates.ini"};
            arguments.insert(arguments.end(), adds[i].begin(), adds[i].end());
            const Outcome queued = RunWendaro(arguments);
            ASSERT_EQ(0, queued.code) << queued.err;
        }
    }

    // The results of alice's instructions (or another field of them), as
    // the administrator reads them.
    std::vector<std::string> Results(const char* field = "result") {
        std::vector<std::string> results;
        for (const nlohmann::json& item : StatusOnServer("alice")) {
            if (item["kind"] == "instruction") {
                results.push_back(item[field].is_null() ? "-" : item[field]);
            }
        }
        return results;
    }

    // A pass of `home` that reads the passphrase from its standard input,
    // started and left waiting in the authentication, when it holds its
    // store (and on a server the owner's lock).
    std::unique_ptr<child_process::CChildProcess> StartWaitingPass(const std::string& home) {
        auto pass = std::make_unique<child_process::CChildProcess>(
            std::vector<std::string>{BesideTest("wendaro"), "--home", HomePath(home), "run",
                                     "--passphrase-fd", "0"},
            std::vector<int>{0});
        EXPECT_TRUE(pass->ReadOutputUntil(
            [](const std::string& out) { return out.find("auth") != std::string::npos; },
            kSilenceLimitMs));
        return pass;
    }
};

class PrivateClusterFaultsTest : private WithPrivateCluster, public FleetFaultsTest {
  protected:
    PrivateClusterFaultsTest() : FleetFaultsTest(cluster_.Dir()) {}
    void SetUp() override {
        ASSERT_TRUE(cluster_.Started());
        FleetFaultsTest::SetUp();
    }
    CPrivateCluster& Cluster() { return cluster_; }
};

// The server down when a pass starts: one line, exit 3, nothing written;
// up again, the pass runs.
TEST_F(PrivateClusterFaultsTest, TheServerDownWhenAPassStartsStopsItWithNothingWritten) {
    ASSERT_NO_FATAL_FAILURE(SetUpAlice("alice", 1));
    ASSERT_TRUE(Cluster().Pause());
    const auto before = Snapshot(HomePath("alice"));
    const Outcome down = Run("alice");
    EXPECT_EQ(3, down.code) << down.err;
    EXPECT_TRUE(IsOneLine(down.err)) << down.err;
    EXPECT_NE(std::string::npos, down.err.find("Connection")) << down.err;
    EXPECT_EQ(before, Snapshot(HomePath("alice")));
    ASSERT_TRUE(Cluster().Resume());
    EXPECT_EQ(std::vector<std::string>{"-"}, Results());
    const Outcome up = Run("alice");
    EXPECT_EQ(0, up.code) << up.err;
    EXPECT_EQ(std::vector<std::string>{"SUCCESS"}, Results());
}

// The server restarted while a pass holds the store (waiting for the
// passphrase, its instructions marked as read and saved): every later call
// of the pass fails cleanly, so it writes no credential and no result, and
// the next pass completes every instruction once.
TEST_F(PrivateClusterFaultsTest,
       TheServerRestartedDuringAPassLosesItsGroupAndTheNextPassCompletes) {
    ASSERT_NO_FATAL_FAILURE(SetUpAlice("alice", 2));
    auto pass = StartWaitingPass("alice");
    ASSERT_TRUE(Cluster().Restart());
    pass->Feed(0, std::string(kPassphrase) + "\n");
    const child_process::Finished interrupted = pass->Finish(kSilenceLimitMs);
    EXPECT_NE(std::string::npos, interrupted.out.find("2 not processed")) << interrupted.out;
    EXPECT_EQ((std::vector<std::string>{"Retrieved", "Retrieved"}), Results());
    EXPECT_TRUE(Creds("alice").empty());

    const Outcome next = Run("alice");
    EXPECT_EQ(0, next.code) << next.err << next.out;
    EXPECT_EQ((std::vector<std::string>{"SUCCESS", "SUCCESS"}), Results());
    EXPECT_EQ(2u, Creds("alice").size());
}

// An agent killed while its pass holds the store: once while it waits for
// the passphrase with its instructions taken up, then by its store right
// after a chosen Save of the next pass (tests/support/CrashingStore.h). The
// server ends the killed session with its transaction and the owner's lock,
// so the next pass starts at once and completes what is left: every
// instruction once, no credential twice, none half-written. An add's
// credential is saved before its result, so a kill between the two leaves
// the credential stored and the instruction retrieved, and the next pass
// finds it stored (the change protocol, module/credentials/CredentialNames.h,
// and the SQLite store's crash sweep, tests/pass/CrashSafety_test.cpp).
struct KilledPassRow {
    const char* name;
    // Saves of the killed pass: 1 to 3 its "Retrieved" results, then the
    // three adds, each its credential and then its result.
    unsigned long killAfterSave;
    std::vector<std::string> resultsLeft;
    size_t credentialsLeft;
    // The first add's result message after the next pass.
    const char* firstMessage;
};

void PrintTo(const KilledPassRow& row, std::ostream* out) { *out << row.name; }

class KilledPassTest : public FleetFaultsTest, public ::testing::WithParamInterface<KilledPassRow> {
  protected:
    // `home`'s store is the test server store that can kill its process.
    void UseCrashingStore(const std::string& home) {
        ::setenv("WENDARO_HOME", HomePath(home).c_str(), 1);
        detail::ReloadRegistryForTesting();
        detail::SetRegistryText(
            HKEY_LOCAL_MACHINE, (std::string(kProductKey) + "\\" + kShellSection).c_str(),
            kStoreResourceEntry, BesideTest("libtests_fleet_crashing_store.so"));
        ::setenv("WENDARO_HOME", temporary_.Path().c_str(), 1);
        detail::ReloadRegistryForTesting();
    }

    // `wendaro run` of `home`, killed by its store right after Save `save`.
    Outcome RunKilledAfterSave(const std::string& home, unsigned long save) {
        ::setenv("WENDARO_TEST_KILL_AFTER_SAVE", std::to_string(save).c_str(), 1);
        Outcome killed = Run(home);
        ::unsetenv("WENDARO_TEST_KILL_AFTER_SAVE");
        return killed;
    }
};

TEST_P(KilledPassTest, AnAgentKilledInsideItsPassLeavesTheRestToTheNext) {
    const KilledPassRow& row = GetParam();
    ASSERT_NO_FATAL_FAILURE(SetUpAlice("alice", 3));
    ASSERT_NO_FATAL_FAILURE(UseCrashingStore("alice"));
    StartWaitingPass("alice").reset();  // SIGKILL
    EXPECT_EQ((std::vector<std::string>{"Retrieved", "Retrieved", "Retrieved"}), Results());
    EXPECT_TRUE(Creds("alice").empty());

    const Outcome killed = RunKilledAfterSave("alice", row.killAfterSave);
    ASSERT_EQ(128 + SIGKILL, killed.code) << killed.err << killed.out;
    EXPECT_EQ(row.resultsLeft, Results());
    EXPECT_EQ(row.credentialsLeft, Creds("alice").size());

    const Outcome next = Run("alice");
    EXPECT_EQ(0, next.code) << next.err << next.out;
    const std::vector<std::string> expected = {
        row.firstMessage == std::string("SUCCESS") ? "SUCCESS" : "FAILED", "SUCCESS", "SUCCESS"};
    EXPECT_EQ(expected, Results()) << next.out;
    EXPECT_EQ(row.firstMessage, Results("message").front());
    const nlohmann::json creds = Creds("alice");
    ASSERT_EQ(3u, creds.size()) << creds.dump();
    std::set<std::string> applications;
    for (const nlohmann::json& credential : creds) applications.insert(credential.dump());
    EXPECT_EQ(3u, applications.size()) << creds.dump();
}

INSTANTIATE_TEST_SUITE_P(
    KillPoints, KilledPassTest,
    ::testing::Values(
        KilledPassRow{"BeforeAnyChange", 3, {"Retrieved", "Retrieved", "Retrieved"}, 0, "SUCCESS"},
        KilledPassRow{"BetweenACredentialAndItsResult",
                      4,
                      {"Retrieved", "Retrieved", "Retrieved"},
                      1,
                      "The credential to add is already stored"},
        KilledPassRow{
            "AfterTheFirstResult", 5, {"SUCCESS", "Retrieved", "Retrieved"}, 1, "SUCCESS"}),
    [](const ::testing::TestParamInfo<KilledPassRow>& info) { return info.param.name; });

// Settings that give no store, in the user hive of a home: the pass stops
// before it starts, in one line naming the setting, never repeating its
// text, with nothing written.
TEST_F(FleetFaultsTest, SettingsThatGiveNoStoreStopAPassInOneLine) {
    ASSERT_NO_FATAL_FAILURE(SetUpAlice("alice", 1));
    const std::string hive = HomePath("alice") + "/user.reg";
    const std::string good = ReadFile(hive);
    const std::string connection = Store(kAliceRole);
    ASSERT_NE(std::string::npos, good.find(connection));
    const struct {
        const char* name;
        std::string connection;
    } rows[] = {
        {"unparsable", "host='unterminated secretish"},
        {"a role of no one", Store(pgstore::testing::kGhostRole)},
        {"a role without rights", Store(pgstore::testing::kNoRightsRole)},
        {"a password", connection + " password=secretish"},
    };
    for (const auto& row : rows) {
        std::string bad = good;
        bad.replace(bad.find(connection), connection.size(), row.connection);
        WriteFile(hive, bad,
                  std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
        const auto before = Snapshot(HomePath("alice"));
        const Outcome run = Run("alice");
        EXPECT_EQ(3, run.code) << row.name << ": " << run.err;
        EXPECT_TRUE(IsOneLine(run.err)) << row.name << ": " << run.err;
        EXPECT_NE(std::string::npos, run.err.find("Connection setting"))
            << row.name << ": " << run.err;
        EXPECT_EQ(std::string::npos, run.err.find("secretish")) << row.name << ": " << run.err;
        EXPECT_EQ(before, Snapshot(HomePath("alice"))) << row.name;
        EXPECT_EQ(std::vector<std::string>{"-"}, Results()) << row.name;
    }
}

// Two passes of one user from two homes, as two machines run them: the
// second waits for the owner's lock, then is busy; so is the
// administrator's queue; the instruction is applied once.
TEST_F(FleetFaultsTest, TwoPassesOfOneUserOnTwoMachinesRunOneAtATime) {
    ASSERT_NO_FATAL_FAILURE(SetUpAlice("first", 1));
    // The second machine's home finds the verifier there and keeps it.
    const Outcome second = InitOnServer("second", "alice", kAliceRole);
    ASSERT_EQ(0, second.code) << second.err;

    auto pass = StartWaitingPass("first");
    const Outcome busy = Run("second");
    EXPECT_EQ(7, busy.code) << busy.err << busy.out;
    EXPECT_NE(std::string::npos, busy.err.find("owner's lock")) << busy.err;
    const Outcome queue = RunWendaro({"queue", "delete", "--store", Admin(), "--user", "alice",
                                      "--config-key", "Ledger", "--wait", "1"});
    EXPECT_EQ(7, queue.code) << queue.err;
    pass->Feed(0, std::string(kPassphrase) + "\n");
    const child_process::Finished first = pass->Finish(kSilenceLimitMs);
    EXPECT_EQ(0, first.code) << first.out;

    const Outcome after = Run("second");
    EXPECT_EQ(0, after.code) << after.err;
    EXPECT_EQ(std::vector<std::string>{"SUCCESS"}, Results());
    EXPECT_EQ(1u, Creds("second").size());
    // The instruction's events are the first machine's pass's only.
    const Outcome events = In("first", {"events", "--json"});
    const Outcome otherEvents = In("second", {"events", "--json"});
    EXPECT_FALSE(nlohmann::json::parse(events.out).empty()) << events.out;
    EXPECT_TRUE(nlohmann::json::parse(otherEvents.out).empty()) << otherEvents.out;
}

}  // namespace
}  // namespace wendaro_testing
