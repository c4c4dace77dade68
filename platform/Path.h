// Path composition.
//
// PathAppendA joins a folder and a name the way the original platform does
// for the cases this system relies on, with '/' as this platform's separator:
//
// - Both '/' and '\' count as separators.
// - Leading separators of `more` are dropped when `path` is not empty, so
//   "/opt/x" + "/lib.dll" is "/opt/x/lib.dll". An empty `path` takes `more`
//   as it is (an absolute name stays absolute).
// - An empty `more` (after that) leaves `path` unchanged; an empty `path`
//   gives `more`, without a separator (a bare name stays bare).
// - Otherwise one separator is inserted unless `path` already ends with one.
//   The separator inserted is the kind the folder already uses (its last
//   separator): "C:\dir" + "x" is "C:\dir\x", "/opt/x" + "x" is "/opt/x/x";
//   a folder without any separator gets '/'.
// - Nothing is removed or canonicalised: ".." and "." stay as written, a
//   doubled separator at the end of `path` stays doubled.
#pragma once

#include "platform/Types.h"

#ifndef _WIN32  // Windows: the real headers' declarations (Types.h).
// `path` is a buffer of MAX_PATH characters holding a NUL-terminated folder;
// it receives the joined path. A result of MAX_PATH characters or more (which
// would not fit with its NUL): FALSE, and `path` is left empty. NULL `path` or
// `more`: FALSE, nothing changed.
extern "C" BOOL PathAppendA(LPSTR path, LPCSTR more);
#endif  // _WIN32
