// The objects behind kernel handles and the process's table of live handles.
//
// Internal to the kernel-object stand-in (platform/kernel/).
#pragma once

#include <condition_variable>
#include <memory>
#include <optional>

#include "platform/Synch.h"

namespace detail {

// An object that handles name. It lives while a handle or a wait holds it.
class KernelObject {
  public:
    KernelObject() = default;
    virtual ~KernelObject() = default;
    KernelObject(const KernelObject&) = delete;
    KernelObject& operator=(const KernelObject&) = delete;

    // Takes the object if it is signalled now: the wait result
    // (WAIT_OBJECT_0 or WAIT_ABANDONED), or nothing when it is not
    // signalled. Called with ObjectLock() held; never blocks.
    virtual std::optional<DWORD> TryTake() = 0;

    // Whether the object notifies the waiters registered with AddWaiter when
    // it becomes signalled. A wait on objects that do not must test them
    // again from time to time.
    virtual bool NotifiesWaiters() const = 0;

    // Registers or removes a waiting thread's condition variable; called
    // with ObjectLock() held. `wake` must stay valid until removed.
    virtual void AddWaiter(std::condition_variable* wake) { (void)wake; }
    virtual void RemoveWaiter(std::condition_variable* wake) { (void)wake; }
};

// Enters `object` in the table under a value never handed out before in
// this process.
HANDLE InsertHandle(std::shared_ptr<KernelObject> object);

// The object that `handle` names, or null for NULL, closed and unknown
// handles.
std::shared_ptr<KernelObject> FindHandle(HANDLE handle);

// FindHandle, when the object is a T.
template <class T>
std::shared_ptr<T> FindHandleAs(HANDLE handle) {
    return std::dynamic_pointer_cast<T>(FindHandle(handle));
}

}  // namespace detail
