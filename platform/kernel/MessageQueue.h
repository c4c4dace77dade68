// A thread's message queue: posted messages, the quit flag and the "new
// input" marks that decide whether a message wait wakes (platform/Window.h
// describes the rules).
//
// Internal to the user object stand-in (platform/kernel/). Every member
// requires ObjectLock().
#pragma once

#include <condition_variable>
#include <deque>

#include "platform/Window.h"

namespace detail {

class MessageQueue {
  public:
    // `wake` is the owning thread's condition variable; it must outlive the
    // queue.
    explicit MessageQueue(std::condition_variable* wake) : wake_(wake) {}
    MessageQueue(const MessageQueue&) = delete;
    MessageQueue& operator=(const MessageQueue&) = delete;

    // Appends a posted message and marks input as new.
    void Post(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    // Sets the quit flag with `exitCode` and marks input as new.
    void PostQuit(int exitCode);

    // The oldest posted message matching the filter (PeekMessageA's), else
    // WM_QUIT if the flag is set and the range admits it. Every call marks
    // the queue's input as seen, found or not. Returns false when nothing
    // matched.
    bool Take(MSG* msg, HWND window, UINT filterMin, UINT filterMax, bool remove);

    // Whether input of a kind in `wakeMask` arrived since it was last seen.
    bool HasNewInput(DWORD wakeMask) const;

    // Drops the messages posted to `window`.
    void DropMessagesFor(HWND window);

  private:
    std::condition_variable* const wake_;
    std::deque<MSG> posted_;
    bool quitPending_ = false;
    int quitCode_ = 0;
    // Cleared by every look at the queue.
    bool newPost_ = false;
    // Cleared only by unfiltered looks.
    bool newAllPost_ = false;
};

}  // namespace detail
