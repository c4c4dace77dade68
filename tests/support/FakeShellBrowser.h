// CFakeShellBrowser: the agent's browser as a test plays it. It gives a host
// window (any handle the test chooses) and answers IAuthRequest: each
// Authenticate is counted and answered at once, inside the call, on the
// view's IAuthCallback with success (the two authentication objects the test
// set), failure or cancel, as the test chose.
//
// Objects live on the stack of their test; the reference count never
// deletes the object.
#pragma once

#include "module/host/AuthCallback.h"
#include "module/host/AuthRequest.h"
#include "module/host/KAEShellBrowser.h"
#include "platform/ComPtr.h"

class CFakeShellBrowser final : public IKAEShellBrowser, public IAuthRequest {
  public:
    enum class Answer { kSuccess, kFailure, kCancel };

    CFakeShellBrowser() = default;
    ~CFakeShellBrowser() = default;
    CFakeShellBrowser(const CFakeShellBrowser&) = delete;
    CFakeShellBrowser& operator=(const CFakeShellBrowser&) = delete;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
        if (object == nullptr) return E_POINTER;
        if (iid == IID_IUnknown || iid == IID_IKAEShellBrowser) {
            *object = static_cast<IKAEShellBrowser*>(this);
        } else if (iid == IID_IAuthRequest) {
            *object = static_cast<IAuthRequest*>(this);
        } else {
            *object = nullptr;
            return E_NOINTERFACE;
        }
        ++references_;
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    ULONG STDMETHODCALLTYPE Release() override { return --references_; }

    HRESULT STDMETHODCALLTYPE GetHostWindow(HWND* window) override {
        *window = hostWindow_;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE Authenticate(IUnknown* callback, LONG mode) override {
        ++requests_;
        lastMode_ = mode;
        ComPtr<IAuthCallback> answer;
        if (callback == nullptr ||
            FAILED(ComPtr<IUnknown>(callback).QueryTo(IID_IAuthCallback, &answer))) {
            return E_FAIL;
        }
        switch (answer_) {
            case Answer::kSuccess:
                return answer->OnAuthSuccess(objectA_.Get(), objectB_.Get());
            case Answer::kFailure:
                return answer->OnAuthFailure(1);
            case Answer::kCancel:
                return answer->OnAuthCancel();
        }
        return E_FAIL;
    }

    void SetHostWindow(HWND window) { hostWindow_ = window; }
    // The answer to every later Authenticate; success hands over `a` and `b`.
    void AnswerWithSuccess(IUnknown* a, IUnknown* b) {
        answer_ = Answer::kSuccess;
        objectA_ = ComPtr<IUnknown>(a);
        objectB_ = ComPtr<IUnknown>(b);
    }
    void AnswerWith(Answer answer) { answer_ = answer; }

    int Requests() const { return requests_; }
    LONG LastMode() const { return lastMode_; }
    ULONG References() const { return references_; }

  private:
    HWND hostWindow_ = nullptr;
    Answer answer_ = Answer::kFailure;
    ComPtr<IUnknown> objectA_;
    ComPtr<IUnknown> objectB_;
    int requests_ = 0;
    LONG lastMode_ = 0;
    ULONG references_ = 1;
};
