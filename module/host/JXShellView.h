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
// A pass, in CreateViewWindow: the host window from the browser; the pass
// mutex; a fresh authentication event; the credential store, made by the
// support library's factory from the file that the machine's Shell\Resource
// setting names; the pass object on the stack and its steps; FinishPass.
// Every pass that took the mutex ends with the mutex released and the
// completion message posted, also when it ends early: a store that cannot
// be made or lacks IManageStorage, a browser without IAuthRequest or an event
// that cannot be made (E_FAIL, nothing written), or memory running out or
// the support library missing (the HRESULT of ComBoundary).
//
// Threads: the pass runs on the thread that calls CreateViewWindow. The pass
// mutex admits one pass at a time across threads and processes; since its
// owning thread may take it again, a CreateViewWindow that reaches any view
// on the thread already inside a pass (a window procedure that the
// authentication wait dispatches) is refused separately, as busy. The
// IAuthCallback operations may come from any thread: they write the
// authentication objects and the failed flag, then set the event; the pass
// reads them only after the event is set, which orders the accesses.
#pragma once

#include <atomic>

#include "module/host/AuthCallback.h"
#include "module/host/AuthRequest.h"
#include "module/host/KAEShellView.h"
#include "module/host/PassProtocol.h"
#include "module/pass/PassView.h"
#include "platform/ComObject.h"
#include "platform/ComPtr.h"
#include "platform/Synch.h"
#include "platform/UniqueHandle.h"
#include "platform/Window.h"

class CProvisionManager;

class CJXShellView
    : public CComObjectRoot<CJXShellView, ComInterface<IKAEShellView, IID_IKAEShellView>,
                            ComInterface<IAuthCallback, IID_IAuthCallback>>,
      public IKAEShellView,
      public IAuthCallback,
      public IPassView {
  public:
    CJXShellView(const CJXShellView&) = delete;
    CJXShellView& operator=(const CJXShellView&) = delete;

    // IKAEShellView
    HRESULT STDMETHODCALLTYPE GetViewWindow(HWND* window) override;
    HRESULT STDMETHODCALLTYPE ViewSlot4(void* argument) override;
    HRESULT STDMETHODCALLTYPE ViewSlot5(void* argument) override;
    HRESULT STDMETHODCALLTYPE ViewSlot6(void* argument) override;
    HRESULT STDMETHODCALLTYPE ViewSlot7(void* argument) override;
    HRESULT STDMETHODCALLTYPE ViewSlot8() override;
    // Runs one pass (see the header comment). NULL browser or no host
    // window: E_FAIL, nothing posted, the view unchanged. Another pass
    // running (in any process, or further out on this thread): E_FAIL and
    // the completion message to this call's host window, the view
    // unchanged. Otherwise the browser and host window become the view's,
    // and the pass's result is returned after the completion message.
    HRESULT STDMETHODCALLTYPE CreateViewWindow(IKAEShellBrowser* browser, RECT* rect,
                                               HWND* window) override;
    HRESULT STDMETHODCALLTYPE DestroyViewWindow() override;
    HRESULT STDMETHODCALLTYPE ViewSlot11(void* argument) override;
    HRESULT STDMETHODCALLTYPE ViewSlot12() override;

    // IAuthCallback
    HRESULT STDMETHODCALLTYPE OnAuthSuccess(IUnknown* a, IUnknown* b) override;
    HRESULT STDMETHODCALLTYPE OnAuthFailure(LONG code) override;
    HRESULT STDMETHODCALLTYPE OnAuthCancel() override;

    // ---- IPassView, for the pass (CProvisionManager) ----

    // Releases both authentication objects, asks the browser's IAuthRequest
    // to authenticate with this view as the callback (mode 1). A browser
    // that does not answer IAuthRequest leaves nobody to answer: the event
    // is set, so the wait ends at once with the failed flag as it was.
    void RequestAuthentication() override;
    // Pumps this thread's messages until the authentication event is set,
    // or a WM_QUIT arrives (posted again, the failed flag left as it is), or
    // DestroyViewWindow (from a window procedure the wait ran) gave up the
    // pass mutex and the event: the failed flag is then set, whatever the
    // host answered, so that the pass ends without writing anything more.
    void WaitForAuthentication() override;
    bool IsAuthenticationFailed() const override { return authenticationFailed_.load(); }
    void SetAuthenticationFailed() override { authenticationFailed_.store(true); }
    // The two objects of the last OnAuthSuccess, without a reference added.
    IUnknown* AuthObjectA() const override { return authObjectA_.Get(); }
    IUnknown* AuthObjectB() const override { return authObjectB_.Get(); }

    // Releases the pass mutex, has the pass ask for a refresh when it
    // changed anything, posts the completion message (also when asking for
    // the refresh threw, before the exception goes on).
    void FinishPass(CProvisionManager& manager);

  protected:
    CJXShellView() = default;
    // Releases and closes the pass mutex if held, closes the event, releases
    // the second and first authentication objects, then the browser.
    ~CJXShellView();

  private:
    // Steps 4 to 9 of a pass that holds the mutex; *finished is set once
    // FinishPass has been reached (it then posts the message itself).
    HRESULT RunPass(bool* finished);
    // The pass object's steps, until one ends the pass.
    static HRESULT RunSteps(CProvisionManager& manager);
    void ReleasePassMutex();

    // Fields in the order the view keeps them; the destructor's order of
    // release follows from it.
    std::atomic<bool> authenticationFailed_{false};
    HWND hostWindow_ = nullptr;
    CHandle passMutex_;  // held (owned by the pass's thread) while a pass runs
    ComPtr<IKAEShellBrowser> browser_;
    ComPtr<IUnknown> authObjectA_;
    ComPtr<IUnknown> authObjectB_;
    CHandle authenticationEvent_;  // auto-reset, made at the start of each pass
};
