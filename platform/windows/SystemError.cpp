#include "platform/windows/SystemError.h"

#include <cerrno>

#include "platform/Synch.h"

namespace detail {

int ErrnoFromWin32(DWORD error) {
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_INVALID_DRIVE:
        case ERROR_BAD_NETPATH:
            return ENOENT;
        case ERROR_PATH_NOT_FOUND:
        case ERROR_DIRECTORY:
            return ENOTDIR;
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
            return EACCES;
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS:
            return EEXIST;
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_OUTOFMEMORY:
            return ENOMEM;
        case ERROR_INVALID_NAME:
        case ERROR_INVALID_PARAMETER:
        case ERROR_FILENAME_EXCED_RANGE:
            return EINVAL;
        default:
            return EIO;
    }
}

bool FailWithLastError() {
    errno = ErrnoFromWin32(GetLastError());
    return false;
}

std::string SystemMessage(DWORD error) {
    if (error == ERROR_SUCCESS) return {};
    char text[512] = "";
    DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                  nullptr, error, 0, text, sizeof(text), nullptr);
    // The system's texts end in a line break.
    while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r' ||
                          text[length - 1] == ' ' || text[length - 1] == '.')) {
        --length;
    }
    std::string message = "error " + std::to_string(error);
    if (length > 0) message += ": " + std::string(text, length);
    return message;
}

}  // namespace detail

// The system keeps no account of a named object's failure beyond the last
// error: its text, read right after the failed call. (A success with
// ERROR_ALREADY_EXISTS reads as that error's text.)
std::string detail::LastNamedObjectError() { return SystemMessage(GetLastError()); }
