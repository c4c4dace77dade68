// Test support for the server store: the private cluster that the CTest
// fixture starts (TestCluster.sh, which makes the test roles), a database of
// its own for each test, and SQL run as the cluster's superuser or as one of
// the test roles, straight on the server.
#pragma once

#include <libpq-fe.h>

#include <string>
#include <vector>

#include "components/pgstore/ServerConnection.h"

namespace pgstore::testing {

// The roles that TestCluster.sh makes.
inline constexpr char kSuperuser[] = "postgres";
inline constexpr char kAliceRole[] = "store_alice";
inline constexpr char kBobRole[] = "store_bob";
inline constexpr char kAdminRole[] = "store_admin";
inline constexpr char kNoRightsRole[] = "store_norights";
// In the peer map, but no role of the cluster.
inline constexpr char kGhostRole[] = "store_ghost";

// The server file of the server store.
inline constexpr char kServerFile[] = "wendaro_pgstore.dll";

// The socket folder of the cluster that the fixture started.
std::string ClusterDir();

// Runs TestCluster.sh with `command` ("start", "restart", "stop") for the
// cluster in `dir`; true when it succeeded.
bool RunClusterScript(const std::string& command, const std::string& dir);

// A cluster of the test's own, which it may stop, start again or restart
// without disturbing the other tests; stopped and removed at the end.
class CPrivateCluster {
  public:
    CPrivateCluster();
    ~CPrivateCluster() { RunClusterScript("stop", dir_); }
    CPrivateCluster(const CPrivateCluster&) = delete;
    CPrivateCluster& operator=(const CPrivateCluster&) = delete;

    bool Started() const { return started_; }
    const std::string& Dir() const { return dir_; }
    bool Restart() { return RunClusterScript("restart", dir_); }
    // The server down, its data kept; Resume starts it again.
    bool Pause() { return RunClusterScript("pause", dir_); }
    bool Resume() { return RunClusterScript("resume", dir_); }

  private:
    std::string dir_;
    bool started_ = false;
};

// "host=<dir> dbname=<database> user=<role>"
std::string ConnectionString(const std::string& dir, const std::string& database,
                             const std::string& role);

// A query's outcome: its SQLSTATE ("" on success) and its rows as text.
struct QueryResult {
    std::string state;
    std::string message;
    std::vector<std::vector<std::string>> rows;
    bool ok() const { return state.empty(); }
    // The first column of the first row; "" when there is none.
    std::string First() const;
};

// A new database in a cluster, set up for the store, with the owners
// "alice" (store_alice) and "bob" (store_bob) and the administrator
// store_admin registered; dropped, with any session still on it, at the
// end.
class CTestDatabase {
  public:
    explicit CTestDatabase(std::string dir = ClusterDir());
    ~CTestDatabase();
    CTestDatabase(const CTestDatabase&) = delete;
    CTestDatabase& operator=(const CTestDatabase&) = delete;

    const std::string& Name() const { return name_; }
    std::string Connection(const std::string& role) const;
    // Runs `sql` as `role` on this database; $1, $2, ... are `parameters`,
    // as bytes (bytea) where the statement casts them so.
    QueryResult Query(const std::string& role, const std::string& sql,
                      const std::vector<std::string>& parameters = {}) const;
    QueryResult AsSuperuser(const std::string& sql,
                            const std::vector<std::string>& parameters = {}) const {
        return Query(kSuperuser, sql, parameters);
    }
    // Writes the home's store settings for `owner` acting through `role`.
    void UseStoreOf(const std::string& owner, const std::string& role) const;

  private:
    std::string dir_;
    std::string name_;
};

}  // namespace pgstore::testing
