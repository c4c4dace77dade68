// For test seams of the real platform: a call that the running executable
// imports from a DLL is sent to a replacement, by rewriting the executable's
// own import slot for it. Only the executable's calls are affected (the
// module code that a test links statically included), never the calls of
// DLLs.
#pragma once

#include "platform/Types.h"

namespace detail {

// Points the executable's import slot of `function` at `replacement` and
// returns what the slot held before (the DLL's function); NULL, with
// nothing changed, when the executable does not import it.
FARPROC ReplaceExecutableImport(const char* function, FARPROC replacement);

}  // namespace detail
