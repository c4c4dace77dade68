// A stand-in for the module, for the agent's tests: an in-process server of
// CLSID_KAEShellView whose view keeps the view's side of the contract with
// the agent and does no provisioning. CreateViewWindow takes the host window
// from the browser and the pass mutex ("ZubSetupMgrMutex"; busy: E_FAIL and
// the completion message), asks IAuthRequest::Authenticate(view, 1), waits
// for the IAuthCallback answer in a message pump as the module does, then
// releases the mutex, posts the completion message and returns S_OK for a
// success and E_FAIL otherwise.
//
// WENDARO_TEST_VIEW changes what a pass does: "noauth" does not ask for
// authentication (S_OK), "silent" returns E_FAIL without any message.
// TestViewLastAnswer says how the last answer came: 0 none, 1 inside
// Authenticate, 2 while the view waited in its pump.
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "module/host/AuthCallback.h"
#include "module/host/AuthRequest.h"
#include "module/host/KAEShellView.h"
#include "platform/ComClassFactory.h"
#include "platform/ComModule.h"
#include "platform/ComObject.h"
#include "platform/Synch.h"
#include "platform/Window.h"

namespace {

std::atomic<int> g_lastAnswer{0};

class CTestView : public CComObjectRoot<CTestView, ComInterface<IKAEShellView, IID_IKAEShellView>,
                                        ComInterface<IAuthCallback, IID_IAuthCallback>>,
                  public IKAEShellView,
                  public IAuthCallback {
  public:
    CTestView() = default;
    CTestView(const CTestView&) = delete;
    CTestView& operator=(const CTestView&) = delete;

    HRESULT STDMETHODCALLTYPE GetViewWindow(HWND*) override { return E_FAIL; }
    HRESULT STDMETHODCALLTYPE ViewSlot4(void*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE ViewSlot5(void*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE ViewSlot6(void*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE ViewSlot7(void*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE ViewSlot8() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE DestroyViewWindow() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE ViewSlot11(void*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE ViewSlot12() override { return E_NOTIMPL; }

    HRESULT STDMETHODCALLTYPE CreateViewWindow(IKAEShellBrowser* browser, RECT*, HWND*) override {
        const char* mode = std::getenv("WENDARO_TEST_VIEW");
        if (mode != nullptr && std::strcmp(mode, "silent") == 0) return E_FAIL;
        HWND host = nullptr;
        if (browser != nullptr) (void)browser->GetHostWindow(&host);
        if (host == nullptr) return E_FAIL;
        const HANDLE mutex = CreateMutexA(nullptr, FALSE, "ZubSetupMgrMutex");
        if (WaitForSingleObject(mutex, 0) != WAIT_OBJECT_0) {
            (void)CloseHandle(mutex);
            (void)PostMessageA(host, 1063, 618, 0);
            return E_FAIL;
        }
        HRESULT result = S_OK;
        if (mode == nullptr || std::strcmp(mode, "noauth") != 0) result = Authenticate(browser);
        (void)ReleaseMutex(mutex);
        (void)CloseHandle(mutex);
        (void)PostMessageA(host, 1063, 618, 0);
        return result;
    }

    HRESULT STDMETHODCALLTYPE OnAuthSuccess(IUnknown* a, IUnknown* b) override {
        if (a == nullptr || b == nullptr) return E_FAIL;
        return Answered(true);
    }
    HRESULT STDMETHODCALLTYPE OnAuthFailure(LONG) override { return Answered(false); }
    HRESULT STDMETHODCALLTYPE OnAuthCancel() override { return Answered(false); }

  protected:
    ~CTestView() = default;

  private:
    HRESULT Answered(bool succeeded) {
        succeeded_ = succeeded;
        g_lastAnswer = waiting_ ? 2 : 1;
        (void)SetEvent(event_);
        return S_OK;
    }

    HRESULT Authenticate(IKAEShellBrowser* browser) {
        IAuthRequest* request = nullptr;
        if (FAILED(browser->QueryInterface(IID_IAuthRequest, reinterpret_cast<void**>(&request)))) {
            return E_FAIL;
        }
        g_lastAnswer = 0;
        succeeded_ = false;
        waiting_ = false;
        event_ = CreateEventA(nullptr, FALSE, FALSE, nullptr);
        (void)request->Authenticate(static_cast<IKAEShellView*>(this), 1);
        request->Release();
        waiting_ = true;
        for (;;) {
            if (MsgWaitForMultipleObjects(1, &event_, FALSE, INFINITE, 0xFF) == WAIT_OBJECT_0) break;
            MSG msg{};
            while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) (void)DispatchMessageA(&msg);
        }
        (void)CloseHandle(event_);
        return succeeded_ ? S_OK : E_FAIL;
    }

    HANDLE event_ = nullptr;
    // Written by the answering thread before SetEvent, read after the wait.
    std::atomic<bool> waiting_{false};
    bool succeeded_ = false;
};

ComClassEntry g_classes[] = {ComClassEntryFor<CTestView>(CLSID_KAEShellView)};
CComModule g_module(g_classes);

}  // namespace

STDAPI DllGetClassObject(REFCLSID clsid, REFIID iid, LPVOID* object) {
    return g_module.DllGetClassObject(clsid, iid, object);
}

STDAPI DllCanUnloadNow() { return g_module.DllCanUnloadNow(); }

extern "C" int TestViewLastAnswer() { return g_lastAnswer.load(); }
