/*
 * Two independent atomic counters, one for objects and one for locks, go up and down in pairs; the
 * server counts as in use until both are back at zero.
 */
#include "components/store/ServerLock.h"

#include <atomic>

namespace store {

namespace {

std::atomic<long> liveObjects{0};
std::atomic<long> locks{0};
thread_local std::string lastCreationError;

}  // namespace

void ServerObjectCreated() { ++liveObjects; }
void ServerObjectDestroyed() { --liveObjects; }
void ServerLock(bool lock) { lock ? ++locks : --locks; }
bool ServerInUse() { return liveObjects.load() != 0 || locks.load() != 0; }

void SetLastCreationError(const std::string& message) { lastCreationError = message; }
const std::string& LastCreationError() { return lastCreationError; }

}  // namespace store
