// CServerDatabase below the store object: the section listing, which the
// store object does not reach, over committed and pending values alike.
#include "components/pgstore/ServerDatabase.h"

#include <gtest/gtest.h>

#include "components/pgstore/ServerTesting.h"
#include "components/store/StoreTesting.h"

namespace pgstore {
namespace {

using store::StoreStatus;

TEST(ServerDatabaseTest, SectionNamesFollowTheValuesTheyHold) {
    store::testing::CTemporaryHome home;
    testing::CTestDatabase database;
    database.UseStoreOf("alice", testing::kAliceRole);
    CServerDatabase rows;
    ASSERT_EQ(StoreStatus::kOk, rows.Open(store::ReadServerStoreSettings())) << rows.Message();
    std::string names;
    ASSERT_EQ(StoreStatus::kOk, rows.ListSectionNames(&names));
    EXPECT_EQ("", names);

    const BYTE one = 1;
    for (const char* section : {"b", "B", "a", "b"}) {
        ASSERT_EQ(StoreStatus::kOk, rows.Write(section, "V", &one, 1, false));
    }
    ASSERT_EQ(StoreStatus::kOk, rows.Write("c", "V", &one, 1, false));
    ASSERT_EQ(StoreStatus::kOk, rows.Commit()) << rows.Message();
    ASSERT_EQ(StoreStatus::kOk, rows.Write("d", "V", &one, 1, false));
    ASSERT_EQ(StoreStatus::kOk, rows.ListSectionNames(&names));
    EXPECT_EQ(std::string("B\0a\0b\0c\0d\0", 10), names);

    // A section emptied value by value, or deleted whole, before its Commit.
    ASSERT_EQ(StoreStatus::kOk, rows.DeleteSection("a"));
    ASSERT_EQ(StoreStatus::kOk, rows.Delete("c", "V"));
    ASSERT_EQ(StoreStatus::kOk, rows.ListSectionNames(&names));
    EXPECT_EQ(std::string("B\0b\0d\0", 6), names);
    ASSERT_EQ(StoreStatus::kOk, rows.Commit()) << rows.Message();
    ASSERT_EQ(StoreStatus::kOk, rows.ListSectionNames(&names));
    EXPECT_EQ(std::string("B\0b\0d\0", 6), names);
}

}  // namespace
}  // namespace pgstore
