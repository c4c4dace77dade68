/*
 * Cuts profile text into lines and picks section names out of them. The lines are views into the
 * caller's text, which must outlive them; a section name is copied out.
 */
#include <string>
#include <string_view>

#include "platform/Profile.h"

namespace {

// The platform's blanks in profile files: space, tab, CR, LF, vertical tab,
// form feed and 0x1A (the old end-of-file byte).
bool IsProfileBlank(char c) {
    switch (c) {
        case ' ':
        case '\t':
        case '\r':
        case '\n':
        case '\v':
        case '\f':
        case '\x1A':
            return true;
        default:
            return false;
    }
}

}  // namespace

detail::CProfileLines::CProfileLines(std::string_view text) : rest_(text) {
    // A UTF-8 byte order mark would otherwise stand before the first '[' and hide that section.
    if (rest_.substr(0, 3) == "\xEF\xBB\xBF") rest_.remove_prefix(3);
}

bool detail::CProfileLines::Next(std::string_view* line) {
    if (rest_.empty()) return false;
    const size_t end = rest_.find_first_of("\r\n");
    if (end == std::string_view::npos) {
        *line = rest_;
        rest_ = {};
        return true;
    }
    *line = rest_.substr(0, end);
    // CR LF counts as one line end, while a lone CR or LF also ends a line: "a\n\nb" gives "a", an
    // empty line and "b".
    const bool crlf = rest_[end] == '\r' && rest_.substr(end + 1, 1) == "\n";
    rest_.remove_prefix(end + (crlf ? 2 : 1));
    return true;
}

bool detail::ProfileSectionName(std::string_view line, std::string* name) {
    size_t open = 0;
    while (open < line.size() && IsProfileBlank(line[open])) ++open;
    if (open == line.size() || line[open] != '[') return false;
    // The last bracket closes the name, so "[a]b] x" gives "a]b" and the rest is ignored.
    const size_t close = line.rfind(']');
    if (close == std::string_view::npos || close < open) return false;
    std::string_view inner = line.substr(open + 1, close - open - 1);
    while (!inner.empty() && IsProfileBlank(inner.front())) inner.remove_prefix(1);
    while (!inner.empty() && IsProfileBlank(inner.back())) inner.remove_suffix(1);
    name->assign(inner.substr(0, inner.find('\0')));
    return true;
}
