// The numbered messages of the module's string table that instruction
// results use as descriptions, and the one that opens every event text. The
// table itself is defined in InstructionMessages.cpp, so it is linked into
// whatever binary carries the instructions (the module's shared library, or
// a test executable linking the library directly).
#pragma once

#include <string>

#include "platform/Types.h"

inline constexpr UINT kMessageKeyNotDecrypted = 101;
inline constexpr UINT kMessageUnknownOperation = 103;
inline constexpr UINT kMessageNoTemplate = 104;
inline constexpr UINT kMessageFieldSetMismatch = 105;
inline constexpr UINT kMessageUnhandledAppType = 106;
inline constexpr UINT kMessageFieldNotEnabled = 107;
inline constexpr UINT kMessageRetrieved = 108;
inline constexpr UINT kMessageNothingToDelete = 109;
inline constexpr UINT kMessageNotYetDue = 110;
inline constexpr UINT kMessageNothingToModify = 111;
inline constexpr UINT kMessageAlreadyExists = 112;
inline constexpr UINT kMessageValueNotDecrypted = 113;
inline constexpr UINT kMessageCredentialListFull = 114;
inline constexpr UINT kMessageEventPrefix = 118;

// The text of message `id` from the module's string table (GetModuleInstance),
// or an empty text when the table holds none for it.
std::string LoadMessage(UINT id);
