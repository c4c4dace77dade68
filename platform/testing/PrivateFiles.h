// For tests of what must be private to the user (the home's folders, the
// event log, key and credential files): whether a file or folder is. On
// Linux by its mode, exactly 0600 for a file and 0700 for a folder; on
// Windows by its access list, which must allow access to nobody but the
// user (and the system account, which Wine always lists).
#pragma once

#include <string>

#ifdef _WIN32
#include "platform/windows/testing/PrivateFiles.h"
#else
#include <filesystem>

namespace detail {

inline bool IsPrivateFile(const std::string& path) {
    namespace fs = std::filesystem;
    return (fs::status(path).permissions() & fs::perms::all) ==
           (fs::perms::owner_read | fs::perms::owner_write);
}

inline bool IsPrivateFolder(const std::string& path) {
    namespace fs = std::filesystem;
    return fs::is_directory(path) &&
           (fs::status(path).permissions() & fs::perms::all) == fs::perms::owner_all;
}

}  // namespace detail
#endif
