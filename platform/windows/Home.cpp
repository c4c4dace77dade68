/*
 * Finds the program's home folder and makes folders and files that are private to the user. The
 * home comes from the environment on each call, with nothing cached, and an empty string means
 * that there is none. Folders and files get their access list from a CPrivateAccess object while
 * they are created, so they do not exist with another list first. Failures of system calls go
 * through FailWithLastError, so no other call may come in between that changes the last error.
 */
#include "platform/Home.h"

#include <aclapi.h>

#include <cerrno>

#include "platform/Types.h"
#include "platform/windows/PrivateAccess.h"
#include "platform/windows/SystemError.h"

namespace detail {

namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// The variable's value from the process environment, "" when unset.
std::string Environment(const char* name) {
    std::string value(64, '\0');
    for (;;) {
        // The call returns the length without the terminator when the value fits. The loop tries
        // again after growing, because the variable may have changed in the meantime.
        const DWORD length =
            GetEnvironmentVariableA(name, value.data(), static_cast<DWORD>(value.size()));
        // An empty value also returns 0, so it looks the same as an unset one.
        if (length == 0) return {};
        if (length < value.size()) {
            value.resize(length);
            return value;
        }
        // Too small: `length` is the size needed, with the terminator.
        value.resize(length);
    }
}

// Where the folders of `path` start: after "C:\", "\\server\share\" or a
// leading separator, none of which can be made.
std::size_t FirstFolder(const std::string& path) {
    // For \\server\share\a the separators after server and share are at 8 and 14, so the result is
    // 15. Without a separator after the share the whole path is the root.
    if (path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1])) {
        std::size_t at = path.find_first_of("\\/", 2);                        // after the server
        if (at != std::string::npos) at = path.find_first_of("\\/", at + 1);  // after the share
        return at == std::string::npos ? path.size() : at + 1;
    }
    // C:\a gives 3, and C:a, which is relative to the drive's current folder, gives 2.
    if (path.size() >= 2 && path[1] == ':') return path.size() > 2 && IsSeparator(path[2]) ? 3 : 2;
    // For an empty path, path[0] is the string's own terminator, so the result is 0.
    return IsSeparator(path[0]) ? 1 : 0;
}

bool IsFolder(const std::string& path) {
    const DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

}  // namespace

std::string HomeDirectory() {
    std::string home = Environment("WENDARO_HOME");
    if (home.empty()) {
        const std::string local = Environment("LOCALAPPDATA");
        if (local.empty()) return {};
        home = local + "\\Wendaro";
    }
    // A trailing separator goes, but not the one of a drive's root ("C:\").
    while (home.size() > FirstFolder(home) && IsSeparator(home.back())) home.pop_back();
    return home;
}

std::string HomePath(const std::string& relative) {
    const std::string home = HomeDirectory();
    // Without this check a missing home would turn the name into a path at the root of the current
    // drive.
    if (home.empty()) return home;
    return IsSeparator(home.back()) ? home + relative : home + "\\" + relative;
}

bool EnsurePrivateDirectory(const std::string& path) {
    if (path.empty()) {
        errno = ENOENT;
        return false;
    }
    CPrivateAccess access(CPrivateAccess::Kind::kFolder);
    if (!access.Valid()) return FailWithLastError();
    // Visits each folder from the top down: C:\a\b gives C:\a, then the whole path. The break at
    // npos must come before the next step, as npos + 1 wraps to 0 and would start over.
    for (std::size_t end = path.find_first_of("\\/", FirstFolder(path));;
         end = path.find_first_of("\\/", end + 1)) {
        const std::string prefix = path.substr(0, end);
        // Doubled or trailing separators give a prefix that ends in one; its folder has already
        // been handled. Existing folders keep their access list. ERROR_ALREADY_EXISTS is accepted
        // because another process may have made the folder since the check.
        if (!prefix.empty() && !IsSeparator(prefix.back()) && !IsFolder(prefix) &&
            !CreateDirectoryA(prefix.c_str(), access.Attributes()) &&
            GetLastError() != ERROR_ALREADY_EXISTS) {
            return FailWithLastError();
        }
        if (end == std::string::npos) break;
    }
    // That error also arises when a file has the name, which is caught here as ENOTDIR.
    if (!IsFolder(path)) {
        errno = GetFileAttributesA(path.c_str()) == INVALID_FILE_ATTRIBUTES ? ENOENT : ENOTDIR;
        return false;
    }
    return true;
}

bool EnsurePrivateFile(const std::string& path) {
    CPrivateAccess access(CPrivateAccess::Kind::kFile);
    if (!access.Valid()) return FailWithLastError();
    // Shared, so that writers of a file made at this moment are not refused.
    const HANDLE file = CreateFileA(
        path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        access.Attributes(), CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) return CloseHandle(file) != FALSE || FailWithLastError();
    // CREATE_NEW makes the file or fails in one step, so an existing file is neither emptied nor
    // given a new list.
    return GetLastError() == ERROR_FILE_EXISTS || FailWithLastError();
}

bool MakeFilePrivate(const std::string& path) {
    CPrivateAccess access(CPrivateAccess::Kind::kFile);
    if (!access.Valid()) return FailWithLastError();
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    // Will point into the descriptor held by access, so access must outlive the call that sets the
    // list, and the list is not freed here.
    PACL list = nullptr;
    if (!GetSecurityDescriptorDacl(access.Attributes()->lpSecurityDescriptor, &present, &list,
                                   &defaulted)) {
        return FailWithLastError();
    }
    // Protected: the folder's list is no longer inherited.
    const DWORD error =
        SetNamedSecurityInfoA(const_cast<char*>(path.c_str()), SE_FILE_OBJECT,
                              DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                              nullptr, nullptr, list, nullptr);
    if (error == ERROR_SUCCESS) return true;
    // SetNamedSecurityInfoA returns its error instead of storing it, so it is stored here for
    // FailWithLastError.
    SetLastError(error);
    return FailWithLastError();
}

}  // namespace detail
