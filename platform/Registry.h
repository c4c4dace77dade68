// The registry: two hives, machine (HKEY_LOCAL_MACHINE) and user
// (HKEY_CURRENT_USER), each kept as a text file in the registry editor's
// export format under the home folder ("machine.reg", "user.reg").
//
// Reading accepts "REGEDIT4" and "Windows Registry Editor Version 5.00" files,
// UTF-16LE with a byte-order mark or UTF-8 (with or without one). Writing
// produces version 5 in UTF-8, so that any text editor reads and edits a hive.
// A hive is rewritten atomically (a new file, then a rename). A hive file
// that cannot be parsed makes every call on that hive fail with
// ERROR_BADDB, and it is never overwritten; detail::LastHiveError() names
// the file and line.
//
// Key and value names are case-insensitive. Functions return ERROR_SUCCESS
// or a Win32 error code, as the platform's do.
//
// How values are kept (RegistryFile.h has the full file grammar):
// - Text is held in Unicode, as on the platform: the A functions take and
//   return code page 1252 bytes, converted at the call. A character the code
//   page lacks (read from a hand-edited or exported file) reads as '?', but
//   the hive keeps it, so a later write does not lose it.
// - REG_SZ with one terminator and no other NUL or line break is written as
//   "text"; any other REG_SZ (stored without terminator, with embedded NULs,
//   0 bytes) as hex(1): with its exact UTF-16LE bytes, so it reads back byte
//   for byte. REG_EXPAND_SZ and REG_MULTI_SZ are written as hex(2): and
//   hex(7): in UTF-16LE, as the editor exports them.
// - Keys and values keep file order; new ones come last. Names keep the
//   spelling they were first written with.
// - Names containing CR or LF cannot be written in the file and are refused
//   (ERROR_INVALID_PARAMETER); empty path components ("A\\B", a trailing
//   backslash) are skipped.
//
// Sharing: every process with the same home folder sees one registry.
// Writers take an exclusive lock on "<hive>.lock", re-read the file if it
// changed, apply their change and replace the file (write "<hive>.tmp" mode
// 0600, fsync, rename), so concurrent writers of different values keep both.
// Opening a key and querying a value check the file's identity and re-read
// it when another process committed a write. A handle names its key by path:
// once another process deletes the key, calls on it give ERROR_KEY_DELETED.
//
// Handles are thread-safe; all calls serialise on one process-wide lock.
#pragma once

#include <string>

#include "platform/Types.h"

#ifndef _WIN32  // Windows: the real headers' declarations (Types.h).
inline HKEY const HKEY_CURRENT_USER = reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(0x80000001));
inline HKEY const HKEY_LOCAL_MACHINE = reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(0x80000002));

using REGSAM = DWORD;
using LSTATUS = LONG;

inline constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
inline constexpr REGSAM KEY_SET_VALUE = 0x0002;
inline constexpr REGSAM KEY_CREATE_SUB_KEY = 0x0004;
inline constexpr REGSAM KEY_ENUMERATE_SUB_KEYS = 0x0008;
inline constexpr REGSAM KEY_NOTIFY = 0x0010;
inline constexpr REGSAM KEY_CREATE_LINK = 0x0020;
inline constexpr REGSAM KEY_READ = 0x20019;
inline constexpr REGSAM KEY_WRITE = 0x20006;
inline constexpr REGSAM KEY_ALL_ACCESS = 0xF003F;

inline constexpr DWORD REG_NONE = 0;
inline constexpr DWORD REG_SZ = 1;
inline constexpr DWORD REG_EXPAND_SZ = 2;
inline constexpr DWORD REG_BINARY = 3;
inline constexpr DWORD REG_DWORD = 4;
inline constexpr DWORD REG_MULTI_SZ = 7;
inline constexpr DWORD REG_QWORD = 11;

// An operation on a handle whose key was deleted since it was opened.
inline constexpr DWORD ERROR_KEY_DELETED = 1018;

inline constexpr DWORD REG_OPTION_NON_VOLATILE = 0;
inline constexpr DWORD REG_CREATED_NEW_KEY = 1;
inline constexpr DWORD REG_OPENED_EXISTING_KEY = 2;

// Opens an existing key (subKey NULL or "" opens `key` itself anew).
// ERROR_FILE_NOT_FOUND when it does not exist. Access rights are recorded;
// a handle opened without KEY_SET_VALUE refuses writes with
// ERROR_ACCESS_DENIED.
extern "C" LSTATUS RegOpenKeyExA(HKEY key, LPCSTR subKey, DWORD options, REGSAM access,
                                 HKEY* result);

// Opens the key, creating it and every missing key above it; creating needs
// KEY_CREATE_SUB_KEY on `key` (ERROR_ACCESS_DENIED otherwise). subKey must
// not be NULL. A key more than 512 levels below its root:
// ERROR_INVALID_PARAMETER. `disposition` (may be NULL) tells which happened.
extern "C" LSTATUS RegCreateKeyExA(HKEY key, LPCSTR subKey, DWORD reserved, LPSTR keyClass,
                                   DWORD options, REGSAM access, void* security, HKEY* result,
                                   DWORD* disposition);

// name NULL or "" is the key's default value. With data NULL and size given,
// *size receives the stored byte count. A buffer smaller than the value:
// ERROR_MORE_DATA and *size the needed count. data given without size:
// ERROR_INVALID_PARAMETER. A string stored without its terminator gets a NUL
// after the data when the buffer has room for it; the NUL is not counted.
extern "C" LSTATUS RegQueryValueExA(HKEY key, LPCSTR name, DWORD* reserved, DWORD* type, BYTE* data,
                                    DWORD* size);

// Stores `size` bytes exactly as given, with the given type, and rewrites the
// hive file (no terminator is added). Needs KEY_SET_VALUE on the handle;
// data NULL with a size other than 0: ERROR_INVALID_PARAMETER.
extern "C" LSTATUS RegSetValueExA(HKEY key, LPCSTR name, DWORD reserved, DWORD type,
                                  const BYTE* data, DWORD size);

// ERROR_FILE_NOT_FOUND when there is no such value; needs KEY_SET_VALUE.
extern "C" LSTATUS RegDeleteValueA(HKEY key, LPCSTR name);

// ERROR_INVALID_HANDLE for a handle that is not open. The predefined root
// keys close as a no-op.
extern "C" LSTATUS RegCloseKey(HKEY key);
#endif  // _WIN32

namespace detail {

// The file and line of the last hive that failed to parse in this process,
// with the reason, e.g. "/home/u/.local/share/wendaro/user.reg:12: expected
// '=' after value name". Empty when none failed.
std::string LastHiveError();

// Forgets the hives read so far, so that the next call reads the files
// afresh (for tests that change the home folder or edit a hive file).
void ReloadRegistryForTesting();

// An open key's owner is CRegistryKey (platform/UniqueHandle.h).

// The text of REG_SZ value `name` of the open `key`, up to its first NUL.
// False (and *text untouched) when the value is missing, is of another type,
// or the text is empty.
bool ReadRegistryText(HKEY key, const char* name, std::string* text);

}  // namespace detail
