#include "platform/Profile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/FileDescriptor.h"

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// The name of a section header line, or false when the line is no header:
// leading blanks are allowed before '[', the last ']' on the line closes
// the name, and blanks around the name are dropped.
bool SectionName(const std::string& line, std::string* name) {
    size_t open = 0;
    while (open < line.size() && IsBlank(line[open])) ++open;
    if (open == line.size() || line[open] != '[') return false;
    const size_t close = line.rfind(']');
    if (close == std::string::npos || close < open) return false;
    size_t first = open + 1;
    size_t last = close;
    while (first < last && IsBlank(line[first])) ++first;
    while (last > first && IsBlank(line[last - 1])) --last;
    *name = line.substr(first, last - first);
    return true;
}

// Every listed section name, each followed by a NUL, in file order.
std::string ListSectionNames(const std::string& content) {
    std::string list;
    size_t start = 0;
    // A byte-order mark is no part of the first line.
    if (content.compare(0, 3, "\xEF\xBB\xBF") == 0) start = 3;
    while (start < content.size()) {
        size_t end = content.find_first_of("\r\n", start);
        if (end == std::string::npos) end = content.size();
        std::string name;
        if (SectionName(content.substr(start, end - start), &name) && !name.empty()) {
            list += name;
            list += '\0';
        }
        start = end + 1;
    }
    return list;
}

DWORD ErrorFromErrno(int error) {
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

// The whole file, or false with errno set. Read with the system's calls, which
// report a folder or a failing read as an error code (a C++ file stream
// throws on them instead).
bool ReadWholeFile(const char* fileName, std::string* content) {
    detail::CFileDescriptor fd(::open(fileName, O_RDONLY | O_CLOEXEC));
    if (!fd) return false;
    char chunk[65536];
    for (;;) {
        const ssize_t got = ::read(fd.Get(), chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            // Closing may change errno; the read's error is the one to report.
            const int error = errno;
            fd.Reset();
            errno = error;
            return false;
        }
        if (got == 0) break;
        content->append(chunk, static_cast<size_t>(got));
    }
    return true;
}

}  // namespace

extern "C" DWORD GetPrivateProfileSectionNamesA(LPSTR buffer, DWORD size, LPCSTR fileName) {
    if (buffer == nullptr || size == 0) return 0;
    buffer[0] = '\0';
    if (fileName == nullptr) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return 0;
    }
    std::string content;
    if (!ReadWholeFile(fileName, &content)) {
        SetLastError(ErrorFromErrno(errno));
        return 0;
    }
    const std::string list = ListSectionNames(content);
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
