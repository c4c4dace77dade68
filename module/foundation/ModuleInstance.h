// The module's own instance handle, for the calls that read the module's
// resources (LoadStringA of the result messages).
//
// The module's DllMain sets it on process attach. Until then it is NULL,
// which LoadStringA reads as the executable: a test executable that links the
// module's libraries directly carries their string table itself (and is built
// with its symbols exported so that the table can be found).
#pragma once

#include "platform/Types.h"

HINSTANCE GetModuleInstance();
// Called once, from DllMain on process attach, before any pass runs.
void SetModuleInstance(HINSTANCE instance);
