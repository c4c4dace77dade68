// CPassLock: the named mutex that admits one provisioning pass at a time,
// taken by the administrator's side while it appends to "ProvManager", so
// that a pass (which appends its key item) and any number of administrators
// never take the same item number.
#pragma once

#include <string>

#include "module/host/PassProtocol.h"
#include "platform/UniqueHandle.h"

namespace admin {

enum class PassLockResult {
    kOwned,   // taken (also when its last owner ended holding it)
    kBusy,    // still held by someone else when the wait ran out
    kFailed,  // the mutex could not be made or waited for
};

class CPassLock {
  public:
    CPassLock() = default;
    // Releases the mutex when it is owned.
    ~CPassLock();
    CPassLock(const CPassLock&) = delete;
    CPassLock& operator=(const CPassLock&) = delete;

    // Opens the mutex and waits up to `milliseconds` for it. A wait that
    // reports abandonment (a pass or an administrator died holding it) makes
    // this thread the owner all the same: what the dead owner left unsaved
    // the store dropped, and "ProvManager" holds only saved items.
    PassLockResult Acquire(DWORD milliseconds);

    // After kFailed: why, in one line.
    const std::string& Failure() const { return failure_; }

  private:
    CHandle mutex_;
    bool owned_ = false;
    std::string failure_;
};

}  // namespace admin
