// Win32 errors as the platform's helpers report them on Windows: errno for
// the helpers whose contracts speak of errno (Home.h, system/RegularFile.h),
// so that their callers read one code on both platforms, and the system's
// own text of an error for diagnostics (Loader.h).
#pragma once

#include <string>

#include "platform/Types.h"

namespace detail {

// The errno value closest to `error`: ENOENT for a missing file,
// ENOTDIR for a missing folder on the way (so that ERROR_PATH_NOT_FOUND
// survives a trip through errno), EACCES, EEXIST, ENOMEM, EINVAL; EIO for
// the rest.
int ErrnoFromWin32(DWORD error);

// Sets errno from the calling thread's last error and returns false, for
// the helpers that fail that way.
bool FailWithLastError();

// "error N: <the system's text>", or "" for ERROR_SUCCESS.
std::string SystemMessage(DWORD error);

}  // namespace detail
