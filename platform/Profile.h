// Profile (INI) files, read as the platform reads them.
#pragma once

#include <string>
#include <string_view>

#include "platform/Types.h"

#ifndef _WIN32  // Windows: the real headers' declarations (Types.h).
// Fills `buffer` with the file's section names, each followed by a NUL, and
// the list by one more NUL; returns the characters copied without the final
// NUL. When the names (with their NULs) need size - 2 bytes or more, the list
// is cut, ended with two NULs, and the result is size - 2. A missing file
// gives 0 and an empty list (GetLastError ERROR_FILE_NOT_FOUND); so does one
// that cannot be read (ERROR_PATH_NOT_FOUND, ERROR_ACCESS_DENIED or
// ERROR_CANTREAD), a name that leads to anything but a regular file, such as
// a folder, FIFO or device (ERROR_CANTREAD, nothing read), and a file larger
// than 64 MiB (ERROR_FILE_TOO_LARGE, nothing read). Sections with
// an empty name are not listed; duplicates are listed as often as they occur.
// The file's lines are those detail::CProfileLines gives (a line ends at LF,
// at a lone CR or at CR LF), and a line is a header as
// detail::ProfileSectionName says.
//
// `fileName` is found as detail::ProfileFilePath says. A NULL name, which the
// platform takes for its own Win.ini, gives 0, an empty list and
// ERROR_FILE_NOT_FOUND: the stand-in keeps no such file. So does "".
extern "C" DWORD GetPrivateProfileSectionNamesA(LPSTR buffer, DWORD size, LPCSTR fileName);
#endif  // _WIN32

namespace detail {

// The file a profile file name leads to. A name without a folder (no '/' and
// no '\\' in it) is looked for in the home folder (Home.h), as the platform
// looks for one in its own folder (on Windows: in the Windows folder, where
// the platform's own reader looks); any other name, absolute or relative, is
// opened as given (a relative one from the current folder; a '\\' is no
// separator there). "" stays "", which names no file. Every reader of
// profile files (this one and the support library's INI parser) opens the
// file this gives, so that all of them read the same file.
std::string ProfileFilePath(const char* fileName);

// A profile file's text as lines, split as the platform splits it: a UTF-8
// byte-order mark at the start is no part of the first line, and a line ends
// at LF, at a lone CR, or at CR LF (one line end), so a file written with
// any of the three reads the same. The last line need not end; an empty text
// has no line. The platform's profile reader and the support library's INI
// parser both read a file's lines with this.
class CProfileLines {
  public:
    explicit CProfileLines(std::string_view text);

    // The next line, without its end, in *line; false when none is left.
    // The line points into the text given to the constructor.
    bool Next(std::string_view* line);

  private:
    std::string_view rest_;
};

// Whether `line` (one of CProfileLines, so without CR or LF) is a section
// header, and its name. Blanks (space, tab, vertical tab, form feed and 0x1A,
// the old end-of-file byte; CR and LF too where a caller's line holds them)
// may come before the '['; the name runs from that '[' to the last ']' of
// the line (anything after that ']' is ignored), loses the blanks around it,
// and ends at the first NUL inside it ("[a<NUL>b]" is "a", "[b]<NUL>[c]"
// is "b]"); a line with no ']' after the '[' is no header. The name may be
// empty ("[]", "[ ]"). The platform's profile reader and the support
// library's INI parser both use this rule, so that they always agree on a
// file's sections.
bool ProfileSectionName(std::string_view line, std::string* name);

}  // namespace detail
