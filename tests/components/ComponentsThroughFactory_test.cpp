// The store and the event manager made the way a provisioning pass makes
// them: the server file's path read through CWinRegistry, the object made by
// GetClassFromFactoryWithSourceInfo, then queried for its interface.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "module/host/EventLogger.h"
#include "module/host/EventRecord.h"
#include "module/host/ManageStorage.h"
#include "module/host/SupportLibrary.h"
#include "module/host/WinRegistry.h"
#include "platform/ComPtr.h"
#include "platform/testing/BuiltFiles.h"
#include "platform/testing/RegistryTesting.h"
#include "platform/testing/TemporaryHome.h"

namespace {

using detail::BuiltFile;

void SetMachineText(const char* keyPath, const char* name, const std::string& text) {
    detail::SetRegistryText(HKEY_LOCAL_MACHINE, keyPath, name, text);
}

// The object of `clsid` from the server file named by `section`/"..." under
// the machine key `keyPath`, queried for `iid`.
template <typename T>
ComPtr<T> MakeFromRegistry(const char* keyPath, const char* section, const char* entry,
                           REFCLSID clsid, REFIID iid) {
    // The section is a subkey of keyPath: "SOFTWARE\\Tessarine" with "Shell" and "Resource" reads
    // the value that SetUp writes under "SOFTWARE\\Tessarine\\Shell". The reader stays in scope
    // until the function returns, so it outlives every use of the text pointer it hands back.
    CWinRegistry reader(eRootLocalMachine, keyPath, kRegistryOpenExisting, KEY_READ);
    const char* file = reader.GetProfileStringA(section, entry, "", kRegistryAsStored);
    ComPtr<IUnknown> object;
    object.Attach(
        GetClassFromFactoryWithSourceInfo(file, clsid, "MakeFromRegistry", __FILE__, __LINE__));
    ComPtr<T> typed;
    // No object leaves typed empty, so a failed creation reaches the caller as an empty pointer
    // rather than a test failure here. Callers therefore check the result before they use it.
    if (object) object.QueryTo(iid, &typed);
    return typed;
}

class ComponentsThroughFactoryTest : public ::testing::Test {
  protected:
    void SetUp() override {
        SetMachineText("SOFTWARE\\Tessarine\\Shell", "Resource",
                       BuiltFile(detail::LibraryFileName("wendaro_store.dll")));
        SetMachineText("SOFTWARE\\Tessarine\\Extensions\\EventManager", "Path",
                       BuiltFile(detail::LibraryFileName("wendaro_events.dll")));
    }

    // Constructed before SetUp runs, so the home exists when the settings are written. Each test
    // gets a fixture of its own, and with it a new home.
    detail::TemporaryHome home_;
};

TEST_F(ComponentsThroughFactoryTest, StoreWritesOneObjectSavesAreSeenByTheNext) {
    const BYTE counter[4] = {3, 0, 0, 0};
    {
        // The inner block releases this store before the second one is made, so the later read
        // can't be answered by the same object.
        ComPtr<IManageStorage> store = MakeFromRegistry<IManageStorage>(
            "SOFTWARE\\Tessarine", "Shell", "Resource", CLSID_ManageStorage, IID_IManageStorage);
        ASSERT_TRUE(store);
        store->SetProtection(nullptr, nullptr);
        store->SelectSection(0, "ProvManager");
        store->WriteValue("Counter", counter, sizeof(counter), 0);
        ASSERT_EQ(store->Save(), S_OK);
    }
    ComPtr<IManageStorage> store = MakeFromRegistry<IManageStorage>(
        "SOFTWARE\\Tessarine", "Shell", "Resource", CLSID_ManageStorage, IID_IManageStorage);
    ASSERT_TRUE(store);
    store->SelectSection(0, "ProvManager");
    BYTE* data = nullptr;
    DWORD length = 0;
    ASSERT_EQ(store->ReadValue("Counter", &data, &length), S_OK);
    // The length is checked first because the comparison below reads sizeof(counter) bytes from
    // data.
    ASSERT_EQ(length, sizeof(counter));
    EXPECT_EQ(std::memcmp(data, counter, sizeof(counter)), 0);
}

TEST_F(ComponentsThroughFactoryTest, AnEventReachesTheLogWithItsThreeFieldsInOrder) {
    ComPtr<IEventLogger> logger =
        MakeFromRegistry<IEventLogger>("SOFTWARE\\Tessarine\\Extensions", "EventManager", "Path",
                                       CLSID_EventLogger, IID_IEventLogger);
    ComPtr<IEventRecord> record =
        MakeFromRegistry<IEventRecord>("SOFTWARE\\Tessarine\\Extensions", "EventManager", "Path",
                                       CLSID_EventRecord, IID_IEventRecord);
    ASSERT_TRUE(logger);
    ASSERT_TRUE(record);
    // The order of these calls matters, since the test expects the keys in the log line in the
    // same order.
    record->SetField("Type", "Info");
    record->SetField("Category", "Feature");
    record->SetField("Field1", "Wendaro,Instruction CfgKey SUCCESS");
    ASSERT_EQ(logger->LogRecord(record.Get(), 0), S_OK);

    // The logger and the record are still alive here, so the line must be in the file by the time
    // LogRecord returns, not only once they are released.
    std::ifstream log(home_.Path() + "/events.log");
    std::string line;
    ASSERT_TRUE(std::getline(log, line));
    // ordered_json keeps the keys as they stand in the line. Plain json would sort them to
    // "Category Field1 Type time " and hide the order under test.
    const nlohmann::ordered_json event = nlohmann::ordered_json::parse(line);
    std::string keys;
    for (const auto& item : event.items()) keys += item.key() + " ";
    // Every key is followed by a space, hence the trailing one. "time" is not set by the test; it
    // is added on the way to the log, ahead of the fields.
    EXPECT_EQ(keys, "time Type Category Field1 ");
    EXPECT_EQ(event["Field1"], "Wendaro,Instruction CfgKey SUCCESS");
    EXPECT_FALSE(std::getline(log, line)) << "one line per record";
}

TEST_F(ComponentsThroughFactoryTest, AMissingSettingMakesNoObject) {
    // SetUp writes no "Absent" key. The class and interface ids are those the event test uses with
    // success, so only the missing setting can account for the empty result.
    EXPECT_FALSE(MakeFromRegistry<IEventLogger>("SOFTWARE\\Tessarine\\Extensions", "Absent", "Path",
                                                CLSID_EventLogger, IID_IEventLogger));
}

}  // namespace
