// Text comparison in the ANSI code page (1252).
//
// Only equality is meaningful to callers: both return 0 for equal texts and
// -1 or 1 otherwise. lstrcmpA compares bytes exactly. lstrcmpiA folds case
// over ASCII and the Latin-1 letter pairs of code page 1252 (C0-DE but D7 to
// E0-FE, and 8A/8C/8E/9F to 9A/9C/9E/FF) and applies no other normalisation:
// unlike the original platform it does not equate expansions such as the
// sharp s with "ss" or ignore the soft hyphen, which would make different
// passwords compare equal. NULL sorts before every text; two NULLs are equal.
// The order, for callers that sort: bytes compared after case folding (so
// "a" < "B"), and of two texts that differ only in case the lower-case one
// first ("abc" < "ABC" for lstrcmpA).
#pragma once

#include "platform/Types.h"

#ifndef _WIN32  // Windows: the real headers' declarations (Types.h).
extern "C" int lstrcmpA(LPCSTR a, LPCSTR b);
extern "C" int lstrcmpiA(LPCSTR a, LPCSTR b);
extern "C" int lstrlenA(LPCSTR text);
#endif  // _WIN32

namespace detail {

// The lower-case partner of a code page 1252 byte under lstrcmpiA's folding;
// every other byte maps to itself.
unsigned char LowerCase1252(unsigned char byte);

}  // namespace detail
