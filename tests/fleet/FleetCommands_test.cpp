// The administrator's side of a fleet, without a home: queueing for users of
// the server store, their queues, the owners with a published key; and the
// users' homes on the server store, set up by init --store and moved there
// and back by store copy.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/fleet/FleetTesting.h"

namespace wendaro_testing {
namespace {

using pgstore::testing::kAdminRole;
using pgstore::testing::kAliceRole;
using pgstore::testing::kBobRole;

class FleetCommandsTest : public FleetTest {
  protected:
    // alice's home on the server, her key published by a first pass.
    void PublishAlice() {
        const Outcome init = InitOnServer("alice", "alice", kAliceRole);
        ASSERT_EQ(0, init.code) << init.err;
        const Outcome run = Run("alice");
        ASSERT_EQ(0, run.code) << run.err << run.out;
    }

    Outcome QueueOnServer(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), "queue");
        arguments.insert(arguments.end(), {"--store", Admin()});
        return RunWendaro(arguments);
    }

    std::string Templates() const { return HomePath("alice") + "/templates.ini"; }
};

TEST_F(FleetCommandsTest, AnAdministratorQueuesForAUserWhosePassAppliesIt) {
    ASSERT_NO_FATAL_FAILURE(PublishAlice());
    const Outcome queued =
        QueueOnServer({"add", "--user", "alice", "--config-key", "Ledger", "--user-id", "al",
                       "--password-file", passwordFile_, "--templates", Templates()});
    ASSERT_EQ(0, queued.code) << queued.err;
    EXPECT_NE(std::string::npos, queued.out.find("queued for user \"alice\"")) << queued.out;

    const nlohmann::json before = StatusOnServer("alice");
    ASSERT_EQ(2u, before.size()) << before.dump();
    EXPECT_EQ("key", before[0]["kind"]);
    EXPECT_EQ("ADD", before[1]["operation"]);
    EXPECT_EQ("new", before[1]["stateName"]);

    const Outcome run = Run("alice");
    ASSERT_EQ(0, run.code) << run.err << run.out;
    const nlohmann::json after = StatusOnServer("alice");
    EXPECT_EQ("SUCCESS", after[1]["result"]) << after.dump();
    EXPECT_EQ(after, Status("alice"));
    const nlohmann::json creds = Creds("alice");
    ASSERT_EQ(1u, creds.size()) << creds.dump();
}

}  // namespace
}  // namespace wendaro_testing
