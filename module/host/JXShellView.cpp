#include "module/host/JXShellView.h"

#include <utility>

#include "module/foundation/RegistryNames.h"
#include "module/host/ManageStorage.h"
#include "module/host/SupportLibrary.h"
#include "module/host/WinRegistry.h"
#include "module/pass/ProvisionManager.h"
#include "platform/ComBoundary.h"

namespace {

// Every kind of input but raw input wakes the authentication wait.
constexpr DWORD kAuthenticationWakeMask = 0xFF;

// Whether this thread is running a pass. The pass mutex cannot tell: it
// admits the thread that owns it again. Plain data, so that the module
// registers no thread-exit work that would keep it from unloading.
thread_local bool t_runningPass = false;

// The result is not examined: a host window that is gone has nobody left to
// tell.
void PostCompletion(HWND hostWindow) {
    (void)PostMessageA(hostWindow, kPassCompleteMessage, kPassCompleteCode, 0);
}

// Takes the pass mutex for this thread into *mutex. False when another
// thread holds it or it cannot be had.
bool TakePassMutex(CHandle* mutex) {
    CHandle opened(CreateMutexA(nullptr, FALSE, kPassMutexName));
    const DWORD waited = WaitForSingleObject(opened.Get(), 0);
    if (waited == WAIT_OBJECT_0) {
        *mutex = std::move(opened);
        return true;
    }
    // A pass that died holding the mutex left it abandoned, and this wait
    // made the thread its owner. Closing the handle would not give that up:
    // every later pass elsewhere would find it busy for as long as this
    // thread lives. Released here, it is free for the next pass.
    if (waited == WAIT_ABANDONED) (void)ReleaseMutex(opened.Get());
    return false;
}

}  // namespace

CJXShellView::~CJXShellView() { ReleasePassMutex(); }

HRESULT STDMETHODCALLTYPE CJXShellView::GetViewWindow(HWND*) { return E_FAIL; }
HRESULT STDMETHODCALLTYPE CJXShellView::ViewSlot4(void*) { return E_NOTIMPL; }
HRESULT STDMETHODCALLTYPE CJXShellView::ViewSlot5(void*) { return E_NOTIMPL; }
HRESULT STDMETHODCALLTYPE CJXShellView::ViewSlot6(void*) { return E_NOTIMPL; }
HRESULT STDMETHODCALLTYPE CJXShellView::ViewSlot7(void*) { return E_NOTIMPL; }
HRESULT STDMETHODCALLTYPE CJXShellView::ViewSlot8() { return E_NOTIMPL; }
HRESULT STDMETHODCALLTYPE CJXShellView::ViewSlot11(void*) { return E_NOTIMPL; }
HRESULT STDMETHODCALLTYPE CJXShellView::ViewSlot12() { return E_NOTIMPL; }

HRESULT STDMETHODCALLTYPE CJXShellView::CreateViewWindow(IKAEShellBrowser* browser, RECT*, HWND*) {
    // Only the handle counts, not the call's result.
    HWND hostWindow = nullptr;
    if (browser != nullptr) (void)browser->GetHostWindow(&hostWindow);
    if (hostWindow == nullptr) return E_FAIL;

    // The view's fields belong to the pass that runs: a call that finds
    // another pass running (on this thread further out, or anywhere else)
    // leaves them alone, so that pass keeps its browser and host window.
    CHandle mutex;
    if (t_runningPass || !TakePassMutex(&mutex)) {
        PostCompletion(hostWindow);
        return E_FAIL;
    }
    browser_ = ComPtr<IKAEShellBrowser>(browser);
    hostWindow_ = hostWindow;
    SetAuthenticationFailed();
    passMutex_ = std::move(mutex);

    t_runningPass = true;
    bool finished = false;
    const HRESULT result = ComBoundary([&] { return RunPass(&finished); });
    t_runningPass = false;
    if (!finished) {
        // Released before the message, so that a host that starts the next
        // pass on receiving it finds the mutex free.
        ReleasePassMutex();
        PostCompletion(hostWindow_);
    }
    return result;
}

HRESULT CJXShellView::RunPass(bool* finished) {
    authenticationEvent_.Reset(CreateEventA(nullptr, FALSE, FALSE, nullptr));
    if (!authenticationEvent_) return E_FAIL;

    // Declared in this order so that the pass object goes first, then the
    // registry reader (which owns the path text), then the store.
    ComPtr<IManageStorage> store;
    CWinRegistry machine(eRootLocalMachine, kProductKey, kRegistryOpenExisting, KEY_READ);
    const char* storeFile =
        machine.GetProfileStringA(kShellSection, kStoreResourceEntry, "", kRegistryExpand);
    {
        ComPtr<IUnknown> made;
        made.Attach(GetClassFromFactoryWithSourceInfo(storeFile, CLSID_ManageStorage,
                                                      "HRESULT CJXShellView::RunPass(bool*)",
                                                      __FILE__, __LINE__));
        if (made) (void)made.QueryTo(IID_IManageStorage, &store);
    }
    if (!store) return E_FAIL;
    // The store's result is not examined; protected values stay closed
    // until this pass's authentication hands over its objects.
    (void)store->SetProtection(nullptr, nullptr);

    // Without the host's authentication the gate could never pass; end
    // before the pass writes anything.
    {
        ComPtr<IAuthRequest> request;
        if (FAILED(browser_.QueryTo(IID_IAuthRequest, &request))) return E_FAIL;
    }

    CProvisionManager manager(store.Get(), this);
    const HRESULT result = RunSteps(manager);
    *finished = true;
    FinishPass(manager);
    return result;
}

HRESULT CJXShellView::RunSteps(CProvisionManager& manager) {
    if (!manager.EnsureProvisioningKeys()) return E_FAIL;
    // Nothing to do is a pass that succeeded.
    if (!manager.LoadInstructions()) return S_OK;
    if (!manager.AuthenticateUser()) return E_FAIL;
    manager.ProcessInstructions();
    return S_OK;
}

void CJXShellView::FinishPass(CProvisionManager& manager) {
    ReleasePassMutex();
    auto post = MakeScopeExit([this] { PostCompletion(hostWindow_); });
    manager.Finish();
}

void CJXShellView::ReleasePassMutex() {
    if (!passMutex_) return;
    // The result is not examined: called from a thread that does not own
    // the mutex (a view destroyed elsewhere) it releases nothing, and the
    // handle is closed all the same.
    (void)ReleaseMutex(passMutex_.Get());
    passMutex_.Reset();
}

HRESULT STDMETHODCALLTYPE CJXShellView::DestroyViewWindow() {
    ReleasePassMutex();
    authenticationEvent_.Reset();
    return S_OK;
}

void CJXShellView::RequestAuthentication() {
    authObjectA_.Reset();
    authObjectB_.Reset();
    ComPtr<IAuthRequest> request;
    if (FAILED(browser_.QueryTo(IID_IAuthRequest, &request))) {
        (void)SetEvent(authenticationEvent_.Get());
        return;
    }
    // The result is not examined: the host answers on IAuthCallback.
    (void)request->Authenticate(static_cast<IKAEShellView*>(this), kAuthModeInteractive);
}

void CJXShellView::WaitForAuthentication() {
    for (;;) {
        // DestroyViewWindow, from a window procedure that this wait ran (or
        // from the host inside Authenticate), gave up the pass mutex and
        // closed the event: whatever the host answered, the authentication
        // fails, so that the pass writes nothing more without the mutex.
        if (!authenticationEvent_) {
            SetAuthenticationFailed();
            return;
        }
        const HANDLE event = authenticationEvent_.Get();
        const DWORD woken =
            MsgWaitForMultipleObjects(1, &event, FALSE, INFINITE, kAuthenticationWakeMask);
        if (woken == WAIT_OBJECT_0 || woken == WAIT_FAILED) return;
        MSG message;
        while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
            if (message.message == WM_QUIT) {
                // The host's own loop must still see it.
                PostQuitMessage(static_cast<int>(message.wParam));
                return;
            }
            (void)TranslateMessage(&message);
            (void)DispatchMessageA(&message);
        }
    }
}

HRESULT STDMETHODCALLTYPE CJXShellView::OnAuthSuccess(IUnknown* a, IUnknown* b) {
    if (a == nullptr || b == nullptr) return E_FAIL;
    authenticationFailed_.store(false);
    authObjectA_ = ComPtr<IUnknown>(a);
    authObjectB_ = ComPtr<IUnknown>(b);
    // Last: the pass reads the objects and the flag once the event is set.
    (void)SetEvent(authenticationEvent_.Get());
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CJXShellView::OnAuthFailure(LONG) {
    SetAuthenticationFailed();
    authObjectA_.Reset();
    authObjectB_.Reset();
    (void)SetEvent(authenticationEvent_.Get());
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CJXShellView::OnAuthCancel() { return OnAuthFailure(0); }
