#include <algorithm>
#include <vector>

#include "platform/Synch.h"
#include "platform/kernel/Handles.h"
#include "platform/kernel/ThreadState.h"

namespace {

// An event of the process. Its state is guarded by ObjectLock().
class EventObject : public detail::KernelObject {
  public:
    EventObject(bool manualReset, bool signalled)
        : manualReset_(manualReset), signalled_(signalled) {}

    std::optional<DWORD> TryTake() override {
        if (!signalled_) {
            return std::nullopt;
        }
        if (!manualReset_) {
            signalled_ = false;
        }
        return WAIT_OBJECT_0;
    }

    bool NotifiesWaiters() const override { return true; }

    void AddWaiter(std::condition_variable* wake) override { waiters_.push_back(wake); }

    void RemoveWaiter(std::condition_variable* wake) override {
        auto found = std::find(waiters_.begin(), waiters_.end(), wake);
        if (found != waiters_.end()) {
            waiters_.erase(found);
        }
    }

    // Every waiter wakes and tests the event again; with an auto-reset event
    // the first to take it resets it and the others sleep on.
    void Set() {
        signalled_ = true;
        for (std::condition_variable* wake : waiters_) {
            wake->notify_all();
        }
    }

    void Reset() { signalled_ = false; }

  private:
    const bool manualReset_;
    bool signalled_;
    std::vector<std::condition_variable*> waiters_;
};

// Applies `change` to the event under ObjectLock(); FALSE with
// ERROR_INVALID_HANDLE when `event` is not an event.
template <class Change>
BOOL ChangeEvent(HANDLE event, Change change) {
    auto object = detail::FindHandleAs<EventObject>(event);
    if (object == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    std::lock_guard<std::mutex> guard(detail::ObjectLock());
    change(*object);
    return TRUE;
}

}  // namespace

extern "C" HANDLE CreateEventA(LPSECURITY_ATTRIBUTES /*attributes*/, BOOL manualReset,
                               BOOL initialState, LPCSTR name) {
    if (name != nullptr) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return nullptr;
    }
    // Success clears the last error, as a new mutex does, so that a caller
    // testing for ERROR_ALREADY_EXISTS never sees an older value.
    SetLastError(ERROR_SUCCESS);
    return detail::InsertHandle(
        std::make_shared<EventObject>(manualReset != FALSE, initialState != FALSE));
}

extern "C" BOOL SetEvent(HANDLE event) {
    return ChangeEvent(event, [](EventObject& object) { object.Set(); });
}

extern "C" BOOL ResetEvent(HANDLE event) {
    return ChangeEvent(event, [](EventObject& object) { object.Reset(); });
}
