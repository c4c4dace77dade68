/*
 * Replies to authentication requests synchronously: the view's callback runs before Authenticate
 * returns, unless a test's hook defers it.
 */
#include "tests/support/FakeBrowser.h"

#include <gtest/gtest.h>

#include "platform/testing/HResultTesting.h"

HRESULT STDMETHODCALLTYPE CFakeBrowser::GetHostWindow(HWND* window) {
    *window = window_;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CFakeBrowser::Authenticate(IUnknown* callback, LONG mode) {
    ++calls_;
    mode_ = mode;
    ComPtr<IAuthCallback> answer;
    EXPECT_HR(S_OK,
              callback->QueryInterface(IID_IAuthCallback,
                                       reinterpret_cast<void**>(answer.ReleaseAndGetAddressOf())));
    if (!answer) return E_FAIL;
    // The hook borrows the pointer: `answer` drops its reference on return, so a hook that replies
    // later must hold its own.
    if (onAuthenticate) {
        onAuthenticate(answer.Get());
        return S_OK;
    }
    switch (answer_) {
        case Answer::kSuccess:
            // A success reply checks the callback's result here; failure and cancel pass it back
            // to the caller.
            EXPECT_HR(S_OK, answer->OnAuthSuccess(a_.Get(), b_.Get()));
            return S_OK;
        case Answer::kFailure:
            return answer->OnAuthFailure(1);
        case Answer::kCancel:
            return answer->OnAuthCancel();
    }
    return E_FAIL;
}

// Until this is called both objects are null, and a success reply hands over nulls.
void CFakeBrowser::SetAuthObjects(IUnknown* a, IUnknown* b) {
    a_ = ComPtr<IUnknown>(a);
    b_ = ComPtr<IUnknown>(b);
}

HRESULT STDMETHODCALLTYPE CBrowserWithoutAuth::GetHostWindow(HWND* window) {
    *window = window_;
    return S_OK;
}
