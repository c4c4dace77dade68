// VerifyVersionInfoA's test (Version.h) of a given version: the stand-in's
// VerifyVersionInfoA answers with it for its reported version, and so does
// the Windows side of the version seam (platform/windows/VersionTesting.cpp)
// for the version a test sets.
#pragma once

#include "platform/Version.h"

namespace detail {

// A condition mask holds three bits per field, field i being type-mask bit i.
inline constexpr unsigned kConditionBits = 3;
inline constexpr ULONGLONG kConditionField = 0x7;

// VerifyVersionInfoA's answer (Version.h) on a system that reports
// `major`.`minor` with no service pack, the last error set as there.
BOOL VerifyVersionAgainst(DWORD major, DWORD minor, const OSVERSIONINFOEXA* info, DWORD typeMask,
                          DWORDLONG conditionMask);

}  // namespace detail
