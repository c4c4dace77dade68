#include <algorithm>
#include <chrono>
#include <optional>
#include <vector>

#include "platform/Window.h"
#include "platform/kernel/Handles.h"
#include "platform/kernel/MessageQueue.h"
#include "platform/kernel/Mutex.h"
#include "platform/kernel/ThreadState.h"

namespace {

using Clock = std::chrono::steady_clock;
using Objects = std::vector<std::shared_ptr<detail::KernelObject>>;

// How often a wait tests objects that do not notify it (mutexes, which
// threads of other processes release).
constexpr auto kUnnotifiedPollInterval = std::chrono::milliseconds(2);

// Keeps a thread registered as a waiter of each object while it waits.
// Constructed and destroyed with ObjectLock() held.
class WaiterRegistration {
  public:
    WaiterRegistration(const Objects& objects, std::condition_variable* wake)
        : objects_(objects), wake_(wake) {
        for (const auto& object : objects_) {
            object->AddWaiter(wake_);
        }
    }
    ~WaiterRegistration() {
        for (const auto& object : objects_) {
            object->RemoveWaiter(wake_);
        }
    }
    WaiterRegistration(const WaiterRegistration&) = delete;
    WaiterRegistration& operator=(const WaiterRegistration&) = delete;

  private:
    const Objects& objects_;
    std::condition_variable* const wake_;
};

// Waits until one of `objects` is taken (WAIT_OBJECT_0 + i or
// WAIT_ABANDONED_0 + i, the lowest index first), new input of a kind in
// `*wakeMask` is in the calling thread's queue (WAIT_OBJECT_0 + count; only
// when a mask is given), or time is up (WAIT_TIMEOUT).
DWORD WaitForAny(const Objects& objects, DWORD milliseconds, std::optional<DWORD> wakeMask) {
    detail::ThreadState& thread = detail::CurrentThreadState();
    const bool mustPoll = std::any_of(objects.begin(), objects.end(), [](const auto& object) {
        return !object->NotifiesWaiters();
    });
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(milliseconds);

    std::unique_lock<std::mutex> lock(detail::ObjectLock());
    detail::MessageQueue* queue = wakeMask.has_value() ? &thread.Queue() : nullptr;
    WaiterRegistration registration(objects, &thread.Wake());
    for (;;) {
        for (size_t i = 0; i < objects.size(); ++i) {
            if (std::optional<DWORD> taken = objects[i]->TryTake()) {
                return *taken + static_cast<DWORD>(i);
            }
        }
        if (queue != nullptr && queue->HasNewInput(*wakeMask)) {
            return WAIT_OBJECT_0 + static_cast<DWORD>(objects.size());
        }
        if (milliseconds != INFINITE && Clock::now() >= deadline) {
            return WAIT_TIMEOUT;
        }
        if (mustPoll) {
            const Clock::time_point next = Clock::now() + kUnnotifiedPollInterval;
            thread.Wake().wait_until(lock,
                                     milliseconds == INFINITE ? next : std::min(next, deadline));
        } else if (milliseconds == INFINITE) {
            thread.Wake().wait(lock);
        } else {
            thread.Wake().wait_until(lock, deadline);
        }
    }
}

}  // namespace

extern "C" DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
    std::shared_ptr<detail::KernelObject> object = detail::FindHandle(handle);
    if (object == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return WAIT_FAILED;
    }
    // A mutex alone is waited for by the system's own lock, which hears of
    // a release in any process at once.
    if (auto mutex = std::dynamic_pointer_cast<detail::MutexObject>(object)) {
        return mutex->Acquire(milliseconds);
    }
    return WaitForAny(Objects{object}, milliseconds, std::nullopt);
}

extern "C" DWORD MsgWaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll,
                                           DWORD milliseconds, DWORD wakeMask) {
    if (waitAll != FALSE || count >= MAXIMUM_WAIT_OBJECTS || (count != 0 && handles == nullptr)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    Objects objects;
    for (DWORD i = 0; i < count; ++i) {
        std::shared_ptr<detail::KernelObject> object = detail::FindHandle(handles[i]);
        if (object == nullptr) {
            SetLastError(ERROR_INVALID_HANDLE);
            return WAIT_FAILED;
        }
        objects.push_back(std::move(object));
    }
    return WaitForAny(objects, milliseconds, wakeMask);
}
