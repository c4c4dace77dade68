// The object behind a mutex handle.
//
// Internal to the kernel-object stand-in (platform/kernel/).
#pragma once

#include <atomic>
#include <memory>

#include "platform/kernel/Handles.h"
#include "platform/kernel/MutexMemory.h"

namespace detail {

class MutexObject : public KernelObject {
  public:
    // An unnamed mutex of this process.
    MutexObject();
    // A named mutex in its file of the object folder.
    explicit MutexObject(std::unique_ptr<NamedMutexMapping> mapping);
    ~MutexObject() override;

    // Takes the mutex for the calling thread, waiting at most `milliseconds`
    // (INFINITE: no limit): WAIT_OBJECT_0, WAIT_ABANDONED, WAIT_TIMEOUT or
    // WAIT_FAILED.
    DWORD Acquire(DWORD milliseconds);
    // Releases one count; false when the calling thread does not own it.
    bool Release();

    // False for a named mutex whose file is gone from its folder.
    bool IsStillNamed() const;

    std::optional<DWORD> TryTake() override;
    // A mutex is released in whichever process owns it, so nothing here
    // learns of it.
    bool NotifiesWaiters() const override { return false; }

  private:
    DWORD Taken(int lockResult);

    std::unique_ptr<NamedMutexMapping> mapping_;
    MutexMemory* memory_;
    // Locks held by threads of this process (counting recursion), to know
    // whether the memory may go when the object does. The counts of a
    // thread that ended holding the mutex are never given back, so after an
    // abandonment here the memory is kept: wasteful, never unsafe.
    std::atomic<long> localLocks_{0};
};

}  // namespace detail
