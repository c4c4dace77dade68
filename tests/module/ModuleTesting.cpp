#include "tests/module/ModuleTesting.h"

#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>

#include "components/store/StoreProtection.h"
#include "module/foundation/RegistryNames.h"
#include "module/host/JXShellView.h"
#include "platform/ComModule.h"
#include "platform/Loader.h"
#include "platform/Registry.h"
#include "platform/Synch.h"
#include "platform/UniqueHandle.h"
#include "platform/testing/RegistryTesting.h"

namespace {

// The test executable's own module object, which the fakes' instances
// count in; it serves no class.
CComModule g_testModule{std::span<ComClassEntry>()};

constexpr char kHostWindowClass[] = "WendaroTestHost";

// The test host of each window: the platform's windows carry no user data.
// Windows of several threads live at once.
std::mutex g_windowsLock;
std::map<HWND, module_testing::CHostWindow*> g_windows;

std::string ShellKey() { return std::string(kProductKey) + '\\' + kShellSection; }

}  // namespace

namespace module_testing {

std::string ExecutablePath() {
    char path[4096];
    return std::string(path, GetModuleFileNameA(nullptr, path, sizeof(path)));
}

std::string BuiltFile(const char* name) {
    const std::string executable = ExecutablePath();
    return executable.substr(0, executable.rfind('/') + 1) + name;
}

std::string ChildPath() { return BuiltFile("tests_module_child"); }

void SetMachineText(const char* key, const char* name, const std::string& text) {
    detail::SetRegistryText(HKEY_LOCAL_MACHINE, key, name, text);
}

void DeleteMachineValue(const char* key, const char* name) {
    detail::CRegistryKey opened;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, key, 0, KEY_ALL_ACCESS, opened.Put()),
              static_cast<LSTATUS>(ERROR_SUCCESS));
    (void)RegDeleteValueA(opened.Get(), name);
}

void ListTestAgents() {
    SetMachineText(ShellKey().c_str(), kAgentListEntry,
                   ExecutablePath() + kAgentListSeparator + ChildPath());
}

void SetStoreSettings() {
    const std::string folder = BuiltFile("");
    SetMachineText(kProductKey, kInstallPathValue, folder.substr(0, folder.size() - 1));
    SetMachineText(ShellKey().c_str(), kStoreResourceEntry, BuiltFile("libwendaro_store.so"));
}

CLoadedModule::CLoadedModule() {
    EXPECT_EQ(ServerLoad::kLoaded, server_.Load("Wendaro.dll")) << detail::LastLoadError();
}

ComPtr<IKAEShellView> CLoadedModule::MakeView() const {
    ComPtr<IKAEShellView> view;
    EXPECT_EQ(HrText(S_OK),
              HrText(server_.CreateInstance(CLSID_KAEShellView, IID_IKAEShellView, &view)));
    return view;
}

CHostWindow::CHostWindow() {
    WNDCLASSA windowClass{};
    windowClass.lpfnWndProc = &CHostWindow::Procedure;
    windowClass.lpszClassName = kHostWindowClass;
    // Registered once per process; later windows find it taken.
    (void)RegisterClassA(&windowClass);
    window_ = CreateWindowExA(0, kHostWindowClass, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                              nullptr, this);
    EXPECT_NE(window_, nullptr);
    const std::lock_guard<std::mutex> guard(g_windowsLock);
    g_windows[window_] = this;
}

CHostWindow::~CHostWindow() {
    if (window_ == nullptr) return;
    DestroyWindow(window_);
    const std::lock_guard<std::mutex> guard(g_windowsLock);
    g_windows.erase(window_);
}

LRESULT WINAPI CHostWindow::Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    CHostWindow* host = nullptr;
    {
        const std::lock_guard<std::mutex> guard(g_windowsLock);
        const auto found = g_windows.find(window);
        if (found != g_windows.end()) host = found->second;
    }
    if (host == nullptr) return DefWindowProcA(window, message, wParam, lParam);
    if (message == kPassCompleteMessage && wParam == kPassCompleteCode && lParam == 0) {
        ++host->completions_;
    } else if (host->onMessage) {
        host->onMessage(message, wParam);
    }
    return 0;
}

int CHostWindow::TakeCompletions() {
    MSG message;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
        if (message.message == WM_QUIT) {
            quitCode_ = static_cast<int>(message.wParam);
            continue;
        }
        DispatchMessageA(&message);
    }
    return std::exchange(completions_, 0);
}

HRESULT STDMETHODCALLTYPE CFakeBrowser::GetHostWindow(HWND* window) {
    *window = window_;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CFakeBrowser::Authenticate(IUnknown* callback, LONG mode) {
    ++calls_;
    mode_ = mode;
    ComPtr<IAuthCallback> answer;
    EXPECT_EQ(HrText(S_OK),
              HrText(callback->QueryInterface(
                  IID_IAuthCallback, reinterpret_cast<void**>(answer.ReleaseAndGetAddressOf()))));
    if (!answer) return E_FAIL;
    if (onAuthenticate) {
        onAuthenticate(answer.Get());
    } else {
        EXPECT_EQ(HrText(S_OK), HrText(answer->OnAuthSuccess(a_.Get(), b_.Get())));
    }
    return S_OK;
}

void CFakeBrowser::SetAuthObjects(IUnknown* a, IUnknown* b) {
    a_ = ComPtr<IUnknown>(a);
    b_ = ComPtr<IUnknown>(b);
}

HRESULT STDMETHODCALLTYPE CBrowserWithoutAuth::GetHostWindow(HWND* window) {
    *window = window_;
    return S_OK;
}

void CreateVerifier(const std::string& databasePath) {
    std::string message;
    ASSERT_EQ(store::CreatePassphraseVerifier(databasePath, kTestPassphrase,
                                              sizeof(kTestPassphrase) - 1, &message),
              store::PassphraseResult::kOk)
        << message;
}

void MakeAuthObjects(const std::string& databasePath, ComPtr<IUnknown>* a, ComPtr<IUnknown>* b) {
    BYTE key[store::kProtectionKeySize];
    std::string message;
    ASSERT_EQ(store::DeriveProtectionKey(databasePath, kTestPassphrase, sizeof(kTestPassphrase) - 1,
                                         key, &message),
              store::PassphraseResult::kOk)
        << message;
    ASSERT_EQ(HrText(S_OK), HrText(store::CreateKeyShareObjects(key, a->ReleaseAndGetAddressOf(),
                                                                b->ReleaseAndGetAddressOf())));
}

int RunChild(const std::string& arguments) {
    const int status = std::system((ChildPath() + " " + arguments).c_str());
    if ((status & 0x7F) != 0) return -(status & 0x7F);
    const int code = (status >> 8) & 0xFF;
    return code > 128 ? -(code - 128) : code;
}

bool PassMutexIsFree() {
    bool free = false;
    std::thread other([&free] {
        const CHandle mutex(CreateMutexA(nullptr, FALSE, kPassMutexName));
        const DWORD waited = WaitForSingleObject(mutex.Get(), 0);
        free = waited == WAIT_OBJECT_0;
        if (waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED) (void)ReleaseMutex(mutex.Get());
    });
    other.join();
    return free;
}

}  // namespace module_testing
