/*
 * Builds throwaway clusters and databases for the tests and runs SQL on them through libpq.
 * Queries go through Run, which opens a session of its own, so a SET or an open transaction does
 * not carry over from one Query to the next. CTestDatabase creates its database first, then sets
 * up the store, and only then registers owners and the administrator, whose group roles the set-up
 * makes.
 */
#include "components/pgstore/ServerTesting.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

#include "components/pgstore/ServerSetup.h"
#include "components/store/StoreSettings.h"
#include "components/store/StoreTesting.h"

namespace pgstore::testing {

std::string ClusterDir() { return WENDARO_TEST_PG_DIR; }

bool RunClusterScript(const std::string& command, const std::string& dir) {
    // The quotes keep a folder name with spaces in one piece. Only standard output is dropped, so
    // the script's errors still reach the test log.
    const std::string line =
        std::string(WENDARO_TEST_PG_SCRIPT) + " " + command + " '" + dir + "' >/dev/null";
    return std::system(line.c_str()) == 0;
}

CPrivateCluster::CPrivateCluster() {
    std::random_device random;
    dir_ = "/tmp/wendaro-pg-private-" + std::to_string(random());
    started_ = RunClusterScript("start", dir_);
}

std::string ConnectionString(const std::string& dir, const std::string& database,
                             const std::string& role) {
    // libpq reads a host that starts with a slash as the folder of a Unix socket, so the folder
    // has to be an absolute path.
    return "host=" + dir + " dbname=" + database + " user=" + role;
}

std::string QueryResult::First() const {
    return rows.empty() || rows.front().empty() ? std::string() : rows.front().front();
}

namespace {

QueryResult Run(const std::string& connection, const std::string& sql,
                const std::vector<std::string>& parameters) {
    QueryResult outcome;
    CConnection session;
    if (!Connect(connection, &session, &outcome.message)) {
        // Not an SQLSTATE: it only makes ok() false when there was no session to ask.
        outcome.state = "connect";
        return outcome;
    }
    std::vector<const char*> values;
    std::vector<int> lengths;
    std::vector<int> formats;
    for (const std::string& parameter : parameters) {
        // Only pointers are kept, so the parameters must outlive the call. Format 1 sends them as
        // raw bytes with their length, which lets embedded NULs through.
        values.push_back(parameter.data());
        lengths.push_back(static_cast<int>(parameter.size()));
        formats.push_back(1);
    }
    const CResult result(PQexecParams(session.Get(), sql.c_str(), static_cast<int>(values.size()),
                                      nullptr, values.data(), lengths.data(), formats.data(), 0));
    if (!Succeeded(result)) {
        // A failure without an SQLSTATE still needs a state that is not empty, or ok() would take
        // it for a success.
        outcome.state = SqlState(result).empty() ? "failed" : SqlState(result);
        outcome.message = ErrorText(session.Get(), result);
        return outcome;
    }
    for (int row = 0; row < PQntuples(result.Get()); ++row) {
        outcome.rows.emplace_back();
        for (int column = 0; column < PQnfields(result.Get()); ++column) {
            // An SQL NULL arrives here as an empty string, so the rows do not tell the two apart.
            outcome.rows.back().emplace_back(PQgetvalue(result.Get(), row, column));
        }
    }
    return outcome;
}

}  // namespace

CTestDatabase::CTestDatabase(std::string dir) : dir_(std::move(dir)) {
    std::random_device random;
    name_ = "store_test_" + std::to_string(random()) + std::to_string(random());
    const std::string maintenance = ConnectionString(dir_, "postgres", kSuperuser);
    const QueryResult created = Run(maintenance, "CREATE DATABASE " + name_, {});
    // EXPECT because ASSERT returns from the function, which GoogleTest does not allow in a
    // constructor.
    EXPECT_TRUE(created.ok()) << created.message;
    std::string message;
    EXPECT_TRUE(SetUpServerStore(Connection(kSuperuser), &message)) << message;
    EXPECT_TRUE(RegisterServerOwner(Connection(kSuperuser), "alice", kAliceRole, &message))
        << message;
    EXPECT_TRUE(RegisterServerOwner(Connection(kSuperuser), "bob", kBobRole, &message)) << message;
    EXPECT_TRUE(RegisterServerAdministrator(Connection(kSuperuser), kAdminRole, &message))
        << message;
}

CTestDatabase::~CTestDatabase() {
    // Run from the postgres database, since a session cannot drop the database it is connected to.
    const QueryResult dropped = Run(ConnectionString(dir_, "postgres", kSuperuser),
                                    "DROP DATABASE IF EXISTS " + name_ + " WITH (FORCE)", {});
    EXPECT_TRUE(dropped.ok()) << dropped.message;
}

std::string CTestDatabase::Connection(const std::string& role) const {
    return ConnectionString(dir_, name_, role);
}

QueryResult CTestDatabase::Query(const std::string& role, const std::string& sql,
                                 const std::vector<std::string>& parameters) const {
    return Run(Connection(role), sql, parameters);
}

void CTestDatabase::UseStoreOf(const std::string& owner, const std::string& role) const {
    store::testing::SetTextSetting(store::kConnectionValueName, Connection(role));
    store::testing::SetTextSetting(store::kOwnerValueName, owner);
}

}  // namespace pgstore::testing
