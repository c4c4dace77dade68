// The library loaded exactly as the module loads it: the module's
// delay-load helper with the support-library loader's hooks, which find the
// library in the install directory that the registry names. Here the
// install directory holds a copy of the library, so that only the hooks can
// have found it.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "module/foundation/SupportLibraryLoader.h"
#include "module/host/SupportExports.h"
#include "module/host/SyncData.h"
#include "module/host/WinRegistry.h"
#include "platform/Loader.h"
#include "platform/Registry.h"
#include "platform/UniqueHandle.h"
#include "platform/testing/BuiltFiles.h"
#include "platform/testing/RegistryTesting.h"
#include "platform/testing/TemporaryHome.h"
#include "tests/support/SupportObserver.h"

namespace {

namespace fs = std::filesystem;

TEST(ExportsTest, TheModuleBindsTheInstalledLibraryOnFirstUseAndUnloadsIt) {
    detail::TemporaryHome home;
    const std::string install = home.Path() + "/install";
    fs::create_directory(install);
    const std::string file = detail::LibraryFileName(kSupportLibraryName);
    fs::copy_file(detail::BuiltFile(file), install + "/" + file);
    detail::SetRegistryText(HKEY_LOCAL_MACHINE, "SOFTWARE\\Tessarine", "Path", install);
    detail::SetRegistryText(HKEY_LOCAL_MACHINE, "SOFTWARE\\Tessarine\\Shell", "Resource",
                            "/opt/store.so");
    const std::string installed = install + "/" + kSupportLibraryName;

    {
        CSupportLibraryLoader loader(kSupportLibraryName);
        EXPECT_EQ(GetModuleHandleA(installed.c_str()), nullptr) << "bound before its first use";
        {
            CWinRegistry reader(eRootLocalMachine, "SOFTWARE\\Tessarine", kRegistryOpenExisting,
                                KEY_READ);
            EXPECT_STREQ(reader.GetProfileStringA("Shell", "Resource", "", kRegistryExpand),
                         "/opt/store.so");
        }
        HMODULE library = GetModuleHandleA(installed.c_str());
        ASSERT_NE(library, nullptr) << "not bound from the install directory";

        // The host observes the same instance of the library.
        test_support::ObservedNotifications observed(installed.c_str());
        ASSERT_TRUE(observed.IsListening());
        EXPECT_TRUE(CSyncData().Refresh(3));
        ASSERT_EQ(observed.Notes().size(), 1u);
        EXPECT_EQ(observed.Notes()[0].kind, kTandilNoteRefresh);
    }
    EXPECT_EQ(GetModuleHandleA(installed.c_str()), nullptr) << "still loaded after the module";
}

}  // namespace
