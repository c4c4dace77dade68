// String resources: the numbered message texts that a module carries.
//
// A module (a library or the executable) declares its string table in one of
// its source files:
//
//     constexpr detail::StringResource kStrings[] = {
//         {101, "Instruction retrieved"},
//         {103, "Credential added"},
//     };
//     WENDARO_STRING_TABLE(kStrings);
//
// which exports the table under one fixed name that LoadStringA looks up in
// the module through the loader (so the executable must be linked to export
// its symbols). As on the original platform, ids are grouped in blocks of 16
// (id / 16): a missing id whose block holds other strings and one whose block
// holds none are told apart by the error code.
#pragma once

#include <cstddef>

#include "platform/Types.h"

namespace detail {

struct StringResource {
    UINT id;
    LPCSTR text;
};

struct StringTable {
    const StringResource* entries;
    std::size_t count;
};

// The exported symbol that holds a module's StringTable.
inline constexpr char kStringTableSymbol[] = "ModuleStringTable";

}  // namespace detail

#ifdef _WIN32
#include "platform/windows/StringResource.h"
#else
// Exports `entries` (an array of detail::StringResource) as the module's string
// table. Use once per module, at namespace scope. The symbol is protected:
// exported, but the module's own uses of it never bind to another module's
// table of the same name (the executable's would otherwise take precedence).
#define WENDARO_STRING_TABLE(entries)                         \
    extern "C" __attribute__((visibility("protected")))       \
    const ::detail::StringTable ModuleStringTable = {entries, \
                                                     sizeof(entries) / sizeof((entries)[0])}

// Copies string `id` of `module` (NULL: the executable) into `buffer`: at most
// size - 1 characters, always NUL-terminated; returns the characters copied
// without the NUL. No such string: 0 and buffer[0] = NUL, with the last error
// ERROR_SUCCESS when other strings of the id's block exist, and
// ERROR_RESOURCE_NAME_NOT_FOUND when the block (or the whole table) is absent.
// An empty string also gives 0. A handle that is not a loaded module: 0,
// buffer[0] = NUL, ERROR_INVALID_HANDLE. NULL buffer or size < 1: 0,
// ERROR_INVALID_PARAMETER, nothing written.
extern "C" int LoadStringA(HINSTANCE module, UINT id, LPSTR buffer, int size);
#endif  // _WIN32
