/*
 * Keeps the count in one atomic number, so threads need no mutex around it.
 */
#include "components/eventlog/ServerLock.h"

#include <atomic>

namespace eventlog {

namespace {
std::atomic<long> lockCount{0};
}  // namespace

void LockServer() { ++lockCount; }
void UnlockServer() { --lockCount; }
bool IsServerInUse() { return lockCount.load() != 0; }

}  // namespace eventlog
