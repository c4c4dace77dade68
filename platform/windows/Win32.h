// The platform's public names on Windows: the real Windows headers of the
// toolchain. Each public header of platform/ includes this in place of its
// own declarations when it is built for Windows, so that every name means
// what the platform itself says it means; the project's kit (COM objects and
// modules, owners, the boundary, the wiping allocator, the delay-load helper)
// and the detail:: helpers stay as they are.
//
// Only what the system calls is asked for: kernel and user objects, the
// registry and CryptoAPI (windows.h with wincrypt.h), COM (objbase.h), the
// path calls (shlwapi.h) and the longest user name (lmcons.h). NOMINMAX keeps
// std::min and std::max usable; WIN32_LEAN_AND_MEAN keeps out what is not
// used (sockets, the shell, OLE automation).
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif

// windows.h comes first: the others build on it.
// clang-format off
#include <windows.h>
#include <lmcons.h>
#include <objbase.h>
#include <shlwapi.h>
#include <wincrypt.h>
// clang-format on
