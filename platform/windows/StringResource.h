// String resources on Windows: a module's table is its STRINGTABLE resource,
// which the build makes from the same detail::StringResource array that the
// Linux build exports (wendaro_string_table, cmake/), and LoadStringA is the
// platform's own.
#pragma once

#include "platform/windows/Win32.h"

// The array stays the one list of the module's messages; the resource
// compiler reads it from the source file, so nothing is exported here.
#define WENDARO_STRING_TABLE(entries) \
    static_assert(sizeof(entries) > 0, "the module's STRINGTABLE resource holds these")
