// Reading and writing one hive file in the registry editor's export format.
//
// Accepted input:
//   - first line "Windows Registry Editor Version 5.00" or "REGEDIT4";
//     a file that is empty or holds only blanks is an empty hive;
//   - UTF-16LE with the byte-order mark FF FE (as the editor exports),
//     UTF-8 with or without a byte-order mark (as a text editor saves it);
//     a file without a mark that is not valid UTF-8 is read as code page
//     1252 (a REGEDIT4 file from an old editor). LF or CRLF line ends;
//   - `[ROOT\path]` key lines (every key above it is created; at most
//     kMaxKeyDepth names below the root), `[-ROOT\path]` deletes the key
//     with its subkeys; `@=` (default value) and `"Name"=`
//     value lines; `"Name"=-` deletes a value. Values after a deletion line
//     belong to no key and are skipped, as the editor skips them;
//   - data `"text"` with the escapes \\ and \" (any other backslash is an
//     error, so that a hand-written "C:\dir" is reported, not misread),
//     `dword:` with 1-8 hex digits, `hex:`, `hex(N):` (N in hex) with bytes
//     of 1-2 hex digits, a trailing `\` continuing the list on the next line;
//   - lines starting with `;` or `#` are comments.
// Text is applied in file order, so later lines override earlier ones.
// In a version-5 file the bytes of hex(1), hex(2) and hex(7) are UTF-16LE;
// in a REGEDIT4 file they are code page 1252 and are converted.
//
// Output is version 5 in UTF-8 with LF line ends, one blank line before each
// key, every key written (empty ones included, the root only when it has
// values), in tree order:
//   - REG_SZ whose text ends with one terminator, has no other NUL, no line
//     break and well-formed UTF-16: `"text"`; any other REG_SZ (no
//     terminator, embedded NULs, empty 0-byte data) as `hex(1):` with its
//     exact UTF-16LE bytes, which the editor imports unchanged;
//   - REG_DWORD of 4 bytes: `dword:` with 8 lower-case digits;
//   - REG_BINARY: `hex:`; every other type `hex(N):` (REG_EXPAND_SZ as
//     hex(2), REG_MULTI_SZ as hex(7), with their UTF-16LE bytes);
//   - hex lists wrapped after a comma with `\` as the editor wraps them (at
//     most 79 characters before the `\`), continuation lines indented by two
//     blanks.
#pragma once

#include <string>
#include <string_view>

#include "platform/registry/RegistryTree.h"

namespace detail {

// Parses `bytes` into *root, whose keys must all lie under `rootName`
// ("HKEY_LOCAL_MACHINE"). On failure returns false and sets *error to
// "<line>: <reason>"; *root is then unspecified.
bool ParseRegistryFile(std::string_view bytes, std::string_view rootName, RegistryKey* root,
                       std::string* error);

// The file text of the tree under `rootName`.
std::string FormatRegistryFile(const RegistryKey& root, std::string_view rootName);

}  // namespace detail
