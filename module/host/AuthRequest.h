// IAuthRequest: the agent's user authentication, reached from the browser by
// QueryInterface. The agent answers on the IAuthCallback of the object it is
// given, inside Authenticate or later, possibly from another thread.
#pragma once

#include "platform/Com.h"

// {1A435B22-EC13-11D0-9D82-0000C0235DDA}
inline constexpr IID IID_IAuthRequest = {
    0x1A435B22, 0xEC13, 0x11D0, {0x9D, 0x82, 0x00, 0x00, 0xC0, 0x23, 0x5D, 0xDA}};

// The mode the view asks for.
inline constexpr LONG kAuthModeInteractive = 1;

struct IAuthRequest : IUnknown {
    // Slot 3. Starts authenticating the user. `callback` is queried for
    // IAuthCallback, on which exactly one of its three operations reports the
    // outcome; the agent holds a reference to it until then.
    virtual HRESULT STDMETHODCALLTYPE Authenticate(IUnknown* callback, LONG mode) = 0;

  protected:
    ~IAuthRequest() = default;
};
