// The server's counts of live objects and locks, which DllCanUnloadNow
// reads, and the reason of the last failed creation.
#pragma once

#include <string>

namespace store {

// Every object the server hands out (class factories, stores) counts from
// construction to destruction.
void ServerObjectCreated();
void ServerObjectDestroyed();
// IClassFactory::LockServer.
void ServerLock(bool lock);
// True while any object or lock lives.
bool ServerInUse();

// The reason the last CreateInstance in this process failed ("" after one
// that succeeded). The text stays valid until the next CreateInstance.
void SetLastCreationError(const std::string& message);
const char* LastCreationError();

}  // namespace store
