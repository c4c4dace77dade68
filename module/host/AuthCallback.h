// IAuthCallback: how the agent reports the outcome of an authentication that
// IAuthRequest::Authenticate started. Implemented by the view. The agent may
// call it on any thread; the implementation stores what it is given before it
// signals the waiting pass.
#pragma once

#include "platform/Com.h"

// {1A435B23-EC13-11D0-9D82-0000C0235DDA}
inline constexpr IID IID_IAuthCallback = {
    0x1A435B23, 0xEC13, 0x11D0, {0x9D, 0x82, 0x00, 0x00, 0xC0, 0x23, 0x5D, 0xDA}};

struct IAuthCallback : IUnknown {
    // Slot 3. The user was authenticated; `a` and `b` are the two
    // authentication objects that open the store's protected values (a
    // reference is added to each). Either one NULL: E_FAIL, nothing changes.
    virtual HRESULT STDMETHODCALLTYPE OnAuthSuccess(IUnknown* a, IUnknown* b) = 0;
    // Slot 4. Authentication failed; `code` is the agent's reason.
    virtual HRESULT STDMETHODCALLTYPE OnAuthFailure(LONG code) = 0;
    // Slot 5. The user cancelled.
    virtual HRESULT STDMETHODCALLTYPE OnAuthCancel() = 0;

  protected:
    ~IAuthCallback() = default;
};
