// IPassView: what the pass object asks of the view that runs it, and no more:
// the user's authentication, asked for and waited on during the pass, and
// the two authentication objects that the store's protected values need.
// The view (host/JXShellView.h) implements it; the pass knows the view only
// through it, so the pass's library needs nothing of the host's.
//
// All calls come from the thread that runs the pass.
#pragma once

#include "platform/Com.h"

class IPassView {
  public:
    // Forgets the objects of an earlier authentication and asks the host to
    // authenticate the user; the answer comes to the view.
    virtual void RequestAuthentication() = 0;
    // Returns once the host has answered or the wait was given up.
    virtual void WaitForAuthentication() = 0;
    // The failed flag, which the pass sets before it asks; only a successful
    // answer clears it.
    virtual bool IsAuthenticationFailed() const = 0;
    virtual void SetAuthenticationFailed() = 0;
    // The two objects of the host's successful answer, without a reference
    // added; NULL until one came.
    virtual IUnknown* AuthObjectA() const = 0;
    virtual IUnknown* AuthObjectB() const = 0;

  protected:
    // Never deleted through this interface: the view is a COM object.
    ~IPassView() = default;
};
