/*
 * Keeps one thread's posted messages in arrival order, with a pending quit held apart as a flag
 * and a code. Post and PostQuit add input, set both marks and wake the waiting thread; Take
 * searches with the window and range filter and clears marks as it looks; HasNewInput only reads
 * those marks.
 */
#include "platform/kernel/MessageQueue.h"

#include <algorithm>
#include <chrono>

namespace {

const HWND kThreadMessagesOnly = reinterpret_cast<HWND>(static_cast<LONG_PTR>(-1));

// Milliseconds since an arbitrary start, as MSG::time holds them.
DWORD MessageTime() {
    using namespace std::chrono;
    // The cast keeps the low 32 bits, so the value wraps after about 49.7 days.
    return static_cast<DWORD>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

bool InRange(UINT message, UINT filterMin, UINT filterMax) {
    // 0 and 0 means no range, so everything passes. Otherwise both ends are included, and a range
    // such as 5 to 3 admits nothing.
    return (filterMin == 0 && filterMax == 0) || (message >= filterMin && message <= filterMax);
}

bool MatchesWindow(HWND target, HWND window) {
    if (window == nullptr) {
        return true;
    }
    if (window == kThreadMessagesOnly) {
        return target == nullptr;
    }
    return target == window;
}

}  // namespace

namespace detail {

void MessageQueue::Post(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    posted_.push_back(MSG{window, message, wParam, lParam, MessageTime(), POINT{0, 0}});
    newPost_ = true;
    newAllPost_ = true;
    wake_->notify_all();
}

void MessageQueue::PostQuit(int exitCode) {
    quitPending_ = true;
    quitCode_ = exitCode;
    newPost_ = true;
    newAllPost_ = true;
    wake_->notify_all();
}

bool MessageQueue::Take(MSG* msg, HWND window, UINT filterMin, UINT filterMax, bool remove) {
    newPost_ = false;
    if (window == nullptr && filterMin == 0 && filterMax == 0) {
        newAllPost_ = false;
    }
    auto found = std::find_if(posted_.begin(), posted_.end(), [&](const MSG& queued) {
        return MatchesWindow(queued.hwnd, window) && InRange(queued.message, filterMin, filterMax);
    });
    if (found != posted_.end()) {
        *msg = *found;
        if (remove) {
            posted_.erase(found);
        }
        return true;
    }
    // Reached only when no posted message matched, so a quit never overtakes matching posts, even
    // those added after PostQuit. The message is built here, so its time is that of the take.
    if (quitPending_ && InRange(WM_QUIT, filterMin, filterMax)) {
        *msg = MSG{nullptr, WM_QUIT, static_cast<WPARAM>(quitCode_), 0, MessageTime(), POINT{0, 0}};
        if (remove) {
            quitPending_ = false;
        }
        return true;
    }
    return false;
}

bool MessageQueue::HasNewInput(DWORD wakeMask) const {
    return ((wakeMask & QS_POSTMESSAGE) != 0 && newPost_) ||
           ((wakeMask & QS_ALLPOSTMESSAGE) != 0 && newAllPost_);
}

void MessageQueue::DropMessagesFor(HWND window) {
    std::erase_if(posted_, [window](const MSG& queued) { return queued.hwnd == window; });
}

}  // namespace detail
