// The process's window classes and live windows.
//
// Internal to the user object stand-in (platform/kernel/). Every function
// requires ObjectLock().
#pragma once

#include "platform/Window.h"

namespace detail {

struct WindowRecord {
    WNDPROC procedure;
    DWORD threadId;
    // Set while DestroyWindow runs the window's WM_DESTROY.
    bool destroying;
};

// The live window `window`, or null. The record may go once ObjectLock()
// is released.
WindowRecord* FindWindowRecord(HWND window);

// Forgets every window of the thread, which is ending; no message is sent.
void ForgetThreadWindows(DWORD threadId);

}  // namespace detail
