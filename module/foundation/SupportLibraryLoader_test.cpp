// Runs from its own folder (bin/foundation_loader), beside the test module,
// the fake support library that the bare name finds ("beside") and another
// lazily bound library; a second fake ("installed") sits in install/.
#include "module/foundation/SupportLibraryLoader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "module/foundation/InstallPath.h"
#include "module/foundation/RegistryNames.h"
#include "platform/Loader.h"
#include "platform/testdata/LoaderRecorder.h"
#include "platform/testing/BuiltFiles.h"
#include "platform/testing/RegistryTesting.h"
#include "platform/testing/TemporaryHome.h"

namespace {

using Events = std::vector<std::string>;
using detail::ExecutableFolder;

// The events of a module's unload, in an order of their own: the loader
// frees the support library while the module is torn down, and the platform
// may detach the library only once that teardown is over (Windows does).
Events UnloadEvents(Events events) {
    std::sort(events.begin(), events.end());
    return events;
}

// The install path value, `size` bytes of `data` of `type`, or a text.
void StoreInstallPath(DWORD type, const void* data, DWORD size) {
    detail::SetRegistryValue(HKEY_LOCAL_MACHINE, kProductKey, kInstallPathValue, type, data, size);
}
void StoreInstallPath(const std::string& text) {
    detail::SetRegistryText(HKEY_LOCAL_MACHINE, kProductKey, kInstallPathValue, text);
}

template <typename Function>
Function Export(HMODULE module, const char* name) {
    return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

class SupportLibraryLoaderTest : public ::testing::Test {
  protected:
    void SetUp() override { TakeLoaderEvents(); }
    void TearDown() override {
        if (module_ != nullptr) FreeLibrary(module_);
    }

    void LoadModule() {
        module_ = LoadLibraryA("foundation_test_module.dll");
        ASSERT_NE(module_, nullptr) << detail::LastLoadError();
    }
    void UnloadModule() {
        ASSERT_TRUE(FreeLibrary(module_));
        module_ = nullptr;
    }
    std::string CallSupportCopy() {
        char text[64] = "";
        Export<void (*)(char*, int)>(module_, "CallSupportCopy")(text, sizeof(text));
        return text;
    }
    unsigned Call(const char* name) { return Export<unsigned (*)()>(module_, name)(); }

    static std::string InstalledLibrary() { return ExecutableFolder() + "/install/tandil6.dll"; }

    detail::TemporaryHome home_;
    HMODULE module_ = nullptr;
};

TEST_F(SupportLibraryLoaderTest, LoadsFromTheInstallFolderOnFirstCallAndUnloadsWithTheModule) {
    StoreInstallPath(ExecutableFolder() + "/install");
    LoadModule();
    EXPECT_EQ(GetModuleHandleA(InstalledLibrary().c_str()), nullptr);
    EXPECT_TRUE(TakeLoaderEvents().empty());

    EXPECT_EQ(CallSupportCopy(), "installed");
    EXPECT_NE(GetModuleHandleA(InstalledLibrary().c_str()), nullptr);
    // Start and end of the support library's binding are not the loader's
    // business: they reach the previous hook. Its load and lookup do not.
    EXPECT_EQ(TakeLoaderEvents(),
              (Events{"previous notify 0 tandil6.dll", "support attach installed",
                      "previous notify 5 tandil6.dll"}));
    EXPECT_EQ(CallSupportCopy(), "installed");
    EXPECT_TRUE(TakeLoaderEvents().empty());

    UnloadModule();
    EXPECT_EQ(UnloadEvents(TakeLoaderEvents()),
              UnloadEvents({"support detach installed", "previous hooks restored"}));
    EXPECT_EQ(GetModuleHandleA(InstalledLibrary().c_str()), nullptr);
}

TEST_F(SupportLibraryLoaderTest, InstallFolderWithTrailingSeparator) {
    StoreInstallPath(ExecutableFolder() + "/install/");
    LoadModule();
    EXPECT_EQ(CallSupportCopy(), "installed");
}

TEST_F(SupportLibraryLoaderTest, WithoutAUsableInstallPathTheBareNameDecides) {
    struct Row {
        const char* name;
        DWORD type;
        std::string data;
        DWORD size;
    };
    const std::string folder = ExecutableFolder() + "/install";
    const Row rows[] = {
        {"no value", REG_NONE, "", 0},
        {"wrong type", REG_BINARY, folder + '\0', static_cast<DWORD>(folder.size() + 1)},
        {"unterminated", REG_SZ, folder + 'Y', static_cast<DWORD>(folder.size())},
        {"empty", REG_SZ, "Y", 0},
        {"folder without the library", REG_SZ, ExecutableFolder() + "/nosuch" + '\0',
         static_cast<DWORD>(ExecutableFolder().size() + 8)},
    };
    for (const Row& row : rows) {
        TearDown();
        SetUp();
        if (row.type != REG_NONE) StoreInstallPath(row.type, row.data.data(), row.size);
        LoadModule();
        EXPECT_EQ(CallSupportCopy(), "beside") << row.name;
        EXPECT_EQ(TakeLoaderEvents(),
                  (Events{"previous notify 0 tandil6.dll", "support attach beside",
                          "previous notify 5 tandil6.dll"}))
            << row.name;
        UnloadModule();
        EXPECT_EQ(UnloadEvents(TakeLoaderEvents()),
                  UnloadEvents({"support detach beside", "previous hooks restored"}))
            << row.name;
    }
}

TEST_F(SupportLibraryLoaderTest, MissingSupportEntryFailsWithoutThePreviousFailureHook) {
    StoreInstallPath(ExecutableFolder() + "/install");
    LoadModule();
    EXPECT_EQ(Call("CallSupportMissing"), 0xC06D007Fu);
    EXPECT_EQ(TakeLoaderEvents(),
              (Events{"previous notify 0 tandil6.dll", "support attach installed"}));
}

TEST_F(SupportLibraryLoaderTest, OtherLibrariesPassThroughToThePreviousHooks) {
    LoadModule();
    EXPECT_EQ(Export<int (*)()>(module_, "CallOtherAnswer")(), 17);
    EXPECT_EQ(TakeLoaderEvents(), (Events{"previous notify 0 foundation_other.dll",
                                          "previous notify 1 foundation_other.dll",
                                          "previous notify 2 foundation_other.dll",
                                          "previous notify 5 foundation_other.dll"}));
    EXPECT_EQ(Call("CallOtherMissing"), 0xC06D007Fu);
    EXPECT_EQ(TakeLoaderEvents(), (Events{"previous notify 0 foundation_other.dll",
                                          "previous notify 2 foundation_other.dll",
                                          "previous failure 4 foundation_other.dll"}));
    UnloadModule();
    // The support library was never bound, so nothing of it is unloaded.
    EXPECT_EQ(TakeLoaderEvents(), (Events{"previous hooks restored"}));
}

}  // namespace
