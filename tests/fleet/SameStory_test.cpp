// One story told over both backends: a home on its own SQLite file and a
// home on the server store run the same passes over the same queue, and end
// with the same queue results, credential list and events.
#include <gtest/gtest.h>

#include "tests/fleet/FleetTesting.h"

namespace wendaro_testing {
namespace {

using pgstore::testing::kAliceRole;

// What differs between two runs of one story however they are stored: the
// times things happened, and the random section names and ids that queue
// draws.
nlohmann::json WithoutTimes(nlohmann::json listing) {
    for (nlohmann::json& entry : listing) {
        for (const char* field : {"time", "modified", "lastUsed", "lastPwdChange"}) {
            entry.erase(field);
        }
    }
    return listing;
}

class SameStoryTest : public FleetTest {
  protected:
    // The story: the key published, then a queue of adds, a modify, deletes
    // (one of a credential that is not there) and one not due yet; two
    // passes, the second with nothing new.
    void Tell(const std::string& home) {
        const Outcome first = Run(home);
        ASSERT_EQ(0, first.code) << first.err << first.out;
        const std::string batch = PrivateFile(home + ".json", R"([
            {"operation": "add", "configKey": "Ledger", "userId": "al", "password": "l3dger",
             "at": "2020-01-01 00:00Z"},
            {"operation": "add", "configKey": "Intranet", "userId": "al", "password": "intr4",
             "third": "EUROPE", "cipher": "3des", "at": "2020-01-01 00:01Z"},
            {"operation": "modify", "configKey": "Ledger", "password": "n3w",
             "at": "2020-01-01 00:02Z"},
            {"operation": "delete", "configKey": "Intranet", "userId": "al",
             "at": "2020-01-01 00:03Z"},
            {"operation": "delete", "configKey": "PublicPortal", "userId": "nobody",
             "at": "2020-01-01 00:04Z"},
            {"operation": "add", "configKey": "PayrollHost", "userId": "al", "password": "l8r",
             "at": "2099-01-01 00:00Z"}])");
        const Outcome queued = In(home, {"queue", "import", batch});
        ASSERT_EQ(0, queued.code) << queued.err;
        for (int pass = 0; pass < 2; ++pass) {
            const Outcome run = Run(home);
            ASSERT_EQ(0, run.code) << run.err << run.out;
        }
    }

    nlohmann::json Outcomes(const std::string& home) {
        nlohmann::json status = WithoutTimes(Status(home));
        const Outcome creds =
            In(home, {"creds", "--json", "--show-secrets", "--passphrase-file", passphraseFile_});
        EXPECT_EQ(0, creds.code) << creds.err;
        const Outcome events = In(home, {"events", "--json"});
        EXPECT_EQ(0, events.code) << events.err;
        return {{"status", status},
                {"creds", WithoutTimes(nlohmann::json::parse(creds.out))},
                {"events", WithoutTimes(nlohmann::json::parse(events.out))}};
    }
};

TEST_F(SameStoryTest, AWholeStoryEndsTheSameOnTheServerStoreAsOnAFile) {
    ASSERT_EQ(0, InitOnFile("file").code);
    const Outcome server = InitOnServer("server", "alice", kAliceRole);
    ASSERT_EQ(0, server.code) << server.err;
    ASSERT_NO_FATAL_FAILURE(Tell("file"));
    ASSERT_NO_FATAL_FAILURE(Tell("server"));

    const nlohmann::json onFile = Outcomes("file");
    const nlohmann::json onServer = Outcomes("server");
    // The story did happen: results of every kind, credentials and events.
    ASSERT_EQ(7u, onFile["status"].size()) << onFile.dump(2);
    EXPECT_EQ(1u, onFile["creds"].size()) << onFile.dump(2);
    EXPECT_FALSE(onFile["events"].empty());
    EXPECT_EQ(onFile["status"], onServer["status"]);
    EXPECT_EQ(onFile["creds"], onServer["creds"]);
    EXPECT_EQ(onFile["events"], onServer["events"]);
}

}  // namespace
}  // namespace wendaro_testing
