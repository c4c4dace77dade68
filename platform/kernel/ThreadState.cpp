#include "platform/kernel/ThreadState.h"

#include <unordered_map>

#include "platform/Synch.h"
#include "platform/kernel/MessageQueue.h"
#include "platform/kernel/WindowTable.h"

namespace {

// Never destroyed: threads may end, and take their queues and windows with
// them, after static destruction has begun.
struct QueueRegistry {
    std::mutex lock;
    // Keyed by thread id. The queues are owned by their threads' states.
    std::unordered_map<DWORD, detail::MessageQueue*> queues;
};

QueueRegistry& Registry() {
    static QueueRegistry* const registry = new QueueRegistry;
    return *registry;
}

}  // namespace

namespace detail {

std::mutex& ObjectLock() { return Registry().lock; }

ThreadState::ThreadState() : threadId_(GetCurrentThreadId()) {}

ThreadState::~ThreadState() {
    std::lock_guard<std::mutex> guard(ObjectLock());
    ForgetThreadWindows(threadId_);
    if (queue_ != nullptr) {
        Registry().queues.erase(threadId_);
    }
}

MessageQueue& ThreadState::Queue() {
    if (queue_ == nullptr) {
        queue_ = std::make_unique<MessageQueue>(&wake_);
        Registry().queues[threadId_] = queue_.get();
    }
    return *queue_;
}

ThreadState& CurrentThreadState() {
    thread_local ThreadState state;
    return state;
}

MessageQueue* FindQueue(DWORD threadId) {
    auto found = Registry().queues.find(threadId);
    return found == Registry().queues.end() ? nullptr : found->second;
}

}  // namespace detail
