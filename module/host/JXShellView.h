// CJXShellView: the module's only COM class and the agent's way in. The agent
// makes one through the module's class object and calls CreateViewWindow on
// its IKAEShellView: that one call runs a whole provisioning pass on the
// calling thread and returns when the pass is over. The view also answers
// IAuthCallback, on which the agent reports how an authentication that the
// pass asked for ended; while it waits for that report the view pumps the
// thread's messages. When a pass ends, or cannot start because another pass
// holds the pass mutex, the view posts the completion message (1063, wParam
// 618) to the host window.
//
// Threads: the pass runs on the thread that calls CreateViewWindow. The
// IAuthCallback operations may come from any thread: they write the
// authentication objects and the failed flag, then set the event; the pass
// reads them only after the event is set, which orders the accesses.
#pragma once

#include "module/host/AuthCallback.h"
#include "module/host/AuthRequest.h"
#include "module/host/KAEShellView.h"
#include "platform/ComObject.h"
#include "platform/ComPtr.h"
#include "platform/Synch.h"
#include "platform/UniqueHandle.h"
#include "platform/Window.h"

class CProvisionManager;

// The completion message and its wParam.
inline constexpr UINT kPassCompleteMessage = 1063;  // WM_USER + 39
inline constexpr WPARAM kPassCompleteCode = 618;
// The pass mutex, shared by every process of the user.
inline constexpr char kPassMutexName[] = "ZubSetupMgrMutex";

class CJXShellView
    : public CComObjectRoot<CJXShellView, ComInterface<IKAEShellView, IID_IKAEShellView>,
                            ComInterface<IAuthCallback, IID_IAuthCallback>>,
      public IKAEShellView,
      public IAuthCallback {
  public:
    // IKAEShellView
    HRESULT STDMETHODCALLTYPE GetViewWindow(HWND* window) override;
    HRESULT STDMETHODCALLTYPE ViewSlot4(void* argument) override;
    HRESULT STDMETHODCALLTYPE ViewSlot5(void* argument) override;
    HRESULT STDMETHODCALLTYPE ViewSlot6(void* argument) override;
    HRESULT STDMETHODCALLTYPE ViewSlot7(void* argument) override;
    HRESULT STDMETHODCALLTYPE ViewSlot8() override;
    HRESULT STDMETHODCALLTYPE CreateViewWindow(IKAEShellBrowser* browser, RECT* rect,
                                               HWND* window) override;
    HRESULT STDMETHODCALLTYPE DestroyViewWindow() override;
    HRESULT STDMETHODCALLTYPE ViewSlot11(void* argument) override;
    HRESULT STDMETHODCALLTYPE ViewSlot12() override;

    // IAuthCallback
    HRESULT STDMETHODCALLTYPE OnAuthSuccess(IUnknown* a, IUnknown* b) override;
    HRESULT STDMETHODCALLTYPE OnAuthFailure(LONG code) override;
    HRESULT STDMETHODCALLTYPE OnAuthCancel() override;

    // ---- For the pass (CProvisionManager) ----

    // Releases both authentication objects, asks the browser's IAuthRequest
    // to authenticate with this view as the callback (mode 1).
    void RequestAuthentication();
    // Pumps this thread's messages until the authentication event is set,
    // or a WM_QUIT arrives (posted again, the failed flag left as it is).
    void WaitForAuthentication();
    // Releases the pass mutex, has the pass ask for a refresh when it
    // changed anything, posts the completion message.
    void FinishPass(CProvisionManager& manager);
    bool IsAuthenticationFailed() const { return authenticationFailed_; }
    void SetAuthenticationFailed() { authenticationFailed_ = true; }
    // The two objects of the last OnAuthSuccess, without a reference added.
    IUnknown* AuthObjectA() const { return authObjectA_.Get(); }
    IUnknown* AuthObjectB() const { return authObjectB_.Get(); }

  protected:
    CJXShellView() = default;
    ~CJXShellView();

  private:
    // Fields in the order the view keeps them.
    bool authenticationFailed_ = false;
    HWND hostWindow_ = nullptr;
    CHandle passMutex_;                  // held while a pass runs
    ComPtr<IKAEShellBrowser> browser_;
    ComPtr<IUnknown> authObjectA_;
    ComPtr<IUnknown> authObjectB_;
    CHandle authenticationEvent_;        // auto-reset, made at the start of each pass
    bool inPass_ = false;                // refuses re-entry on the pass's own thread
};
