// CMemParser: the support library's INI parser as the module uses it. A file
// is read once into memory; Root hands out its top level or one section.
//
// The file's rules (components/support/IniParser.h): ';' lines and blank
// lines are skipped ('#' is text), names and values are trimmed, a value in
// matching quotes loses them, entries before the first header are the top
// level, a section named twice is one section with the entries of both
// blocks in file order, and a lookup finds the first entry of a name.
//
// Every call binds the support library on first use and throws
// detail::DelayLoadFailure when it cannot be found. The constructor also
// binds the call the destructor makes, so that destruction never binds.
#pragma once

#include "module/host/IniStrings.h"
#include "module/host/SharedPointer.h"
#include "module/host/SupportExports.h"

// The constructor's flags: section and entry names match ignoring case.
inline constexpr int kIniIgnoreCase = kTandilIniIgnoreCase;

class CMemParser {
  public:
    explicit CMemParser(int flags);
    virtual ~CMemParser();
    CMemParser(const CMemParser&) = delete;
    CMemParser& operator=(const CMemParser&) = delete;

    // Replaces the contents with the file at `path` (a name without a folder
    // is in the home folder, the same file GetPrivateProfileSectionNamesA
    // reads): 1 when it was read, 0 when it is missing or unreadable, or
    // `path` is NULL (no top level, no sections remain).
    // `callback` (may be NULL) hears of every line that was skipped as
    // neither blank, comment, header nor entry.
    int LoadFile(const char* path, TandilIniLineCallback callback);

    // Section `name`, or with NULL the top level; an empty handle when there
    // is none (or no file was read, or memory ran out). The section does not
    // depend on the parser and may outlive it.
    SharedPointer<CIniStrings, support_allocator<CIniStrings>> Root(const char* name) const;

  private:
    TandilParser* parser_;  // owned; NULL only when the library ran out of memory
};
