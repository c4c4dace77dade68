// The owner of a file descriptor, for the platform's own code (only
// platform/ uses POSIX). -1 is the empty descriptor.
#pragma once

#include <unistd.h>

#include "platform/UniqueHandle.h"

namespace detail {
// ::close may be a macro or overloaded in some C libraries; this fixes its
// address.
inline int CloseDescriptor(int fd) { return ::close(fd); }
using CFileDescriptor = CUniqueHandle<int, CloseDescriptor, CEmptyIs<int, -1>>;
}  // namespace detail
