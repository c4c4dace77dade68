// Per-thread state of the platform and the one lock over the objects that
// waits sleep on: events, message queues, windows and window classes.
//
// A wait sleeps on its thread's condition variable. Each thing it may wait
// for notifies that variable, under ObjectLock(), when it changes: an event
// when it is set, a queue when something is posted to it. So one mechanism
// serves waits on objects, on queued input and on both.
//
// Internal to the kernel and user object stand-in (platform/kernel/).
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>

#include "platform/Types.h"

namespace detail {

class MessageQueue;

// Guards every event, message queue, window and window class of the
// process. Never held while a window procedure runs.
std::mutex& ObjectLock();

// What the platform keeps for a thread: made on the thread's first use,
// destroyed when the thread ends, which also destroys its queue and its
// windows.
class ThreadState {
  public:
    ThreadState();
    ~ThreadState();
    ThreadState(const ThreadState&) = delete;
    ThreadState& operator=(const ThreadState&) = delete;

    DWORD ThreadId() const { return threadId_; }
    // Notified under ObjectLock() by events this thread waits for and by
    // posts to its queue.
    std::condition_variable& Wake() { return wake_; }
    // The thread's queue, made on first use. Requires ObjectLock().
    MessageQueue& Queue();

  private:
    const DWORD threadId_;
    std::condition_variable wake_;
    std::unique_ptr<MessageQueue> queue_;
};

ThreadState& CurrentThreadState();

// The queue of the live thread `threadId`, or null when that thread has
// none. Requires ObjectLock().
MessageQueue* FindQueue(DWORD threadId);

}  // namespace detail
