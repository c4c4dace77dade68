// Test support for the module loaded as the agent loads it: a home with the
// machine settings a pass needs (the agent list naming the test executables,
// the store's server file, a passphrase verifier in the store), the module
// through LoadLibraryA("Wendaro.dll") and its exports, a host window of the
// calling thread that counts completion messages, and a browser that answers
// authentication requests the way each test tells it to.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "components/store/StoreTesting.h"
#include "module/host/AuthCallback.h"
#include "module/host/AuthRequest.h"
#include "module/host/KAEShellBrowser.h"
#include "module/host/KAEShellView.h"
#include "platform/ComObject.h"
#include "platform/ComPtr.h"
#include "platform/InProcessServer.h"
#include "platform/Window.h"

namespace module_testing {

using store::testing::HrText;

// `name` in the folder of the running executable, where the build puts the
// module, the components and the child helper.
std::string BuiltFile(const char* name);
std::string ExecutablePath();
// The child helper's path (ModuleChild.cpp).
std::string ChildPath();

// HKEY_LOCAL_MACHINE texts.
void SetMachineText(const char* key, const char* name, const std::string& text);
void DeleteMachineValue(const char* key, const char* name);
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

// The agent's browser: its host window and, unless made without it, the
// agent's authentication. Authenticate hands the callback (queried for
// IAuthCallback) to `onAuthenticate`; with none set it answers success at
// once with the objects of SetAuthObjects. It may stop answering
// IAuthRequest after a number of queries.
class CFakeBrowser
    : public CComObjectRoot<CFakeBrowser, ComInterface<IKAEShellBrowser, IID_IKAEShellBrowser>,
                            ComInterface<IAuthRequest, IID_IAuthRequest>>,
      public IKAEShellBrowser,
      public IAuthRequest {
  public:
    HRESULT STDMETHODCALLTYPE GetHostWindow(HWND* window) override;
    HRESULT STDMETHODCALLTYPE Authenticate(IUnknown* callback, LONG mode) override;

    void SetHostWindow(HWND window) { window_ = window; }
    // The two objects that open the store's protected values.
    void SetAuthObjects(IUnknown* a, IUnknown* b);
    IUnknown* AuthObjectA() const { return a_.Get(); }
    IUnknown* AuthObjectB() const { return b_.Get(); }
    int AuthenticateCalls() const { return calls_; }
    LONG LastMode() const { return mode_; }
    // Only the next `count` queries for IAuthRequest are answered.
    void AnswerAuthRequestQueries(int count) { authRequestAnswers_ = count; }
    // The queries for IAuthRequest so far, answered or not.
    int AuthRequestQueries() const { return authRequestQueries_; }

    // The interface table's QueryInterface, which the instance calls, with
    // IAuthRequest withheld once its answers are used up.
    template <typename Owner>
    HRESULT InternalQueryInterface(REFIID iid, void** object, Owner* owner) {
        if (object != nullptr && IsEqualIID(iid, IID_IAuthRequest)) {
            ++authRequestQueries_;
            if (authRequestAnswers_ == 0) {
                *object = nullptr;
                return E_NOINTERFACE;
            }
            if (authRequestAnswers_ > 0) --authRequestAnswers_;
        }
        return CComObjectRoot::InternalQueryInterface(iid, object, owner);
    }

    std::function<void(IAuthCallback* callback)> onAuthenticate;

  protected:
    ~CFakeBrowser() = default;

  private:
    HWND window_ = nullptr;
    ComPtr<IUnknown> a_;
    ComPtr<IUnknown> b_;
    int calls_ = 0;
    LONG mode_ = 0;
    int authRequestAnswers_ = -1;  // -1: every query
    int authRequestQueries_ = 0;
};

// A browser that answers only IKAEShellBrowser.
class CBrowserWithoutAuth
    : public CComObjectRoot<CBrowserWithoutAuth,
                            ComInterface<IKAEShellBrowser, IID_IKAEShellBrowser>>,
      public IKAEShellBrowser {
  public:
    HRESULT STDMETHODCALLTYPE GetHostWindow(HWND* window) override;
    void SetHostWindow(HWND window) { window_ = window; }

  protected:
    ~CBrowserWithoutAuth() = default;

  private:
    HWND window_ = nullptr;
};

// A new stand-alone object of the test executable's COM kit.
template <typename T>
ComPtr<CComObject<T>> MakeObject() {
    ComPtr<CComObject<T>> object;
    object.Attach(new CComObject<T>());
    return object;
}

// The passphrase of the test store, and the authentication objects that
// open it (made from the verifier stored in the home's database).
inline constexpr char kTestPassphrase[] = "correct horse";
void CreateVerifier(const std::string& databasePath);
void MakeAuthObjects(const std::string& databasePath, ComPtr<IUnknown>* a, ComPtr<IUnknown>* b);

// Runs the child helper with `arguments`; its exit code, or -signal.
int RunChild(const std::string& arguments);

// Whether another thread can take the pass mutex now (it releases it again).
bool PassMutexIsFree();

}  // namespace module_testing
