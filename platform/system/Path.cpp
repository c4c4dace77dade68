/*
 * Joins a name onto the path in the caller's buffer, which must have room for MAX_PATH characters;
 * the result is built in a string first, so its length is known before the buffer is written.
 */
#include "platform/Path.h"

#include <cstring>
#include <string>

namespace {

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

}  // namespace

extern "C" BOOL PathAppendA(LPSTR path, LPCSTR more) {
    if (path == nullptr || more == nullptr) return FALSE;
    std::string joined(path);
    if (!joined.empty()) {
        while (IsSeparator(*more)) ++more;
    }
    if (*more != '\0') {
        if (!joined.empty() && !IsSeparator(joined.back())) {
            const size_t last = joined.find_last_of("/\\");
            // Repeats the folder's last separator: "C:\dir" gets a backslash, "C:" has none and
            // gets '/'.
            joined += last == std::string::npos ? '/' : joined[last];
        }
        joined += more;
    }
    if (joined.size() >= MAX_PATH) {
        path[0] = '\0';
        return FALSE;
    }
    std::memcpy(path, joined.c_str(), joined.size() + 1);
    return TRUE;
}
