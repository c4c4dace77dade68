// A stand-in for the view's implementation (module/host/JXShellView.cpp), for
// the pass's tests while that file is not yet in the tree. It keeps the
// view's contract for everything the pass uses: the failed flag, the
// authentication request through the browser's IAuthRequest with this view
// as the callback (mode 1), the message-pumping wait on the authentication
// event, the three IAuthCallback answers and the two authentication objects.
// CreateViewWindow runs no pass here: it only holds the browser and makes the
// authentication event, which is how a test hands the view its browser.
// FinishPass calls the pass's Finish and nothing else.
//
// It goes away once the view's own implementation is linked into the tests.
#include "module/host/JXShellView.h"
#include "module/pass/ProvisionManager.h"

CJXShellView::~CJXShellView() = default;

HRESULT CJXShellView::GetViewWindow(HWND*) { return E_FAIL; }
HRESULT CJXShellView::ViewSlot4(void*) { return E_NOTIMPL; }
HRESULT CJXShellView::ViewSlot5(void*) { return E_NOTIMPL; }
HRESULT CJXShellView::ViewSlot6(void*) { return E_NOTIMPL; }
HRESULT CJXShellView::ViewSlot7(void*) { return E_NOTIMPL; }
HRESULT CJXShellView::ViewSlot8() { return E_NOTIMPL; }
HRESULT CJXShellView::ViewSlot11(void*) { return E_NOTIMPL; }
HRESULT CJXShellView::ViewSlot12() { return E_NOTIMPL; }

HRESULT CJXShellView::CreateViewWindow(IKAEShellBrowser* browser, RECT*, HWND*) {
    browser_ = ComPtr<IKAEShellBrowser>(browser);
    authenticationFailed_ = true;
    authenticationEvent_.Reset(CreateEventA(nullptr, FALSE, FALSE, nullptr));
    return authenticationEvent_ ? S_OK : E_FAIL;
}

HRESULT CJXShellView::DestroyViewWindow() {
    authenticationEvent_.Reset();
    return S_OK;
}

HRESULT CJXShellView::OnAuthSuccess(IUnknown* a, IUnknown* b) {
    if (a == nullptr || b == nullptr) return E_FAIL;
    authenticationFailed_ = false;
    authObjectA_ = ComPtr<IUnknown>(a);
    authObjectB_ = ComPtr<IUnknown>(b);
    SetEvent(authenticationEvent_.Get());
    return S_OK;
}

HRESULT CJXShellView::OnAuthFailure(LONG) {
    authenticationFailed_ = true;
    authObjectA_.Reset();
    authObjectB_.Reset();
    SetEvent(authenticationEvent_.Get());
    return S_OK;
}

HRESULT CJXShellView::OnAuthCancel() { return OnAuthFailure(0); }

void CJXShellView::RequestAuthentication() {
    authObjectA_.Reset();
    authObjectB_.Reset();
    if (!browser_) return;
    ComPtr<IAuthRequest> request;
    if (FAILED(browser_.QueryTo(IID_IAuthRequest, &request))) return;
    (void)request->Authenticate(static_cast<IKAEShellView*>(this), kAuthModeInteractive);
}

void CJXShellView::WaitForAuthentication() {
    const HANDLE event = authenticationEvent_.Get();
    for (;;) {
        if (MsgWaitForMultipleObjects(1, &event, FALSE, INFINITE, 0xFF) == WAIT_OBJECT_0) return;
        MSG message{};
        while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
            if (message.message == WM_QUIT) {
                PostQuitMessage(static_cast<int>(message.wParam));
                return;
            }
            TranslateMessage(&message);
            DispatchMessageA(&message);
        }
    }
}

void CJXShellView::FinishPass(CProvisionManager& manager) { manager.Finish(); }
