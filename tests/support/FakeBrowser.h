// The agent's browser as a test plays it: its host window (any handle the
// test chooses) and, unless made without it, the agent's authentication.
//
// CFakeBrowser answers each Authenticate inside the call, on the view's
// IAuthCallback: with success (the two objects of SetAuthObjects), failure
// or cancel, as AnswerWith chose, or by handing the callback to
// `onAuthenticate` when it is set (which may answer from another thread, or
// not at all). It may stop answering IAuthRequest after a number of
// queries. CBrowserWithoutAuth answers only IKAEShellBrowser.
//
// COM objects of the kit, made with test_support::MakeObject.
#pragma once

#include <functional>

#include "module/host/AuthCallback.h"
#include "module/host/AuthRequest.h"
#include "module/host/KAEShellBrowser.h"
#include "platform/ComObject.h"
#include "platform/ComPtr.h"

class CFakeBrowser
    : public CComObjectRoot<CFakeBrowser, ComInterface<IKAEShellBrowser, IID_IKAEShellBrowser>,
                            ComInterface<IAuthRequest, IID_IAuthRequest>>,
      public IKAEShellBrowser,
      public IAuthRequest {
  public:
    enum class Answer { kSuccess, kFailure, kCancel };

    HRESULT STDMETHODCALLTYPE GetHostWindow(HWND* window) override;
    HRESULT STDMETHODCALLTYPE Authenticate(IUnknown* callback, LONG mode) override;

    void SetHostWindow(HWND window) { window_ = window; }
    // The two objects that open the store's protected values: what a
    // successful answer hands over.
    void SetAuthObjects(IUnknown* a, IUnknown* b);
    IUnknown* AuthObjectA() const { return a_.Get(); }
    IUnknown* AuthObjectB() const { return b_.Get(); }
    // The answer to every later Authenticate (success unless told).
    void AnswerWith(Answer answer) { answer_ = answer; }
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

    // Answers in place of AnswerWith's answer when set.
    std::function<void(IAuthCallback* callback)> onAuthenticate;

  protected:
    ~CFakeBrowser() = default;

  private:
    HWND window_ = nullptr;
    ComPtr<IUnknown> a_;
    ComPtr<IUnknown> b_;
    Answer answer_ = Answer::kSuccess;
    int calls_ = 0;
    LONG mode_ = 0;
    int authRequestAnswers_ = -1;  // -1: every query
    int authRequestQueries_ = 0;
};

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
