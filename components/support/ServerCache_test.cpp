// The object factory as the module reaches it:
// GetClassFromFactoryWithSourceInfo, bound to the support library through
// the module's delay-load helper.
#include "components/support/ServerCache.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "components/support/testdata/TestServer.h"
#include "module/host/ManageStorage.h"
#include "module/host/SupportImports.h"
#include "module/host/SupportLibrary.h"
#include "platform/ComPtr.h"
#include "platform/Loader.h"
#include "platform/testing/BuiltFiles.h"
#include "platform/testing/TemporaryHome.h"
#include "tests/support/SupportObserver.h"

namespace {

using detail::BuiltFile;

// Attach takes over the reference that the factory returns, so the object is released with the
// ComPtr, and a NULL result gives an empty one. The caller text, file name and 42 are fixed
// because the failure test searches the reports for exactly these.
ComPtr<IUnknown> Make(const std::string& path, REFCLSID clsid) {
    ComPtr<IUnknown> object;
    object.Attach(GetClassFromFactoryWithSourceInfo(path.c_str(), clsid, "Make(path, clsid)",
                                                    "ServerCache_test.cpp", 42));
    return object;
}

class ServerCacheTest : public ::testing::Test {
  protected:
    // An empty home path would turn "/text.so" into a file in the root folder, so the test stops
    // before writing anything.
    void SetUp() override { ASSERT_FALSE(home_.Path().empty()); }

    detail::TemporaryHome home_;
};

TEST_F(ServerCacheTest, MakesObjectsOfRealServers) {
    const ComPtr<IUnknown> counted =
        Make(BuiltFile("support_test_server.dll"), CLSID_TestServerObject);
    EXPECT_TRUE(counted);

    // The factory asks a server only for IUnknown, so reaching IManageStorage takes the separate
    // query below.
    const ComPtr<IUnknown> store = Make(BuiltFile("wendaro_store.dll"), CLSID_ManageStorage);
    ASSERT_TRUE(store);
    ComPtr<IManageStorage> storage;
    EXPECT_EQ(store.QueryTo(IID_IManageStorage, &storage), S_OK);
}

TEST_F(ServerCacheTest, FilesThatMakeNoObjectGiveNullAndAReport) {
    const std::string notAModule = home_.Path() + "/text.so";
    // The temporary stream is closed at the end of this statement, so the text is on file before
    // the loader opens it.
    std::ofstream(notAModule) << "not a library\n";
    struct Row {
        const char* name;
        std::string path;
        CLSID clsid;
        const char* report;  // the start of the failure report
    };
    // The rows stop ServerCache::Create at successive points: before loading for the empty path,
    // at the load, at the export lookup, and at the request for a class object.
    const Row rows[] = {
        {"missing file", home_.Path() + "/absent.so", CLSID_TestServerObject, "cannot load"},
        {"not a module", notAModule, CLSID_TestServerObject, "cannot load"},
        {"no server export", BuiltFile("tandil6.dll"), CLSID_TestServerObject,
         "no DllGetClassObject"},
        {"class not served", BuiltFile("support_test_server.dll"), CLSID_ManageStorage,
         "no class object"},
        {"empty path", "", CLSID_TestServerObject, "no server"},
    };
    test_support::ObservedNotifications observed;
    ASSERT_TRUE(observed.IsListening());
    for (const Row& row : rows) {
        const size_t before = observed.Notes().size();
        EXPECT_FALSE(Make(row.path, row.clsid)) << row.name;
        // Exactly one report is expected for each failure. The assertion also guards back(), which
        // needs a note to return.
        ASSERT_EQ(observed.Notes().size(), before + 1) << row.name;
        const test_support::Note& note = observed.Notes().back();
        EXPECT_EQ(note.kind, kTandilNoteFactoryFailure) << row.name;
        // rfind with position 0 can match only at the start, so this tests a prefix.
        EXPECT_EQ(note.text.rfind(row.report, 0), 0u) << row.name << ": " << note.text;
        EXPECT_NE(note.text.find("Make(path, clsid) (ServerCache_test.cpp:42)"), std::string::npos)
            << row.name << ": " << note.text;
    }
    // The last note belongs to the "empty path" row, so the class is named even when no server was
    // loaded. A row with another class placed last would break this check.
    EXPECT_NE(observed.Notes().back().text.find(detail::GuidToString(CLSID_TestServerObject)),
              std::string::npos);
}

// Unloading the support library lets go of an idle server, and of a server
// with live objects never.
TEST_F(ServerCacheTest, AServerStaysLoadedWhileItsObjectsLive) {
    const std::string server = BuiltFile("support_test_server.dll");
    // The temporary object is released within this statement, so the server is idle when the
    // library is unloaded next.
    ASSERT_TRUE(Make(server, CLSID_TestServerObject));
    ASSERT_TRUE(__FUnloadDelayLoadedDLL2(kSupportLibraryName));
    ASSERT_EQ(GetModuleHandleA(kSupportLibraryName), nullptr);
    // This holds only if the cache kept a single load of the server, however many calls used it;
    // one load too many would leave it in the process.
    EXPECT_EQ(GetModuleHandleA(server.c_str()), nullptr) << "an idle server stayed loaded";

    // The next call binds the library afresh.
    ComPtr<IUnknown> object = Make(server, CLSID_TestServerObject);
    ASSERT_TRUE(object);
    ASSERT_TRUE(__FUnloadDelayLoadedDLL2(kSupportLibraryName));
    // The cache has forgotten the server by now, so it is looked up by path, which finds it only
    // if it is still loaded.
    HMODULE loaded = GetModuleHandleA(server.c_str());
    ASSERT_NE(loaded, nullptr) << "a server with a live object was unloaded";
    auto count = reinterpret_cast<PFN_TestServerObjectCount>(
        reinterpret_cast<void (*)()>(GetProcAddress(loaded, kTestServerObjectCount)));
    ASSERT_NE(count, nullptr);
    EXPECT_EQ(count(), 1);
    // Releasing the object runs the server's own code, so the server must still be loaded here;
    // the count falling to 0 shows that the release reached it.
    object.Reset();
    EXPECT_EQ(count(), 0);
}

}  // namespace
