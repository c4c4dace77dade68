// System information: the operating-system version test and the name of the
// logged-on user.
//
// The version reported is the original platform's numbering, 6.2 with no
// service pack unless a test sets another (platform/testing/VersionTesting.h);
// the user is the account of the effective user id.
#pragma once

#include "platform/Types.h"

#ifndef _WIN32  // Windows: the real headers' declarations (Types.h).
using DWORDLONG = ULONGLONG;

// Type-mask bits of VerifyVersionInfoA and VerSetConditionMask.
inline constexpr DWORD VER_MINORVERSION = 0x1;
inline constexpr DWORD VER_MAJORVERSION = 0x2;
inline constexpr DWORD VER_SERVICEPACKMINOR = 0x10;
inline constexpr DWORD VER_SERVICEPACKMAJOR = 0x20;

// Conditions.
inline constexpr BYTE VER_EQUAL = 1;
inline constexpr BYTE VER_GREATER = 2;
inline constexpr BYTE VER_GREATER_EQUAL = 3;
inline constexpr BYTE VER_LESS = 4;
inline constexpr BYTE VER_LESS_EQUAL = 5;

// The longest user name, without its terminating zero.
inline constexpr DWORD UNLEN = 256;

struct OSVERSIONINFOEXA {
    DWORD dwOSVersionInfoSize;
    DWORD dwMajorVersion;
    DWORD dwMinorVersion;
    DWORD dwBuildNumber;
    DWORD dwPlatformId;
    CHAR szCSDVersion[128];
    WORD wServicePackMajor;
    WORD wServicePackMinor;
    WORD wSuiteMask;
    BYTE wProductType;
    BYTE wReserved;
};
using LPOSVERSIONINFOEXA = OSVERSIONINFOEXA*;

// Returns `conditionMask` with `condition` set for each field in `typeMask`:
// three bits per field, field i being type-mask bit i (so major >= with
// minor == is 0x19).
extern "C" ULONGLONG VerSetConditionMask(ULONGLONG conditionMask, DWORD typeMask, BYTE condition);

// Tests the reported version against `info` for the fields in `typeMask`
// (major, minor, service-pack major and minor), each with its condition from
// `conditionMask`. Major, minor, service-pack major and minor form one
// hierarchy, tested from the top: a level whose values are equal passes on to
// the next tested level, the first unequal level decides, and a strict
// condition (greater, less) at an equal level replaces the conditions below
// it. So major >= 5 with minor == 1 holds on 5.1 and on any 6.x, not on 5.0
// or 5.2. The test failing: FALSE, ERROR_OLD_WIN_VERSION. An empty or
// unsupported type mask, a missing or unknown condition, or a NULL info:
// FALSE, ERROR_INVALID_PARAMETER.
extern "C" BOOL VerifyVersionInfoA(LPOSVERSIONINFOEXA info, DWORD typeMask,
                                   DWORDLONG conditionMask);

// Copies the user's name with its terminating zero into `buffer` and sets
// *size to the characters written including the zero. A buffer of fewer than
// that many bytes (or NULL): FALSE, ERROR_INSUFFICIENT_BUFFER, *size = the
// bytes needed. No name to be had: FALSE, ERROR_ACCESS_DENIED.
extern "C" BOOL GetUserNameA(LPSTR buffer, LPDWORD size);
#endif  // _WIN32
