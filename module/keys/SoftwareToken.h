// The software-token source: an optional module outside the system,
// "SoftIdHO.dll", that gives the token text some applications keep in a
// credential's IDOther1 in place of an instruction's third field. It is
// loaded by its bare name (the platform's library search) for one request
// and unloaded again, so nothing of it survives between requests.
//
// The module's three entry points, found by name:
//
//   SoftIdHO_Initialize()             0 when the module is ready
//   SoftIdHO_GetTokens(value, text)   0 on success; *value is a 32-bit number
//                                     the system does not use, *text the
//                                     address of the module's token text
//   SoftIdHO_Uninitialize()           result ignored
//
// The token text is a counted string of the module's string library
// (SoftIdText): the object is a pointer to its characters, which end with a
// zero byte, and the library keeps the character count in the 32-bit
// integer directly in front of the first character. The text stays the
// module's: it is read, never freed.
#pragma once

#include <cstring>

#include "platform/Types.h"

inline constexpr char kSoftwareTokenModule[] = "SoftIdHO.dll";
inline constexpr char kSoftIdInitializeExport[] = "SoftIdHO_Initialize";
inline constexpr char kSoftIdUninitializeExport[] = "SoftIdHO_Uninitialize";
inline constexpr char kSoftIdGetTokensExport[] = "SoftIdHO_GetTokens";

struct SoftIdText {
    char* characters;

    // The character count kept in front of the characters.
    LONG Length() const {
        LONG length = 0;
        std::memcpy(&length, characters - sizeof(LONG), sizeof(length));
        return length;
    }
};

using SoftIdInitializeFunction = LONG (*)();
using SoftIdUninitializeFunction = LONG (*)();
using SoftIdGetTokensFunction = LONG (*)(DWORD* value, SoftIdText** text);

// The token text of the module followed by its zero byte, in a new buffer of
// *length = character count + 1 bytes; the caller owns it and releases it
// with WipeAndFree. NULL with *length 0 when the module does not load, lacks
// an entry point, fails to initialise (it is then not uninitialised) or
// fails the token call, and when it answers with no text or a negative
// count. The module is unloaded before the call returns in every case.
BYTE* LoadSoftwareToken(DWORD* length);
