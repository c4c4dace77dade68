// IKAEShellBrowser: the agent's browser object, handed to the view's
// CreateViewWindow. The view needs only the host window from it; it reaches
// the agent's authentication through QueryInterface for IAuthRequest.
#pragma once

#include "platform/Com.h"

// {1A435B21-EC13-11D0-9D82-0000C0235DDA}
inline constexpr IID IID_IKAEShellBrowser = {
    0x1A435B21, 0xEC13, 0x11D0, {0x9D, 0x82, 0x00, 0x00, 0xC0, 0x23, 0x5D, 0xDA}};

struct IKAEShellBrowser : IUnknown {
    // Slot 3. Writes the agent's host window, which receives the view's
    // completion message. Callers rely on the handle alone, not the result.
    virtual HRESULT STDMETHODCALLTYPE GetHostWindow(HWND* window) = 0;

  protected:
    ~IKAEShellBrowser() = default;
};
