// CFakePassView: the view as a pass over a fake store sees it (IPassView),
// with the user authenticated from the start: its two authentication objects
// are objects that answer IUnknown only, which the in-memory store takes as
// protection and the real store would refuse. A request for authentication
// is answered at once with the same objects.
#pragma once

#include "module/pass/PassView.h"

class CFakePassView final : public IPassView {
  public:
    CFakePassView() = default;
    CFakePassView(const CFakePassView&) = delete;
    CFakePassView& operator=(const CFakePassView&) = delete;

    void RequestAuthentication() override { failed_ = false; }
    void WaitForAuthentication() override {}
    bool IsAuthenticationFailed() const override { return failed_; }
    void SetAuthenticationFailed() override { failed_ = true; }
    IUnknown* AuthObjectA() const override { return &a_; }
    IUnknown* AuthObjectB() const override { return &b_; }

  private:
    // An object on the view's own storage: the count never deletes it.
    class CObject final : public IUnknown {
      public:
        HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
            if (object == nullptr) return E_POINTER;
            *object = iid == IID_IUnknown ? this : nullptr;
            return *object != nullptr ? S_OK : E_NOINTERFACE;
        }
        ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
        ULONG STDMETHODCALLTYPE Release() override { return 1; }
    };

    mutable CObject a_;
    mutable CObject b_;
    bool failed_ = false;
};
