// The support library's INI parser: a file read once into memory as a top
// level and named sections of name=value entries.
//
// The rules, line by line (the lines are those detail::CProfileLines gives,
// as for GetPrivateProfileSectionNamesA: a line ends at LF, at a lone CR or
// at CR LF; a UTF-8 byte-order mark at the start of the file is skipped):
// - Blanks and tabs around a line, a section name, an entry name and a value
//   are trimmed.
// - A blank line, and a line whose first character is ';', is skipped. '#'
//   starts no comment (the platform's profile reader treats it as text too),
//   and ';' after other text is part of it.
// - A section header is a line as detail::ProfileSectionName (Profile.h)
//   says, the rule GetPrivateProfileSectionNamesA uses: blanks (there: also
//   vertical tab, form feed and 0x1A) before the '[', the name from that
//   '[' to the last ']' of the line with the blanks around it dropped and cut
//   at a NUL, anything after that ']' ignored. A header with an empty name
//   ("[]") continues the top level.
// - Any other line with '=' is an entry: the name before the first '=', the
//   value after it. A value wholly enclosed in a pair of double or single
//   quotes loses them (`"  a  "` is "  a  ").
// - Every other line, and an entry with an empty name, is skipped and told
//   to the line callback.
// Entries before the first header make the top level. A section whose name
// appears again (matched as the flags say) is one section: the later block's
// entries are appended to it, and it keeps its first spelling. Within a
// section every entry is kept, in file order; a lookup finds the first entry
// of a name.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "module/host/SupportExports.h"

// The library's section handle: a single block from TandilAlloc, holding the
// header, then 2 * count offsets (name, value of each entry) into the text
// that follows them.
struct TandilSection {
    int flags;
    std::size_t count;
};

namespace tandil {

struct IniEntry {
    std::string name;
    std::string value;
};

struct IniSection {
    std::string name;
    std::vector<IniEntry> entries;
};

class IniParser {
  public:
    explicit IniParser(int flags) : flags_(flags) {}

    // Replaces the contents with the file `path` leads to: a name without a
    // folder is in the home folder, as for GetPrivateProfileSectionNamesA
    // (detail::ProfileFilePath), and it is read as that reads it
    // (detail::ReadProfileFile). False when the file cannot be read (or
    // `path` is NULL), also when it is no regular file or larger than
    // detail::kLargestProfileFile: no top level and no sections remain.
    bool LoadFile(const char* path, TandilIniLineCallback callback);

    // Parses `text` as a whole file (the same rules as LoadFile).
    void LoadText(std::string_view text, TandilIniLineCallback callback);

    // Section `name` (NULL: the top level), or NULL when there is none.
    // Valid until the next load.
    const IniSection* Find(const char* name) const;

    int flags() const { return flags_; }

  private:
    // The form of a section name under which it is indexed: the name up to
    // its first NUL, folded with the code page 1252 case table when the flags
    // ignore case. Two names match exactly when their keys are equal.
    std::string IndexKey(const char* name) const;
    IniSection* FindOrAddSection(const std::string& name);

    int flags_;
    bool loaded_ = false;
    IniSection top_;
    std::vector<IniSection> sections_;  // in the order of their first header
    // Each section's position in sections_, by IndexKey of its name, so that
    // a file of many sections loads in linear time.
    std::unordered_map<std::string, std::size_t> index_;
};

// Copies `section` into a new TandilSection block; NULL when out of memory.
TandilSection* NewSectionBlock(const IniSection& section, int flags);

// Entry `index` of a block, false when out of range.
bool SectionBlockEntry(const TandilSection* block, std::size_t index, const char** name,
                       const char** value);

// The first entry called `name` of a block (matched as its flags say).
const char* SectionBlockFind(const TandilSection* block, const char* name);

}  // namespace tandil
