// The event manager's lock count: every live object and every class-object
// lock keeps the server in use; DllCanUnloadNow asks it.
#pragma once

namespace eventlog {

void LockServer();
void UnlockServer();
bool IsServerInUse();

}  // namespace eventlog
