/*
 * Carries messages from the calls that post them to the window procedures that handle them,
 * through one queue per thread. Posting finds the target queue by window or thread id;
 * PeekMessageA and GetMessageA take from the calling thread's own queue, and DispatchMessageA
 * passes a message on to its window's procedure. Queues and window records are used under
 * ObjectLock(), which is released before the procedure runs.
 */
#include "platform/Window.h"
#include "platform/kernel/MessageQueue.h"
#include "platform/kernel/ThreadState.h"
#include "platform/kernel/WindowTable.h"

namespace {

const HWND kThreadMessagesOnly = reinterpret_cast<HWND>(static_cast<LONG_PTR>(-1));

// Whether `window` is a filter PeekMessageA and GetMessageA accept: NULL,
// thread messages only, or a live window. Requires ObjectLock().
bool IsWindowFilter(HWND window) {
    return window == nullptr || window == kThreadMessagesOnly ||
           detail::FindWindowRecord(window) != nullptr;
}

}  // namespace

extern "C" BOOL PostMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    detail::ThreadState& thread = detail::CurrentThreadState();
    std::lock_guard<std::mutex> guard(detail::ObjectLock());
    if (window == nullptr) {
        thread.Queue().Post(nullptr, message, wParam, lParam);
        return TRUE;
    }
    // The record names the thread that gets the message, whichever thread posts it. A missing
    // record and a missing queue end in the same error.
    const detail::WindowRecord* record = detail::FindWindowRecord(window);
    detail::MessageQueue* queue = record == nullptr ? nullptr : detail::FindQueue(record->threadId);
    if (queue == nullptr) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    queue->Post(window, message, wParam, lParam);
    return TRUE;
}

extern "C" BOOL PostThreadMessageA(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam) {
    std::lock_guard<std::mutex> guard(detail::ObjectLock());
    detail::MessageQueue* queue = detail::FindQueue(threadId);
    if (queue == nullptr) {
        SetLastError(ERROR_INVALID_THREAD_ID);
        return FALSE;
    }
    queue->Post(nullptr, message, wParam, lParam);
    return TRUE;
}

extern "C" void PostQuitMessage(int exitCode) {
    detail::ThreadState& thread = detail::CurrentThreadState();
    std::lock_guard<std::mutex> guard(detail::ObjectLock());
    thread.Queue().PostQuit(exitCode);
}

extern "C" BOOL PeekMessageA(LPMSG msg, HWND window, UINT filterMin, UINT filterMax,
                             UINT removeFlags) {
    if (msg == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    detail::ThreadState& thread = detail::CurrentThreadState();
    std::lock_guard<std::mutex> guard(detail::ObjectLock());
    if (!IsWindowFilter(window)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    // Without PM_REMOVE the message is copied out but stays queued, so the next peek finds it
    // again.
    const bool remove = (removeFlags & PM_REMOVE) != 0;
    return thread.Queue().Take(msg, window, filterMin, filterMax, remove) ? TRUE : FALSE;
}

extern "C" BOOL GetMessageA(LPMSG msg, HWND window, UINT filterMin, UINT filterMax) {
    if (msg == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        // -1 and not FALSE, because FALSE is how this call reports WM_QUIT. A caller that only
        // tests for non-zero takes -1 for a message.
        return -1;
    }
    detail::ThreadState& thread = detail::CurrentThreadState();
    std::unique_lock<std::mutex> lock(detail::ObjectLock());
    for (;;) {
        // Checked again after each wake-up: the wait gives up the lock, and the window may be gone
        // by the time it returns.
        if (!IsWindowFilter(window)) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return -1;
        }
        if (thread.Queue().Take(msg, window, filterMin, filterMax, true)) {
            return msg->message == WM_QUIT ? FALSE : TRUE;
        }
        // Releases the lock while asleep so that other threads can post. A wake-up proves nothing
        // by itself; the loop runs Take again, which covers spurious wakes and posts that the
        // filter does not admit.
        thread.Wake().wait(lock);
    }
}

extern "C" BOOL TranslateMessage(const MSG* /*msg*/) { return FALSE; }

extern "C" LRESULT DispatchMessageA(const MSG* msg) {
    if (msg == nullptr || msg->hwnd == nullptr) {
        return 0;
    }
    WNDPROC procedure = nullptr;
    {
        std::lock_guard<std::mutex> guard(detail::ObjectLock());
        const detail::WindowRecord* record = detail::FindWindowRecord(msg->hwnd);
        if (record == nullptr) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return 0;
        }
        procedure = record->procedure;
    }
    // Outside the lock: the procedure may post, pump or wait.
    return procedure(msg->hwnd, msg->message, msg->wParam, msg->lParam);
}
