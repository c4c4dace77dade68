// The server store's settings: what they default to, and settings that
// cannot give a store, each refused with one line that names the setting
// at fault and repeats no secret.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "components/pgstore/ServerTesting.h"
#include "components/store/StoreResults.h"
#include "components/store/StoreSettings.h"
#include "components/store/StoreTesting.h"
#include "platform/Version.h"

namespace pgstore {
namespace {

using store::testing::CStoreServer;
using store::testing::CTemporaryHome;
using store::testing::SetTextSetting;
using testing::CTestDatabase;

// Reads the settings twice within one temporary home. With nothing set by the test, the connection
// is empty, the owner is the account's name and the lock timeout is 5000 ms; after three writes
// the second read has to return the written values, so ReadServerStoreSettings may not hold on to
// what it read first.
TEST(ServerSettingsTest, TheOwnerIsTheAccountUnlessTheSettingNamesAnother) {
    CTemporaryHome home;
    char account[256];
    // GetUserNameA takes the buffer's size in and writes the name with its terminating zero, so
    // `account` compares as a plain C string below.
    DWORD size = sizeof(account);
    ASSERT_TRUE(GetUserNameA(account, &size));
    store::ServerStoreSettings settings = store::ReadServerStoreSettings();
    EXPECT_EQ("", settings.connection);
    EXPECT_EQ(account, settings.owner);
    EXPECT_EQ(5000u, settings.lockTimeoutMs);

    SetTextSetting(store::kConnectionValueName, "host=/somewhere");
    SetTextSetting(store::kOwnerValueName, "carol");
    store::testing::SetNumberSetting(store::kLockTimeoutValueName, 250);
    settings = store::ReadServerStoreSettings();
    EXPECT_EQ("host=/somewhere", settings.connection);
    EXPECT_EQ("carol", settings.owner);
    EXPECT_EQ(250u, settings.lockTimeoutMs);
}

TEST(ServerSettingsTest, SettingsThatGiveNoStoreAreRefusedInOneLineNamingTheSetting) {
    CTemporaryHome home;
    CTestDatabase database;
    CStoreServer server(testing::kServerFile);
    ASSERT_TRUE(server.IsLoaded());
    // A libpq host that begins with a slash names a directory of Unix sockets. `noServer` exists
    // but holds no socket, so connecting there fails as it would with the server stopped, while
    // the test's real server stays up for the other rows.
    const std::string dir = testing::ClusterDir();
    const std::string db = database.Name();
    const std::string noServer = home.Path() + "/no-server";
    std::filesystem::create_directory(noServer);
    // The connection strings with a password in them contain this text, and the loop looks for it
    // in the message of each row.
    const char kSecret[] = "s3cret";
    // Two rows fail in parsing already: `dbname` without an equals sign, and `%zz`, which is no
    // hexadecimal escape. The unregistered owner is tried through the administrator's role, since
    // a user's role is refused for acting for somebody else.
    const struct {
        const char* name;
        std::string connection;
        const char* owner;
        const char* setting;  // named in the message
        const char* reason;   // found in the message
    } rows[] = {
        {"no connection", "", "alice", "Connection", "missing"},
        {"not a connection string", "host=" + dir + " dbname", "alice", "Connection",
         "not a valid connection string or URI"},
        {"a URI that does not parse, with a password in it",
         "postgresql://store_alice:s3cret%zz@/" + db, "alice", "Connection",
         "not a valid connection string or URI"},
        {"a password in a connection string",
         testing::ConnectionString(dir, db, testing::kAliceRole) + " password=s3cret", "alice",
         "Connection", "holds a password"},
        {"a password in a URI", "postgresql://store_alice:s3cret@/" + db + "?host=" + dir, "alice",
         "Connection", "holds a password"},
        {"the server down", testing::ConnectionString(noServer, db, testing::kAliceRole), "alice",
         "Connection", "cannot connect"},
        {"an unknown role", testing::ConnectionString(dir, db, testing::kGhostRole), "alice",
         "Connection", "role \"store_ghost\" does not exist"},
        {"a role without rights", testing::ConnectionString(dir, db, testing::kNoRightsRole),
         "alice", "Connection", "role \"store_norights\" has no rights"},
        {"a database without a store",
         testing::ConnectionString(dir, "postgres", testing::kAliceRole), "alice", "Connection",
         "has no credential store"},
        {"an owner nobody registered", testing::ConnectionString(dir, db, testing::kAdminRole),
         "carol", "Owner", "owner \"carol\" is not registered"},
        {"another user's owner", testing::ConnectionString(dir, db, testing::kAliceRole), "bob",
         "Owner", "acts for owner \"alice\" only"},
    };
    for (const auto& row : rows) {
        // Both settings are written anew for each row, so nothing carries over from the row
        // before.
        SetTextSetting(store::kConnectionValueName, row.connection);
        SetTextSetting(store::kOwnerValueName, row.owner);
        ComPtr<IManageStorage> store;
        // One result code serves all these refusals, so only the message can tell them apart.
        EXPECT_HR(store::kStoreDatabaseError, server.Create(&store)) << row.name;
        EXPECT_EQ(nullptr, store.Get()) << row.name;
        const std::string message = server.LastError();
        // The word "setting" belongs to the search: a message that merely mentions a connection
        // does not name the Connection setting.
        EXPECT_NE(std::string::npos, message.find(std::string(row.setting) + " setting"))
            << row.name << ": " << message;
        EXPECT_NE(std::string::npos, message.find(row.reason)) << row.name << ": " << message;
        // Messages from libpq commonly end in a line break or span several lines, so passing one
        // on unchanged would fail here.
        EXPECT_EQ(std::string::npos, message.find('\n')) << row.name << ": " << message;
        EXPECT_EQ(std::string::npos, message.find(kSecret)) << row.name << ": " << message;
    }
    // And with settings that are right, a store.
    database.UseStoreOf("alice", testing::kAliceRole);
    ComPtr<IManageStorage> store;
    EXPECT_HR(S_OK, server.Create(&store)) << server.LastError();
    // The same server object has just failed for each row; a success has to clear the last of
    // those messages.
    EXPECT_EQ("", server.LastError());
}

}  // namespace
}  // namespace pgstore
