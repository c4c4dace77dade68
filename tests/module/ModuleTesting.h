// Test support for the module loaded as the agent loads it: the machine
// settings a pass needs (the agent list naming the test executables, the
// store's server file), the module through LoadLibraryA("Wendaro.dll") and
// its exports, a host window of the calling thread that counts completion
// messages, and the second process of the tests.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "components/store/StoreTesting.h"
#include "module/host/KAEShellView.h"
#include "platform/ComPtr.h"
#include "platform/InProcessServer.h"
#include "platform/Window.h"
#include "platform/testing/BuiltFiles.h"
#include "tests/support/FakeBrowser.h"
#include "tests/support/MakeObject.h"

namespace module_testing {

using detail::BuiltFile;
using detail::ExecutablePath;
using test_support::MakeObject;

// The child helper's path (ModuleChild.cpp).
std::string ChildPath();

// The host check's list: the test executable and the child helper.
void ListTestAgents();
// Shell\Resource naming the store's server file, Path the build folder.
void SetStoreSettings();

// The module, loaded for the life of the object, with its exports.
class CLoadedModule {
  public:
    CLoadedModule();
    CLoadedModule(const CLoadedModule&) = delete;
    CLoadedModule& operator=(const CLoadedModule&) = delete;

    // NULL when the module did not load as a server (the test has failed).
    HMODULE Handle() const { return server_.Handle(); }
    HRESULT GetClassObject(REFCLSID clsid, REFIID iid, void** object) const {
        return server_.GetClassObject(clsid, iid, object);
    }
    HRESULT CanUnloadNow() const { return server_.CanUnloadNow(); }
    // A new view from the class object, as IKAEShellView.
    ComPtr<IKAEShellView> MakeView() const;

  private:
    CInProcessServer server_;
};

// A message-only window of the calling thread. Completion messages that
// reach its procedure are counted; other messages go to `onMessage` (if set).
class CHostWindow {
  public:
    CHostWindow();
    ~CHostWindow();
    CHostWindow(const CHostWindow&) = delete;
    CHostWindow& operator=(const CHostWindow&) = delete;

    HWND Handle() const { return window_; }
    // Dispatches every message queued for this thread (a WM_QUIT is kept
    // aside: QuitCode), then returns the completion messages counted so far
    // and resets the count.
    int TakeCompletions();
    // The wParam of a WM_QUIT that TakeCompletions found, else -1.
    int QuitCode() const { return quitCode_; }

    std::function<void(UINT message, WPARAM wParam)> onMessage;

  private:
    static LRESULT WINAPI Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

    HWND window_ = nullptr;
    int completions_ = 0;
    int quitCode_ = -1;
};

// Runs the child helper with `action` to its end; its exit code, or -N when
// signal N ended it (detail::CommandResult).
int RunChild(const std::string& action);

// Whether another thread can take the pass mutex now (it releases it again).
bool PassMutexIsFree();

}  // namespace module_testing
