// Profile (INI) files, read as the platform reads them.
#pragma once

#include "platform/Types.h"

// Fills `buffer` with the file's section names, each followed by a NUL, and
// the list by one more NUL; returns the characters copied without the final
// NUL. When the names (with their NULs) need size - 2 bytes or more, the list
// is cut, ended with two NULs, and the result is size - 2. A missing file
// gives 0 and an empty list (GetLastError ERROR_FILE_NOT_FOUND); so does one
// that cannot be read, a folder for instance (ERROR_PATH_NOT_FOUND,
// ERROR_ACCESS_DENIED or ERROR_CANTREAD). Sections with
// an empty name are not listed; duplicates are listed as often as they occur.
extern "C" DWORD GetPrivateProfileSectionNamesA(LPSTR buffer, DWORD size, LPCSTR fileName);
