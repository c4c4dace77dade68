/*
 * Takes a process-wide named mutex on request and gives it back on destruction. The handle is
 * created once and kept, so a later Acquire after a busy or failed wait reuses it.
 */
#include "admin/PassLock.h"

namespace admin {

CPassLock::~CPassLock() {
    if (owned_) (void)ReleaseMutex(mutex_.Get());
}

PassLockResult CPassLock::Acquire(DWORD milliseconds) {
    // Windows counts repeated waits by one owner, and the destructor releases only once.
    if (owned_) return PassLockResult::kOwned;
    if (!mutex_) mutex_.Reset(CreateMutexA(nullptr, FALSE, kPassMutexName));
    if (!mutex_) {
        failure_ = detail::LastNamedObjectError();
        return PassLockResult::kFailed;
    }
    switch (WaitForSingleObject(mutex_.Get(), milliseconds)) {
        case WAIT_OBJECT_0:
        case WAIT_ABANDONED:
            owned_ = true;
            return PassLockResult::kOwned;
        case WAIT_TIMEOUT:
            return PassLockResult::kBusy;
        default:
            failure_ = "the wait for it failed";
            return PassLockResult::kFailed;
    }
}

}  // namespace admin
