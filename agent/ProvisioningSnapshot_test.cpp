// The snapshot of "ProvManager" read from a real database, with the values a
// damaged or hand-edited store may hold: a ProvItem value of no bytes, an
// instruction whose result texts have no bytes, text without its NUL.
#include "agent/ProvisioningSnapshot.h"

#include <gtest/gtest.h>

#include <string>

#include "components/store/StoreDatabase.h"
#include "platform/testing/TemporaryHome.h"

namespace agent {
namespace {

class ProvisioningSnapshotTest : public ::testing::Test {
  protected:
    void SetUp() override {
        database_ = home_.Path() + "/store.db";
        ASSERT_EQ(store::StoreStatus::kOk, writer_.Open(database_, 1000)) << writer_.Message();
    }

    void Put(const std::string& section, const char* name, const std::string& bytes) {
        ASSERT_EQ(store::StoreStatus::kOk,
                  writer_.Write(section, name, reinterpret_cast<const BYTE*>(bytes.data()),
                                bytes.size(), false))
            << writer_.Message();
    }

    detail::TemporaryHome home_;
    std::string database_;
    store::CStoreDatabase writer_;
};

TEST_F(ProvisioningSnapshotTest, ValuesOfNoBytesReadAsEmptyTexts) {
    using namespace std::string_literals;
    Put("ProvManager", "Counter", "\x03\0\0\0"s);
    Put("ProvManager", "ProvItem0", "Key\0"s);
    Put("ProvManager", "ProvItem1", "");  // names no section: skipped as the pass skips it
    Put("ProvManager", "ProvItem2", "Inst\0"s);
    Put("ProvManager", "ProvItem3", "Bare");  // text without its NUL
    Put("Key", "KEYTYPE", "USER\0"s);
    Put("Key", "PublicKey0", std::string(148, 'k'));
    Put("Inst", "OperationType", "2\0"s);
    Put("Inst", "ResultCode", "");
    Put("Inst", "RESULTSDESCRIPTION", "");
    Put("Inst", "EXECUTIONTIME", "");
    Put("Bare", "OperationType", "");
    ASSERT_EQ(store::StoreStatus::kOk, writer_.Commit()) << writer_.Message();

    ProvisioningSnapshot snapshot;
    std::string message;
    HomeStore home;
    home.file.databasePath = database_;
    home.file.busyTimeoutMs = 1000;
    ASSERT_TRUE(ReadProvisioningSnapshot(home, &snapshot, &message)) << message;
    EXPECT_EQ(3, snapshot.counter);
    ASSERT_EQ(1u, snapshot.keys.size());
    EXPECT_EQ("Key", snapshot.keys[0].section);
    EXPECT_EQ(148u, snapshot.keys[0].publicKeyLength);
    ASSERT_EQ(2u, snapshot.instructions.size());
    const InstructionItem& done = snapshot.instructions[0];
    EXPECT_EQ("ProvItem2", done.item);
    EXPECT_EQ(2, done.state);
    EXPECT_EQ("", done.resultCode);
    EXPECT_EQ("", done.description);
    EXPECT_EQ("", done.executionTime);
    EXPECT_EQ("Bare", snapshot.instructions[1].section);
    EXPECT_EQ(0, snapshot.instructions[1].state);
}

}  // namespace
}  // namespace agent
