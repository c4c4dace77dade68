// Dynamic loading: libraries are loaded, counted and unloaded under the
// platform's names, and each library's entry point DllMain is told when it is
// attached to and detached from the process.
//
// Names. A name that ends in ".dll" (any case) names the shared-library file
// of that stem: "tandil6.dll" is the file "libtandil6.so", "dir/x.DLL" is
// "dir/libx.so". Any other name is the file name as given. Only '/' separates
// folders.
//
// Search. A name with a '/' is a path (relative ones start at the current
// folder) and is not searched for. A bare name is looked for, in this order,
// in the folder of the executable, then in the folder of the platform library
// itself (where the project's components are built and installed), and last
// by the system's own library search (LD_LIBRARY_PATH, the system's cache and
// library folders).
//
// Counting. Each process keeps one load count per library. The first load
// runs DllMain(handle, DLL_PROCESS_ATTACH, NULL); later loads return the same
// handle and only count. FreeLibrary counts down; at zero DllMain runs with
// DLL_PROCESS_DETACH and the library is unmapped, which destroys its static
// objects. DllMain is optional: it is the library's own extern "C" function of
// that name (one that only a dependency defines does not count). Libraries
// still loaded when the process exits get no detach call; the system's exit
// processing destroys their static objects.
//
// Threads. Every call may come from any thread. Loading, unloading and the
// DllMain calls run under one process-wide lock, which the thread holding it
// may take again (a DllMain or a static object may load and free libraries).
#pragma once

#include <string>

#include "platform/Types.h"

#ifndef _WIN32  // Windows: the real headers' declarations (Types.h).
inline constexpr DWORD DLL_PROCESS_DETACH = 0;
inline constexpr DWORD DLL_PROCESS_ATTACH = 1;
inline constexpr DWORD DLL_THREAD_ATTACH = 2;
inline constexpr DWORD DLL_THREAD_DETACH = 3;

// The entry point a library may export as extern "C" DllMain. `reserved` is
// NULL for loads and unloads through LoadLibraryA and FreeLibrary. The result
// matters only for DLL_PROCESS_ATTACH.
using PDLL_MAIN = BOOL(WINAPI*)(HINSTANCE instance, DWORD reason, LPVOID reserved);

// Loads the library (see the header comment for names and the search) and
// returns its handle. Not found, NULL or "": NULL, ERROR_MOD_NOT_FOUND (also
// for a file that the system refuses to load). DllMain answering FALSE to
// DLL_PROCESS_ATTACH: DllMain then gets DLL_PROCESS_DETACH, the library is
// unloaded, and the result is NULL with ERROR_DLL_INIT_FAILED.
extern "C" HMODULE LoadLibraryA(LPCSTR fileName);

// Counts the library down; at zero detaches and unloads it (see above).
// A handle that is not a loaded library: FALSE, ERROR_INVALID_HANDLE. The
// executable's handle is never unloaded: TRUE.
extern "C" BOOL FreeLibrary(HMODULE module);

// The address of the library's own exported symbol `procName`, compared
// case-sensitively. A symbol that only a dependency of the library defines is
// not the library's. Missing: NULL, ERROR_PROC_NOT_FOUND; a handle that is not
// a loaded library or NULL name: NULL, ERROR_INVALID_HANDLE. For the
// executable's handle only symbols the executable exports are found (it must
// be linked to export them).
extern "C" FARPROC GetProcAddress(HMODULE module, LPCSTR procName);

// NULL: the executable's handle. Otherwise the handle of a library that
// LoadLibraryA loaded and that the same name (mapped and searched as for
// LoadLibraryA) names now; the load count does not change. Not loaded: NULL,
// ERROR_MOD_NOT_FOUND.
extern "C" HMODULE GetModuleHandleA(LPCSTR moduleName);

// Copies the full path of the library's file (NULL: the executable's) into
// `fileName`, truncated to size - 1 characters and always NUL-terminated.
// Returns the characters copied without the NUL; when the path was cut, size
// and ERROR_INSUFFICIENT_BUFFER. A handle that is not a loaded library: 0,
// ERROR_MOD_NOT_FOUND.
extern "C" DWORD GetModuleFileNameA(HMODULE module, LPSTR fileName, DWORD size);
#endif  // _WIN32

namespace detail {

// The file that a library name stands for, for tests that handle the files
// themselves: "tandil6.dll" is "libtandil6.so" (see Names above); on
// Windows the name itself.
std::string LibraryFileName(const std::string& name);

// The system's reason why the last failed load of this thread failed (the
// file tried and what was wrong with it), for diagnostics; empty when the
// last load succeeded. On Windows: the system's text for the thread's last
// error, which a failed LoadLibraryA has just set, so it is asked for right
// after the failed load.
std::string LastLoadError();

}  // namespace detail
