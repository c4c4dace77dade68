// The fault table of a home on the server store, each row a test: the
// server down when a pass starts, settings that give no store, two passes
// of one user as two machines run them, and the server restarted during a
// pass. (What a store object of either backend leaves when its process is
// killed inside a group is the store contract's KilledBeforeSaveLosesOnly-
// TheUnsavedChanges, tests/store/StoreContract_test.cpp.)
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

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

    // The results of alice's instructions, as the administrator reads them.
    std::vector<std::string> Results() {
        std::vector<std::string> results;
        for (const nlohmann::json& item : StatusOnServer("alice")) {
            if (item["kind"] == "instruction") {
                results.push_back(item["result"].is_null() ? "-" : item["result"]);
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
// the passphrase with its instructions taken up, once as it writes their
// results. The server ends the killed session with its transaction and the
// owner's lock, so the next pass starts at once and completes what is left:
// every instruction once, no credential twice, none half-written.
TEST_F(FleetFaultsTest, AnAgentKilledInsideItsPassLeavesTheRestToTheNext) {
    ASSERT_NO_FATAL_FAILURE(SetUpAlice("alice", 3));
    StartWaitingPass("alice").reset();  // SIGKILL
    EXPECT_EQ((std::vector<std::string>{"Retrieved", "Retrieved", "Retrieved"}), Results());
    EXPECT_TRUE(Creds("alice").empty());

    auto pass = StartWaitingPass("alice");
    pass->Feed(0, std::string(kPassphrase) + "\n");
    EXPECT_TRUE(pass->ReadOutputUntil(
        [](const std::string& out) {
            const size_t key = out.find("the view has the store's key");
            return key != std::string::npos && out.find("\nevent", key) != std::string::npos;
        },
        kSilenceLimitMs));
    pass.reset();  // SIGKILL
    const std::vector<std::string> left = Results();
    ASSERT_EQ(3u, left.size());
    EXPECT_LE(Creds("alice").size(), 3u);

    const Outcome next = Run("alice");
    EXPECT_EQ(0, next.code) << next.err << next.out;
    EXPECT_EQ((std::vector<std::string>{"SUCCESS", "SUCCESS", "SUCCESS"}), Results());
    const nlohmann::json creds = Creds("alice");
    ASSERT_EQ(3u, creds.size()) << creds.dump();
    std::set<std::string> applications;
    for (const nlohmann::json& credential : creds) applications.insert(credential.dump());
    EXPECT_EQ(3u, applications.size())
        << creds.dump() << " after a kill that left " << ::testing::PrintToString(left);
}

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
