// IKAEShellView: the interface through which the agent drives the module's
// view object, and the view's class id. CreateViewWindow runs one
// provisioning pass on the calling thread and returns when it is over.
//
// The slots the agent never uses here answer E_NOTIMPL; they keep their
// places so that every later slot sits where the agent calls it.
#pragma once

#include "module/host/KAEShellBrowser.h"
#include "platform/Com.h"
#include "platform/Window.h"

// The class id and the view interface id have the same value.
// {1A435B20-EC13-11D0-9D82-0000C0235DDA}
inline constexpr CLSID CLSID_KAEShellView = {
    0x1A435B20, 0xEC13, 0x11D0, {0x9D, 0x82, 0x00, 0x00, 0xC0, 0x23, 0x5D, 0xDA}};
inline constexpr IID IID_IKAEShellView = CLSID_KAEShellView;

struct IKAEShellView : IUnknown {
    // Slot 3. The view has no window of its own: E_FAIL, `window` untouched.
    virtual HRESULT STDMETHODCALLTYPE GetViewWindow(HWND* window) = 0;
    // Slots 4 to 7. E_NOTIMPL.
    virtual HRESULT STDMETHODCALLTYPE ViewSlot4(void* argument) = 0;
    virtual HRESULT STDMETHODCALLTYPE ViewSlot5(void* argument) = 0;
    virtual HRESULT STDMETHODCALLTYPE ViewSlot6(void* argument) = 0;
    virtual HRESULT STDMETHODCALLTYPE ViewSlot7(void* argument) = 0;
    // Slot 8. E_NOTIMPL.
    virtual HRESULT STDMETHODCALLTYPE ViewSlot8() = 0;
    // Slot 9. Runs one provisioning pass with `browser`'s host window; S_OK
    // or E_FAIL. `rect` and `window` are neither read nor written.
    virtual HRESULT STDMETHODCALLTYPE CreateViewWindow(IKAEShellBrowser* browser, RECT* rect,
                                                       HWND* window) = 0;
    // Slot 10. Releases the pass mutex if held and closes the
    // authentication event; S_OK.
    virtual HRESULT STDMETHODCALLTYPE DestroyViewWindow() = 0;
    // Slot 11. E_NOTIMPL.
    virtual HRESULT STDMETHODCALLTYPE ViewSlot11(void* argument) = 0;
    // Slot 12. E_NOTIMPL.
    virtual HRESULT STDMETHODCALLTYPE ViewSlot12() = 0;

  protected:
    ~IKAEShellView() = default;
};
