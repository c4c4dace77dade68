/*
 * Keeps the process's window classes and windows in two tables guarded by ObjectLock(). Creating a
 * window copies the class's procedure into its record, together with the creating thread's id,
 * which decides whose queue serves it and who may destroy it. A window leaves the table through
 * DestroyWindow, which runs WM_DESTROY first, or silently when its thread ends. The lock is not
 * recursive and window procedures call back into these functions, so it is released before a
 * procedure is called.
 */
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>

#include "platform/Window.h"
#include "platform/kernel/MessageQueue.h"
#include "platform/kernel/ThreadState.h"
#include "platform/kernel/WindowTable.h"

namespace {

// The record is what FindWindowRecord hands out; classKey stays private to this table and tells
// UnregisterClassA which class the window uses.
struct WindowEntry {
    detail::WindowRecord record;
    std::string classKey;
};

struct ClassEntry {
    WNDPROC procedure;
    ATOM atom;
};

// Guarded by ObjectLock(); never destroyed, as threads that end take their
// windows with them, possibly after static destruction has begun.
struct WindowState {
    // Keyed by the class name in lower case: class names ignore case.
    std::map<std::string, ClassEntry> classes;
    // Keyed by the numeric value of the HWND. Adding entries does not move existing ones, so a
    // record pointer holds until its own entry is erased.
    std::unordered_map<std::uintptr_t, WindowEntry> windows;
    ATOM nextAtom = 0xC000;
    // Window values are never reused, so that a destroyed window stays
    // invalid.
    std::uintptr_t nextWindow = 0x10010;
};

WindowState& State() {
    static WindowState* const state = new WindowState;
    return *state;
}

// `name` must not be null; callers check first. The lambda takes unsigned char because
// std::tolower is undefined for the negative values a plain char can hold.
std::string ClassKey(LPCSTR name) {
    std::string key(name);
    std::transform(key.begin(), key.end(), key.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return key;
}

std::uintptr_t WindowValue(HWND window) { return reinterpret_cast<std::uintptr_t>(window); }

}  // namespace

namespace detail {

WindowRecord* FindWindowRecord(HWND window) {
    auto found = State().windows.find(WindowValue(window));
    return found == State().windows.end() ? nullptr : &found->second.record;
}

// Runs from the ThreadState destructor, which already holds ObjectLock(); locking here would
// deadlock.
void ForgetThreadWindows(DWORD threadId) {
    std::erase_if(State().windows, [threadId](const auto& entry) {
        return entry.second.record.threadId == threadId;
    });
}

}  // namespace detail

// A duplicate name fails and leaves the registered class as it was. The atom starts at 0xC000,
// then 0xC001, and 0 reports failure.
extern "C" ATOM RegisterClassA(const WNDCLASSA* windowClass) {
    if (windowClass == nullptr || windowClass->lpszClassName == nullptr ||
        windowClass->lpfnWndProc == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::lock_guard<std::mutex> guard(detail::ObjectLock());
    WindowState& state = State();
    const std::string key = ClassKey(windowClass->lpszClassName);
    if (state.classes.contains(key)) {
        SetLastError(ERROR_CLASS_ALREADY_EXISTS);
        return 0;
    }
    const ATOM atom = state.nextAtom++;
    state.classes.emplace(key, ClassEntry{windowClass->lpfnWndProc, atom});
    return atom;
}

extern "C" BOOL UnregisterClassA(LPCSTR className, HINSTANCE /*instance*/) {
    if (className == nullptr) {
        SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
        return FALSE;
    }
    std::lock_guard<std::mutex> guard(detail::ObjectLock());
    WindowState& state = State();
    const std::string key = ClassKey(className);
    auto found = state.classes.find(key);
    if (found == state.classes.end()) {
        SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
        return FALSE;
    }
    // A window still handling its WM_DESTROY counts as well, because its entry is erased only
    // after the procedure returns.
    const bool inUse =
        std::any_of(state.windows.begin(), state.windows.end(),
                    [&key](const auto& entry) { return entry.second.classKey == key; });
    if (inUse) {
        SetLastError(ERROR_CLASS_HAS_WINDOWS);
        return FALSE;
    }
    state.classes.erase(found);
    return TRUE;
}

// Only the class name and the parent affect the result. The parent is checked but not stored, and
// the procedure is not called during creation.
extern "C" HWND CreateWindowExA(DWORD /*exStyle*/, LPCSTR className, LPCSTR /*windowName*/,
                                DWORD /*style*/, int /*x*/, int /*y*/, int /*width*/,
                                int /*height*/, HWND parent, HMENU /*menu*/, HINSTANCE /*instance*/,
                                LPVOID /*parameter*/) {
    detail::ThreadState& thread = detail::CurrentThreadState();
    std::lock_guard<std::mutex> guard(detail::ObjectLock());
    WindowState& state = State();
    // A null name is treated as an unknown class, as ClassKey cannot take it.
    auto found =
        className == nullptr ? state.classes.end() : state.classes.find(ClassKey(className));
    if (found == state.classes.end()) {
        SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
        return nullptr;
    }
    // HWND_MESSAGE is a special value with no table entry, so it must bypass the lookup.
    if (parent != nullptr && parent != HWND_MESSAGE &&
        detail::FindWindowRecord(parent) == nullptr) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    // A window's messages go to its thread's queue, so the thread has one
    // from now on.
    thread.Queue();
    // The first window gets 0x10010, the next 0x10020.
    const std::uintptr_t value = state.nextWindow;
    state.nextWindow += 0x10;
    state.windows.emplace(
        value, WindowEntry{detail::WindowRecord{found->second.procedure, thread.ThreadId(), false},
                           found->first});
    return reinterpret_cast<HWND>(value);
}

// Works in two locked steps with the WM_DESTROY call between them. During that call IsWindow still
// reports the window as live.
extern "C" BOOL DestroyWindow(HWND window) {
    detail::ThreadState& thread = detail::CurrentThreadState();
    WNDPROC procedure = nullptr;
    {
        std::lock_guard<std::mutex> guard(detail::ObjectLock());
        detail::WindowRecord* record = detail::FindWindowRecord(window);
        if (record == nullptr || record->destroying) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
        if (record->threadId != thread.ThreadId()) {
            SetLastError(ERROR_ACCESS_DENIED);
            return FALSE;
        }
        // Makes a nested DestroyWindow from the WM_DESTROY handler fail instead of recursing. The
        // procedure is copied because the record may not be used once the lock is released.
        record->destroying = true;
        procedure = record->procedure;
    }
    // Outside the lock: the procedure may post, create windows or wait.
    procedure(window, WM_DESTROY, 0, 0);
    std::lock_guard<std::mutex> guard(detail::ObjectLock());
    // Looks the window up again by value rather than through the old record pointer. Erasing and
    // dropping under one lock also removes messages queued during WM_DESTROY, with no gap for
    // another post.
    State().windows.erase(WindowValue(window));
    thread.Queue().DropMessagesFor(window);
    return TRUE;
}

extern "C" BOOL IsWindow(HWND window) {
    std::lock_guard<std::mutex> guard(detail::ObjectLock());
    return detail::FindWindowRecord(window) != nullptr ? TRUE : FALSE;
}

// WM_CLOSE calls the window's procedure again, with WM_DESTROY, before this returns, so callers
// must not hold ObjectLock().
extern "C" LRESULT DefWindowProcA(HWND window, UINT message, WPARAM /*wParam*/, LPARAM /*lParam*/) {
    if (message == WM_CLOSE) {
        (void)DestroyWindow(window);
    }
    return 0;
}

// Returns 0 for an unknown window and then leaves *processId untouched.
extern "C" DWORD GetWindowThreadProcessId(HWND window, LPDWORD processId) {
    DWORD threadId = 0;
    {
        std::lock_guard<std::mutex> guard(detail::ObjectLock());
        const detail::WindowRecord* record = detail::FindWindowRecord(window);
        if (record == nullptr) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return 0;
        }
        threadId = record->threadId;
    }
    if (processId != nullptr) {
        *processId = GetCurrentProcessId();
    }
    return threadId;
}
