// Homes on a server store and the administrator's side without a home, as
// processes of the wendaro command: a database of the cluster set up for the
// store (owners alice and bob, the administrator store_admin), and homes
// made by `wendaro init --store`.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "components/pgstore/ServerTesting.h"
#include "platform/testing/BuiltFiles.h"
#include "platform/testing/TemporaryHome.h"
#include "tests/support/WendaroProcess.h"

namespace wendaro_testing {

inline constexpr char kPassphrase[] = "correct horse";

using child_process::ReadFile;
using child_process::WriteFile;
using test_support::IsOneLine;
using test_support::kSilenceLimitMs;
using test_support::RunWendaro;
using Outcome = test_support::Finished;

inline std::string BesideTest(const std::string& name) { return detail::BuiltFile(name); }
// Every file below `folder` with its bytes, to show that nothing changed.
inline std::map<std::string, std::string> Snapshot(const std::string& folder) {
    return child_process::FilesBelow(folder);
}

class FleetTest : public ::testing::Test {
  protected:
    explicit FleetTest(const std::string& clusterDir = pgstore::testing::ClusterDir())
        : database_(clusterDir) {}
    void SetUp() override;

    // The connection of `role` to the test's database.
    std::string Store(const char* role) const { return database_.Connection(role); }
    std::string Admin() const { return Store(pgstore::testing::kAdminRole); }
    std::string HomePath(const std::string& name) const { return temporary_.Path() + "/" + name; }

    // wendaro --home <the home `name`> arguments...
    Outcome In(const std::string& home, std::vector<std::string> arguments,
               const std::string& input = "");
    // A home on the server store for `owner` acting as `role`.
    Outcome InitOnServer(const std::string& home, const std::string& owner, const char* role);
    // A home with its own SQLite store.
    Outcome InitOnFile(const std::string& home);
    Outcome Run(const std::string& home);
    // `status --json` as the home sees it, or as the administrator sees
    // `owner`'s queue on the server.
    nlohmann::json Status(const std::string& home);
    nlohmann::json StatusOnServer(const std::string& owner);
    nlohmann::json Creds(const std::string& home);
    // A private file holding `text`.
    std::string PrivateFile(const std::string& name, const std::string& text);

    pgstore::testing::CTestDatabase database_;
    detail::TemporaryHome temporary_;
    std::string passphraseFile_;
    std::string passwordFile_;
};

}  // namespace wendaro_testing
