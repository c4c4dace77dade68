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

// An import for many users checks every entry of every user before it
// writes: one user without a published key, or one bad entry, queues
// nothing for anyone; a good file queues each user's entries.
TEST_F(FleetCommandsTest, AnImportForManyUsersIsCheckedWholeThenSavedPerUser) {
    ASSERT_NO_FATAL_FAILURE(PublishAlice());
    ASSERT_EQ(0, InitOnServer("bob", "bob", kBobRole).code);
    const std::string forBoth = PrivateFile("both.json", R"([
        {"user": "alice", "operation": "add", "configKey": "Ledger", "userId": "a", "password": "a1"},
        {"user": "bob", "operation": "add", "configKey": "Ledger", "userId": "b", "password": "b1"},
        {"operation": "add", "configKey": "Intranet", "userId": "a", "password": "a2"}])");
    const std::string badForBob = PrivateFile("bad.json", R"([
        {"user": "alice", "operation": "add", "configKey": "Ledger", "password": "a1"},
        {"user": "bob", "operation": "add", "configKey": "NoSuchApp", "password": "b1"}])");
    const nlohmann::json aliceBefore = StatusOnServer("alice");

    const Outcome noKey =
        QueueOnServer({"import", forBoth, "--user", "alice", "--templates", Templates()});
    EXPECT_EQ(8, noKey.code) << noKey.err;
    EXPECT_TRUE(IsOneLine(noKey.err)) << noKey.err;
    EXPECT_NE(std::string::npos, noKey.err.find("user \"bob\"")) << noKey.err;
    EXPECT_EQ(aliceBefore, StatusOnServer("alice"));
    ASSERT_EQ(0, Run("bob").code);

    const struct {
        const char* name;
        std::vector<std::string> arguments;
        int code;
        const char* says;
    } refused[] = {
        {"an entry without a user and no --user",
         {"import", forBoth, "--templates", Templates()},
         8,
         "entry 3"},
        {"an unknown ConfigKey of another user",
         {"import", badForBob, "--templates", Templates()},
         8,
         "NoSuchApp"},
        {"no template file to check against",
         {"import", forBoth, "--user", "alice"},
         8,
         "--templates"},
    };
    for (const auto& row : refused) {
        const Outcome outcome = QueueOnServer(row.arguments);
        EXPECT_EQ(row.code, outcome.code) << row.name << ": " << outcome.err;
        EXPECT_TRUE(IsOneLine(outcome.err)) << row.name << ": " << outcome.err;
        EXPECT_NE(std::string::npos, outcome.err.find(row.says)) << row.name << ": " << outcome.err;
        EXPECT_EQ(aliceBefore, StatusOnServer("alice")) << row.name;
    }

    const Outcome queued =
        QueueOnServer({"import", forBoth, "--user", "alice", "--templates", Templates()});
    ASSERT_EQ(0, queued.code) << queued.err;
    const nlohmann::json alice = StatusOnServer("alice");
    const nlohmann::json bob = StatusOnServer("bob");
    ASSERT_EQ(3u, alice.size()) << alice.dump();
    EXPECT_EQ("Ledger", alice[1]["configKey"]);
    EXPECT_EQ("Intranet", alice[2]["configKey"]);
    ASSERT_EQ(2u, bob.size()) << bob.dump();
    EXPECT_EQ("Ledger", bob[1]["configKey"]);
    ASSERT_EQ(0, Run("bob").code);
    EXPECT_EQ("SUCCESS", StatusOnServer("bob")[1]["result"]) << StatusOnServer("bob").dump();
}

TEST_F(FleetCommandsTest, StatusOfAServerStoreListsTheUsersWithAPublishedKey) {
    const auto owners = [&] {
        const Outcome listed = RunWendaro({"status", "--store", Admin(), "--json"});
        EXPECT_EQ(0, listed.code) << listed.err;
        std::vector<std::string> names;
        for (const nlohmann::json& entry : nlohmann::json::parse(listed.out)) {
            names.push_back(entry["user"]);
        }
        return names;
    };
    EXPECT_EQ(std::vector<std::string>{}, owners());
    ASSERT_NO_FATAL_FAILURE(PublishAlice());
    ASSERT_EQ(0, InitOnServer("bob", "bob", kBobRole).code);
    EXPECT_EQ(std::vector<std::string>{"alice"}, owners());
    ASSERT_EQ(0, Run("bob").code);
    EXPECT_EQ((std::vector<std::string>{"alice", "bob"}), owners());
}

// A --store that gives no store is one line naming the option, never
// repeating what it holds; nothing is written.
TEST_F(FleetCommandsTest, AStoreThatGivesNoStoreIsRefusedInOneLine) {
    ASSERT_NO_FATAL_FAILURE(PublishAlice());
    const nlohmann::json before = StatusOnServer("alice");
    const struct {
        const char* name;
        std::string store;
        const char* says;
    } rows[] = {
        {"a password in it", Admin() + " password=hunter2", "password"},
        {"unparsable", "host='unterminated", "--store"},
        {"a role of no one", Store(pgstore::testing::kGhostRole), "--store"},
        {"a role without rights", Store(pgstore::testing::kNoRightsRole), "--store"},
        {"another user's role", Store(kBobRole), "administrator"},
    };
    for (const auto& row : rows) {
        const Outcome outcome = RunWendaro(
            {"queue", "delete", "--config-key", "Ledger", "--user", "alice", "--store", row.store});
        EXPECT_EQ(3, outcome.code) << row.name << ": " << outcome.err;
        EXPECT_TRUE(IsOneLine(outcome.err)) << row.name << ": " << outcome.err;
        EXPECT_NE(std::string::npos, outcome.err.find(row.says)) << row.name << ": " << outcome.err;
        EXPECT_EQ(std::string::npos, outcome.err.find("hunter2")) << row.name;
        EXPECT_EQ(before, StatusOnServer("alice")) << row.name;
    }
}

// A home's store moved to the server and back, value for value: the
// credentials, secrets included, read the same with the same passphrase,
// and a pass goes on where the other store left off.
TEST_F(FleetCommandsTest, StoreCopyMovesAHomesStoreToTheServerAndBack) {
    ASSERT_EQ(0, InitOnFile("home").code);
    ASSERT_EQ(0, Run("home").code);
    const Outcome queued = In("home", {"queue", "add", "--config-key", "Ledger", "--user-id", "al",
                                       "--password-file", passwordFile_});
    ASSERT_EQ(0, queued.code) << queued.err;
    ASSERT_EQ(0, Run("home").code);
    const auto secrets = [&] {
        const Outcome creds =
            In("home", {"creds", "--json", "--show-secrets", "--passphrase-file", passphraseFile_});
        EXPECT_EQ(0, creds.code) << creds.err;
        return creds.out;
    };
    const std::string onFile = secrets();
    EXPECT_NE(std::string::npos, onFile.find("s3cret")) << onFile;
    const Outcome sections = In("home", {"store", "sections"});

    // Into a destination that holds something already: refused.
    ASSERT_EQ(0, InitOnServer("bob", "bob", kBobRole).code);
    const Outcome full = In("home", {"store", "copy", "--to", Store(kBobRole), "--owner", "bob"});
    EXPECT_EQ(3, full.code) << full.err;
    EXPECT_NE(std::string::npos, full.err.find("not empty")) << full.err;

    const Outcome to = In("home", {"store", "copy", "--to", Store(kAliceRole), "--owner", "alice"});
    ASSERT_EQ(0, to.code) << to.err;
    EXPECT_EQ(onFile, secrets());
    EXPECT_EQ(sections.out, In("home", {"store", "sections"}).out);
    const nlohmann::json status = Status("home");
    EXPECT_EQ(status, StatusOnServer("alice"));

    // Back into the file, which still holds the old store: refused; into
    // an empty one it goes.
    const Outcome back = In("home", {"store", "copy", "--from", Store(kAliceRole)});
    EXPECT_EQ(3, back.code) << back.err;
    std::filesystem::remove(HomePath("home") + "/store.db");
    const Outcome from = In("home", {"store", "copy", "--from", Store(kAliceRole)});
    ASSERT_EQ(0, from.code) << from.err;
    EXPECT_EQ(onFile, secrets());
    EXPECT_EQ(status, Status("home"));
    const Outcome run = Run("home");
    EXPECT_EQ(0, run.code) << run.err;
}

// A database set up for a fleet with the command alone: the schema, a user
// registered with a login role the command makes, an administrator; then
// the user's home on it and the administrator queueing for her. On a
// cluster of the test's own, since roles are the cluster's.
TEST(FleetServerSetupTest, AServerSetUpByTheCommandCarriesAUsersPasses) {
    pgstore::testing::CPrivateCluster cluster;
    ASSERT_TRUE(cluster.Started());
    detail::TemporaryHome temporary;
    const std::string database = "fleet";
    const auto connection = [&](const char* role) {
        return pgstore::testing::ConnectionString(cluster.Dir(), database, role);
    };
    // A database of its own, as an operator makes one.
    {
        pgstore::CConnection session;
        std::string message;
        ASSERT_TRUE(pgstore::Connect(pgstore::testing::ConnectionString(
                                         cluster.Dir(), "postgres", pgstore::testing::kSuperuser),
                                     &session, &message))
            << message;
        const pgstore::CResult made(PQexec(session.Get(), "CREATE DATABASE fleet"));
        ASSERT_TRUE(pgstore::Succeeded(made));
    }
    const std::string superuser = connection(pgstore::testing::kSuperuser);
    for (int round = 0; round < 2; ++round) {  // the second changes nothing
        const Outcome setup = RunWendaro({"store", "server", "setup", "--store", superuser});
        ASSERT_EQ(0, setup.code) << setup.err;
        const Outcome owner = RunWendaro({"store", "server", "owner", "carol", "--role",
                                          pgstore::testing::kGhostRole, "--store", superuser});
        ASSERT_EQ(0, owner.code) << owner.err;
        const Outcome admin =
            RunWendaro({"store", "server", "admin", kAdminRole, "--store", superuser});
        ASSERT_EQ(0, admin.code) << admin.err;
    }
    const Outcome taken = RunWendaro({"store", "server", "owner", "dave", "--role",
                                      pgstore::testing::kGhostRole, "--store", superuser});
    EXPECT_EQ(3, taken.code) << taken.err;
    EXPECT_TRUE(IsOneLine(taken.err)) << taken.err;

    const std::string passphrase = temporary.Path() + "/passphrase";
    WriteFile(passphrase, std::string(kPassphrase) + "\n", std::filesystem::perms::owner_read);
    const std::string home = temporary.Path() + "/carol";
    const Outcome init =
        RunWendaro({"--home", home, "init", "--passphrase-file", passphrase, "--store",
                    connection(pgstore::testing::kGhostRole), "--owner", "carol"});
    ASSERT_EQ(0, init.code) << init.err;
    ASSERT_EQ(0, RunWendaro({"--home", home, "run", "--passphrase-file", passphrase}).code);
    const Outcome owners = RunWendaro({"status", "--store", connection(kAdminRole)});
    ASSERT_EQ(0, owners.code) << owners.err;
    EXPECT_EQ("carol\n", owners.out);
}

}  // namespace
}  // namespace wendaro_testing
