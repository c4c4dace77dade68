// User objects: window classes, windows, per-thread message queues, the
// message pump and the wait on kernel objects and queued input.
//
// Windows are message-only: they are never drawn and get no input of their
// own; what reaches them is what is posted to them. A window belongs to the
// thread that created it; it goes when DestroyWindow is called or when that
// thread ends.
//
// Queues. Each thread has one message queue, made the first time the thread
// posts to itself, looks at or waits on its queue, or creates a window.
// Posted messages come out first in, first out. WM_QUIT is not queued: PostQuitMessage sets
// the thread's quit flag (a second call only changes the code), and a
// WM_QUIT carrying the code comes out when no posted message matching the
// filter is left.
//
// New input. A queue remembers whether input arrived since the thread last
// looked at it. Every post and PostQuitMessage marks it new; every
// PeekMessageA and GetMessageA call, even one that retrieves nothing or is
// filtered, marks what is queued as seen. MsgWaitForMultipleObjects wakes
// only for new input, so a message that a peek left in the queue does not
// wake it again. QS_ALLPOSTMESSAGE is cleared only by unfiltered calls.
//
// Threads. Posting works from any thread. Peeking, getting, dispatching and
// waiting act on the calling thread's own queue; window procedures run on
// the thread that dispatches, with no lock of the platform held.
#pragma once

#include "platform/Synch.h"
#include "platform/Types.h"

#ifndef _WIN32  // Windows: the real headers' declarations (Types.h).
struct HICON__;
using HICON = HICON__*;
using HCURSOR = HICON;
struct HBRUSH__;
using HBRUSH = HBRUSH__*;
struct HMENU__;
using HMENU = HMENU__*;
using ATOM = WORD;

using WNDPROC = LRESULT(WINAPI*)(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

struct WNDCLASSA {
    UINT style;
    WNDPROC lpfnWndProc;
    int cbClsExtra;
    int cbWndExtra;
    HINSTANCE hInstance;
    HICON hIcon;
    HCURSOR hCursor;
    HBRUSH hbrBackground;
    LPCSTR lpszMenuName;
    LPCSTR lpszClassName;
};

struct POINT {
    LONG x;
    LONG y;
};

struct RECT {
    LONG left;
    LONG top;
    LONG right;
    LONG bottom;
};

struct MSG {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    DWORD time;
    POINT pt;
};
using LPMSG = MSG*;

inline constexpr UINT WM_NULL = 0x0000;
inline constexpr UINT WM_DESTROY = 0x0002;
inline constexpr UINT WM_CLOSE = 0x0010;
inline constexpr UINT WM_QUIT = 0x0012;
inline constexpr UINT WM_USER = 0x0400;

inline constexpr UINT PM_NOREMOVE = 0x0000;
inline constexpr UINT PM_REMOVE = 0x0001;

inline const HWND HWND_MESSAGE = reinterpret_cast<HWND>(static_cast<LONG_PTR>(-3));

inline constexpr DWORD QS_KEY = 0x0001;
inline constexpr DWORD QS_MOUSEMOVE = 0x0002;
inline constexpr DWORD QS_MOUSEBUTTON = 0x0004;
inline constexpr DWORD QS_POSTMESSAGE = 0x0008;
inline constexpr DWORD QS_TIMER = 0x0010;
inline constexpr DWORD QS_PAINT = 0x0020;
inline constexpr DWORD QS_SENDMESSAGE = 0x0040;
inline constexpr DWORD QS_HOTKEY = 0x0080;
inline constexpr DWORD QS_ALLPOSTMESSAGE = 0x0100;
inline constexpr DWORD QS_RAWINPUT = 0x0400;
inline constexpr DWORD QS_MOUSE = QS_MOUSEMOVE | QS_MOUSEBUTTON;
inline constexpr DWORD QS_INPUT = QS_MOUSE | QS_KEY | QS_RAWINPUT;
inline constexpr DWORD QS_ALLEVENTS = QS_INPUT | QS_POSTMESSAGE | QS_TIMER | QS_PAINT | QS_HOTKEY;
inline constexpr DWORD QS_ALLINPUT =
    QS_INPUT | QS_POSTMESSAGE | QS_TIMER | QS_PAINT | QS_HOTKEY | QS_SENDMESSAGE;

inline constexpr DWORD MAXIMUM_WAIT_OBJECTS = 64;

inline constexpr DWORD ERROR_INVALID_THREAD_ID = 1444;
inline constexpr DWORD ERROR_CANNOT_FIND_WND_CLASS = 1407;
inline constexpr DWORD ERROR_CLASS_ALREADY_EXISTS = 1410;
inline constexpr DWORD ERROR_CLASS_DOES_NOT_EXIST = 1411;
inline constexpr DWORD ERROR_CLASS_HAS_WINDOWS = 1412;

// Registers a window class of the process under lpszClassName (compared
// without regard to letter case) with its window procedure; the other
// fields are not used. Returns a nonzero atom. NULL class, name or
// procedure: 0, ERROR_INVALID_PARAMETER; the name is taken: 0,
// ERROR_CLASS_ALREADY_EXISTS.
extern "C" ATOM RegisterClassA(const WNDCLASSA* windowClass);

// Unregisters the class. Unknown: FALSE, ERROR_CLASS_DOES_NOT_EXIST; a
// window of it still exists: FALSE, ERROR_CLASS_HAS_WINDOWS.
extern "C" BOOL UnregisterClassA(LPCSTR className, HINSTANCE instance);

// Creates a message-only window of the class, owned by the calling thread.
// Position, size, styles, menu, instance and the creation parameter are not
// used, and no creation message is sent. `parent` may be NULL, HWND_MESSAGE
// or a live window (which does not own the new one). Unknown class: NULL,
// ERROR_CANNOT_FIND_WND_CLASS; a parent that is not a window: NULL,
// ERROR_INVALID_WINDOW_HANDLE.
extern "C" HWND CreateWindowExA(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style,
                                int x, int y, int width, int height, HWND parent, HMENU menu,
                                HINSTANCE instance, LPVOID parameter);

// Sends WM_DESTROY to the window's procedure, then destroys the window;
// messages still queued for it are dropped. Not a window:
// FALSE, ERROR_INVALID_WINDOW_HANDLE; a window of another thread: FALSE,
// ERROR_ACCESS_DENIED.
extern "C" BOOL DestroyWindow(HWND window);

// TRUE while `window` names a live window.
extern "C" BOOL IsWindow(HWND window);

// The default processing: WM_CLOSE destroys the window; every message gives 0.
extern "C" LRESULT DefWindowProcA(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// The id of the thread that created the window, and its process id into
// `processId` unless NULL. Not a window: 0, ERROR_INVALID_WINDOW_HANDLE.
extern "C" DWORD GetWindowThreadProcessId(HWND window, LPDWORD processId);

// Posts to the queue of the thread that owns `window` and returns at once;
// NULL posts a thread message to the calling thread. Not a live window
// (never created, destroyed, or its thread ended): FALSE,
// ERROR_INVALID_WINDOW_HANDLE.
extern "C" BOOL PostMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// Posts a thread message (hwnd NULL) to the thread `threadId`, which must
// have a queue. Otherwise: FALSE, ERROR_INVALID_THREAD_ID.
extern "C" BOOL PostThreadMessageA(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam);

// Sets the calling thread's quit flag with `exitCode` (see the header
// comment) and returns.
extern "C" void PostQuitMessage(int exitCode);

// Takes the oldest message of the calling thread's queue that matches the
// filter into `msg`. `window` NULL: messages of every window of the thread
// and thread messages; (HWND)-1: thread messages only; a window: that
// window's messages. `filterMin`..`filterMax` (both 0: all) bounds the
// message number. PM_REMOVE removes it, PM_NOREMOVE leaves it. Returns TRUE
// when a message was retrieved, FALSE when none matched.
extern "C" BOOL PeekMessageA(LPMSG msg, HWND window, UINT filterMin, UINT filterMax,
                             UINT removeFlags);

// As PeekMessageA with PM_REMOVE, but waits until a message matches.
// Returns 0 for WM_QUIT, -1 with ERROR_INVALID_WINDOW_HANDLE when `window`
// is neither NULL, (HWND)-1 nor a live window, nonzero otherwise.
extern "C" BOOL GetMessageA(LPMSG msg, HWND window, UINT filterMin, UINT filterMax);

// Acts on key messages only, and there is no keyboard: returns FALSE.
extern "C" BOOL TranslateMessage(const MSG* msg);

// Calls the procedure of msg->hwnd with the message and returns its result.
// A thread message (hwnd NULL) is not dispatched: 0. A window that no longer
// exists: 0, ERROR_INVALID_WINDOW_HANDLE.
extern "C" LRESULT DispatchMessageA(const MSG* msg);

// Waits until one of the `count` objects is signalled (as for
// WaitForSingleObject) or new input of a kind in `wakeMask` arrives in the
// calling thread's queue, or `milliseconds` pass. Returns WAIT_OBJECT_0 + i
// for object i (the lowest index first; an auto-reset event is reset),
// WAIT_ABANDONED_0 + i for an abandoned mutex, WAIT_OBJECT_0 + count for new
// input (see the header comment), WAIT_TIMEOUT. A bad handle: WAIT_FAILED,
// ERROR_INVALID_HANDLE at once. `waitAll` TRUE or more than
// MAXIMUM_WAIT_OBJECTS - 1 objects: WAIT_FAILED, ERROR_INVALID_PARAMETER.
// Posted messages and the quit flag are input of kind QS_POSTMESSAGE and
// QS_ALLPOSTMESSAGE; nothing makes input of the other kinds. Events and
// input end the wait at once; a mutex in the list, which may be released in
// another process, is tested again every few milliseconds.
extern "C" DWORD MsgWaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll,
                                           DWORD milliseconds, DWORD wakeMask);
#endif  // _WIN32
