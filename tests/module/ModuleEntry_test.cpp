// The module's entry points and class object, and the host check, on the
// module as the agent loads it.
#include <gtest/gtest.h>

#include <string>

#include "module/foundation/RegistryNames.h"
#include "module/host/KAEShellView.h"
#include "platform/Loader.h"
#include "platform/StringResource.h"
#include "platform/testing/RegistryTesting.h"
#include "tests/module/ModuleTesting.h"

namespace {

using namespace module_testing;

// {1A435B2F-EC13-11D0-9D82-0000C0235DDA}: a class id the module does not serve.
constexpr CLSID kOtherClass = {
    0x1A435B2F, 0xEC13, 0x11D0, {0x9D, 0x82, 0x00, 0x00, 0xC0, 0x23, 0x5D, 0xDA}};

// An outer object for aggregation; it answers only IUnknown.
class COuter : public CComObjectRoot<COuter, ComInterface<IUnknown, IID_IUnknown>>,
               public IUnknown {
  protected:
    ~COuter() = default;
};

class ModuleEntryTest : public ::testing::Test {
  protected:
    // Must run before a test loads the module: the host check refuses an executable that the agent
    // list does not name.
    void SetUp() override { ListTestAgents(); }

    store::testing::CTemporaryHome home_;
};

// Each row rewrites the agent list and loads the module afresh. The second row appends "2" to the
// test's own path, so /x/test becomes /x/test2: an entry that merely begins with the host's path
// must not admit it.
TEST_F(ModuleEntryTest, HostCheckAdmitsOnlyListedExecutables) {
    struct Row {
        const char* name;
        std::string list;  // empty: no setting
        bool loads;
    };
    const Row rows[] = {
        {"listed with another", "/usr/bin/other;" + ExecutablePath(), true},
        {"not listed", "/usr/bin/other;" + ExecutablePath() + "2", false},
        {"no setting", "", false},
    };
    const std::string shell = std::string(kProductKey) + '\\' + kShellSection;
    for (const Row& row : rows) {
        // No setting means that the value is absent, which differs from a value holding empty
        // text, so it is deleted.
        if (row.list.empty()) {
            detail::DeleteRegistryValue(HKEY_LOCAL_MACHINE, shell.c_str(), kAgentListEntry);
        } else {
            detail::SetRegistryText(HKEY_LOCAL_MACHINE, shell.c_str(), kAgentListEntry, row.list);
        }
        // Loaded directly, because CLoadedModule records a test failure when the module does not
        // load, and a refusal is an expected outcome here.
        const HMODULE module = LoadLibraryA("Wendaro.dll");
        EXPECT_EQ(module != nullptr, row.loads) << row.name << ": " << detail::LastLoadError();
        if (module == nullptr) {
            EXPECT_EQ(GetModuleHandleA("Wendaro.dll"), nullptr) << row.name;
        } else {
            // Without this the module would stay loaded, and the next row's LoadLibraryA would
            // only add a reference instead of running the host check again.
            EXPECT_TRUE(FreeLibrary(module)) << row.name;
        }
    }
}

TEST_F(ModuleEntryTest, UnloadsAtTheLastFreeLibrary) {
    {
        const CLoadedModule module;
        ASSERT_NE(module.Handle(), nullptr);
        ASSERT_NE(GetModuleHandleA("Wendaro.dll"), nullptr);
    }
    EXPECT_EQ(GetModuleHandleA("Wendaro.dll"), nullptr);
}

TEST_F(ModuleEntryTest, ExportsItsEntryPointsAndStringTable) {
    const CLoadedModule module;
    ASSERT_NE(module.Handle(), nullptr);
    for (const char* name :
         {"DllGetClassObject", "DllCanUnloadNow", "DllRegisterServer", "DllUnregisterServer"}) {
        EXPECT_NE(GetProcAddress(module.Handle(), name), nullptr) << name;
    }
#ifndef _WIN32
    // The stand-in's loader finds the entry point and the string table by
    // their exported names; a Windows DLL has its entry point in its header
    // and its strings as a resource, which LoadStringA reads below.
    for (const char* name : {"DllMain", detail::kStringTableSymbol}) {
        EXPECT_NE(GetProcAddress(module.Handle(), name), nullptr) << name;
    }
#endif
    char text[256];
    EXPECT_GT(LoadStringA(module.Handle(), 108, text, sizeof(text)), 0) << "the retrieved message";
}

TEST_F(ModuleEntryTest, RegistrationIsNotImplementedByOneFunction) {
    const CLoadedModule module;
    ASSERT_NE(module.Handle(), nullptr);
    const FARPROC registerServer = GetProcAddress(module.Handle(), "DllRegisterServer");
    const FARPROC unregisterServer = GetProcAddress(module.Handle(), "DllUnregisterServer");
    ASSERT_NE(registerServer, nullptr);
    // One address for both names lets the single call below stand for both exports.
    EXPECT_EQ(registerServer, unregisterServer);
    using Function = HRESULT (*)();
    EXPECT_HR(E_NOTIMPL,
              reinterpret_cast<Function>(reinterpret_cast<void (*)()>(registerServer))());
    EXPECT_HR(S_OK, module.CanUnloadNow());
}

TEST_F(ModuleEntryTest, ClassObjectForItsClassOnly) {
    // Declared before the ComPtrs so that it is destroyed after them: their releases run code in
    // the module, which must still be loaded, also when an ASSERT leaves the test early.
    const CLoadedModule module;
    ASSERT_NE(module.Handle(), nullptr);
    // Starts as a non-null marker, so the null found after the refused call shows that the call
    // cleared it.
    void* object = reinterpret_cast<void*>(1);
    EXPECT_HR(CLASS_E_CLASSNOTAVAILABLE,
              module.GetClassObject(kOtherClass, IID_IClassFactory, &object));
    EXPECT_EQ(object, nullptr);
    EXPECT_HR(E_POINTER, module.GetClassObject(CLSID_KAEShellView, IID_IClassFactory, nullptr));

    ComPtr<IClassFactory> first;
    ComPtr<IClassFactory> second;
    EXPECT_HR(S_OK,
              module.GetClassObject(CLSID_KAEShellView, IID_IClassFactory,
                                    reinterpret_cast<void**>(first.ReleaseAndGetAddressOf())));
    EXPECT_HR(S_OK,
              module.GetClassObject(CLSID_KAEShellView, IID_IClassFactory,
                                    reinterpret_cast<void**>(second.ReleaseAndGetAddressOf())));
    // Both references are still held here, so equal addresses mean one object and not memory used
    // again after a release.
    EXPECT_EQ(first.Get(), second.Get()) << "one cached class object";
}

TEST_F(ModuleEntryTest, CanUnloadOnlyWhenNothingIsInUse) {
    const CLoadedModule module;
    ASSERT_NE(module.Handle(), nullptr);
    EXPECT_HR(S_OK, module.CanUnloadNow());

    ComPtr<IClassFactory> factory;
    EXPECT_HR(S_OK,
              module.GetClassObject(CLSID_KAEShellView, IID_IClassFactory,
                                    reinterpret_cast<void**>(factory.ReleaseAndGetAddressOf())));
    EXPECT_HR(S_FALSE, module.CanUnloadNow()) << "the class object is held";

    ComPtr<IKAEShellView> view;
    EXPECT_HR(S_OK,
              factory->CreateInstance(nullptr, IID_IKAEShellView,
                                      reinterpret_cast<void**>(view.ReleaseAndGetAddressOf())));
    // From here the view alone must keep the module in use; with the class object still held, the
    // next check would prove nothing about the view.
    factory.Reset();
    EXPECT_HR(S_FALSE, module.CanUnloadNow()) << "a view exists";
    ComPtr<IAuthCallback> callback;
    // A second interface of the same view, taken before the first is released, so that the view's
    // references pass from one to the other without reaching zero.
    EXPECT_HR(S_OK, view.QueryTo(IID_IAuthCallback, &callback));
    view.Reset();
    EXPECT_HR(S_FALSE, module.CanUnloadNow()) << "the view's other interface is held";
    callback.Reset();
    EXPECT_HR(S_OK, module.CanUnloadNow()) << "after the view's last release";

    ASSERT_TRUE(module.GetClassObject(CLSID_KAEShellView, IID_IClassFactory,
                                      reinterpret_cast<void**>(factory.ReleaseAndGetAddressOf())) ==
                S_OK);
    // The lock must outlast the pointer it was made through: the factory is released next, and
    // only the lock then keeps the module in use.
    EXPECT_HR(S_OK, factory->LockServer(TRUE));
    factory.Reset();
    EXPECT_HR(S_FALSE, module.CanUnloadNow()) << "locked";
    // Unlocking goes through a newly fetched class object, so the lock must not depend on the
    // reference that made it.
    ASSERT_TRUE(module.GetClassObject(CLSID_KAEShellView, IID_IClassFactory,
                                      reinterpret_cast<void**>(factory.ReleaseAndGetAddressOf())) ==
                S_OK);
    EXPECT_HR(S_OK, factory->LockServer(FALSE));
    factory.Reset();
    EXPECT_HR(S_OK, module.CanUnloadNow()) << "unlocked";
}

TEST_F(ModuleEntryTest, AggregationOnlyThroughIUnknown) {
    const CLoadedModule module;
    ASSERT_NE(module.Handle(), nullptr);
    ComPtr<IClassFactory> factory;
    ASSERT_EQ(module.GetClassObject(CLSID_KAEShellView, IID_IClassFactory,
                                    reinterpret_cast<void**>(factory.ReleaseAndGetAddressOf())),
              S_OK);
    const auto outer = MakeObject<COuter>();
    void* object = reinterpret_cast<void*>(1);
    // COM lets an outer object ask only for IUnknown at creation, since it needs the inner
    // object's own IUnknown to control its life; another interface id is refused and the out
    // pointer cleared.
    EXPECT_HR(CLASS_E_NOAGGREGATION,
              factory->CreateInstance(outer.Get(), IID_IKAEShellView, &object));
    EXPECT_EQ(object, nullptr);

    ComPtr<IUnknown> inner;
    EXPECT_HR(S_OK,
              factory->CreateInstance(outer.Get(), IID_IUnknown,
                                      reinterpret_cast<void**>(inner.ReleaseAndGetAddressOf())));
    factory.Reset();
    EXPECT_HR(S_FALSE, module.CanUnloadNow()) << "an aggregated view exists";
    ComPtr<IKAEShellView> view;
    EXPECT_HR(S_OK, inner.QueryTo(IID_IKAEShellView, &view));
    // Under COM's aggregation rules this interface counts its references on the outer object, so
    // it does not keep the inner one alive and must be released before it.
    view.Reset();
    inner.Reset();
    EXPECT_HR(S_OK, module.CanUnloadNow()) << "after the aggregated view's release";
}

}  // namespace
