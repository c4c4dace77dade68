/*
 * Prepares the settings, loads the module and watches a pass from outside it. ListTestAgents has
 * to run before a CLoadedModule is made, and SetStoreSettings before a pass opens the store. A
 * CHostWindow enters itself in a map shared by all threads, where the window procedure finds it
 * again, and counts completion messages as they are dispatched.
 */
#include "tests/module/ModuleTesting.h"

#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

#include "module/foundation/RegistryNames.h"
#include "module/host/JXShellView.h"
#include "platform/ComModule.h"
#include "platform/Loader.h"
#include "platform/Registry.h"
#include "platform/Synch.h"
#include "platform/UniqueHandle.h"
#include "platform/testing/RegistryTesting.h"
#include "platform/testing/SystemCommand.h"

namespace {

constexpr char kHostWindowClass[] = "WendaroTestHost";

// The test host of each window: the platform's windows carry no user data.
// Windows of several threads live at once.
std::mutex g_windowsLock;
std::map<HWND, module_testing::CHostWindow*> g_windows;

std::string ShellKey() { return std::string(kProductKey) + '\\' + kShellSection; }

}  // namespace

namespace module_testing {

// The helper's file, named as the test executable is (with ".exe" on
// Windows), as the list of agents must name it.
std::string ChildPath() {
    return BuiltFile("tests_module_child") +
           std::filesystem::path(detail::ExecutablePath()).extension().string();
}

void ListTestAgents() {
    detail::SetRegistryText(HKEY_LOCAL_MACHINE, ShellKey().c_str(), kAgentListEntry,
                            ExecutablePath() + kAgentListSeparator + ChildPath());
}

void SetStoreSettings() {
    detail::SetRegistryText(HKEY_LOCAL_MACHINE, kProductKey, kInstallPathValue,
                            detail::ExecutableFolder());
    detail::SetRegistryText(HKEY_LOCAL_MACHINE, ShellKey().c_str(), kStoreResourceEntry,
                            BuiltFile(detail::LibraryFileName("wendaro_store.dll")));
}

CLoadedModule::CLoadedModule() {
    // An ASSERT cannot be used in a constructor, so the object exists even after a failed load and
    // callers must test Handle().
    EXPECT_EQ(ServerLoad::kLoaded, server_.Load("Wendaro.dll")) << detail::LastLoadError();
}

ComPtr<IKAEShellView> CLoadedModule::MakeView() const {
    ComPtr<IKAEShellView> view;
    EXPECT_HR(S_OK, server_.CreateInstance(CLSID_KAEShellView, IID_IKAEShellView, &view));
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
    // Entered only once the window exists, so messages sent during creation go to DefWindowProcA;
    // the procedure's own 0 for WM_NCCREATE would make CreateWindowExA fail.
    g_windows[window_] = this;
}

CHostWindow::~CHostWindow() {
    if (window_ == nullptr) return;
    // Called without the lock: destruction sends messages to Procedure, which takes the same
    // non-recursive lock.
    DestroyWindow(window_);
    const std::lock_guard<std::mutex> guard(g_windowsLock);
    g_windows.erase(window_);
}

LRESULT WINAPI CHostWindow::Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    CHostWindow* host = nullptr;
    {
        // Held for the lookup only, since onMessage may run a pass or open a window and so come
        // back into this procedure.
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
    // A null window takes messages for every window of the calling thread, so this must run on the
    // thread that made the window.
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
        if (message.message == WM_QUIT) {
            quitCode_ = static_cast<int>(message.wParam);
            continue;
        }
        DispatchMessageA(&message);
    }
    return std::exchange(completions_, 0);
}

int RunChild(const std::string& action) {
    return detail::CommandResult(std::system((ChildPath() + " " + action).c_str()));
}

// Asks from a new thread because a mutex's owner can take it again, which would hide a mutex still
// held by the caller.
bool PassMutexIsFree() {
    bool free = false;
    std::thread other([&free] {
        const CHandle mutex(CreateMutexA(nullptr, FALSE, kPassMutexName));
        const DWORD waited = WaitForSingleObject(mutex.Get(), 0);
        free = waited == WAIT_OBJECT_0;
        // An abandoned mutex is acquired too, so it must be released although the answer is false;
        // while another handle keeps it open, the next call then finds it free.
        if (waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED) (void)ReleaseMutex(mutex.Get());
    });
    other.join();
    return free;
}

}  // namespace module_testing
