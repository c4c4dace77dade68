#include "platform/Profile.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/Home.h"
#include "platform/text/ProfileFile.h"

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

// Every listed section name, each followed by a NUL, in file order.
std::string ListSectionNames(std::string_view content) {
    std::string list;
    detail::CProfileLines lines(content);
    std::string name;
    for (std::string_view line; lines.Next(&line);) {
        if (detail::ProfileSectionName(line, &name) && !name.empty()) {
            list += name;
            list += '\0';
        }
    }
    return list;
}

// The last error of a profile file that could not be read (ProfileFile.h).
DWORD ReadError(detail::FileReadResult result, int error) {
    switch (result) {
        case detail::FileReadResult::kRead:
            return ERROR_SUCCESS;
        case detail::FileReadResult::kNotRegular:
            return ERROR_CANTREAD;
        case detail::FileReadResult::kTooLarge:
            return ERROR_FILE_TOO_LARGE;
        case detail::FileReadResult::kOpenFailed:
        case detail::FileReadResult::kReadFailed:
            break;
    }
    switch (error) {
        case ENOENT:
            return ERROR_FILE_NOT_FOUND;
        case ENOTDIR:
            return ERROR_PATH_NOT_FOUND;
        case EACCES:
        case EPERM:
            return ERROR_ACCESS_DENIED;
        default:
            return ERROR_CANTREAD;
    }
}

}  // namespace

detail::CProfileLines::CProfileLines(std::string_view text) : rest_(text) {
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
    const bool crlf = rest_[end] == '\r' && rest_.substr(end + 1, 1) == "\n";
    rest_.remove_prefix(end + (crlf ? 2 : 1));
    return true;
}

bool detail::ProfileSectionName(std::string_view line, std::string* name) {
    size_t open = 0;
    while (open < line.size() && IsProfileBlank(line[open])) ++open;
    if (open == line.size() || line[open] != '[') return false;
    const size_t close = line.rfind(']');
    if (close == std::string_view::npos || close < open) return false;
    std::string_view inner = line.substr(open + 1, close - open - 1);
    while (!inner.empty() && IsProfileBlank(inner.front())) inner.remove_prefix(1);
    while (!inner.empty() && IsProfileBlank(inner.back())) inner.remove_suffix(1);
    name->assign(inner.substr(0, inner.find('\0')));
    return true;
}

DWORD detail::ReadProfileFile(const char* fileName, FileBytes* content) {
    content->clear();
    const std::string path = ProfileFilePath(fileName);
    if (path.empty()) return ERROR_FILE_NOT_FOUND;
    const FileReadResult result =
        ReadRegularFile(path, kLargestProfileFile, FinalLink::kFollow, content);
    return ReadError(result, errno);
}

std::string detail::ProfileFilePath(const char* fileName) {
    const std::string name = fileName == nullptr ? std::string() : std::string(fileName);
    if (name.empty() || name.find_first_of("/\\") != std::string::npos) return name;
    return HomePath(name);
}

extern "C" DWORD GetPrivateProfileSectionNamesA(LPSTR buffer, DWORD size, LPCSTR fileName) {
    if (buffer == nullptr || size == 0) return 0;
    buffer[0] = '\0';
    detail::FileBytes content;
    if (const DWORD error = detail::ReadProfileFile(fileName, &content); error != ERROR_SUCCESS) {
        SetLastError(error);
        return 0;
    }
    const std::string list = ListSectionNames(detail::AsText(content));
    if (size == 1) return 0;
    // The list with its final NUL needs list.size() + 1 bytes; as on the
    // platform, it is reported cut unless one byte more is free.
    if (list.size() + 2 >= size) {
        const DWORD kept = size - 2;
        std::memcpy(buffer, list.data(), kept);
        buffer[kept] = '\0';
        buffer[kept + 1] = '\0';
        return kept;
    }
    std::memcpy(buffer, list.data(), list.size());
    buffer[list.size()] = '\0';
    return static_cast<DWORD>(list.size());
}
