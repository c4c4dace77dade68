// The product's install directory, as the registry names it, and the path of
// a file in it. The support-library loader is its only user.
#pragma once

#include <string>

#include "platform/Types.h"

// The text of "Path" under HKEY_LOCAL_MACHINE\SOFTWARE\Tessarine, read with
// KEY_READ and used as stored (an expandable text is not expanded). Empty when
// the key or the value is missing, unreadable, of another type than REG_SZ or
// REG_EXPAND_SZ, empty, or not ended by its terminating zero. Read afresh on
// every call.
std::string GetInstallPath();

// `directory` joined with `name` by PathAppendA: one separator inserted when
// needed, none after an empty directory (so the bare name comes back). A
// result that would not fit in MAX_PATH characters is empty.
std::string AppendPath(const std::string& directory, LPCSTR name);
