/*
 * Picks the data folder from the environment and makes owner-only folders and files. HomePath
 * builds on HomeDirectory, and an empty string stands for "no home" throughout, which
 * EnsurePrivateDirectory turns into ENOENT. The functions that touch the disk return false on
 * failure and leave the cause in errno.
 */
#include "platform/Home.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace detail {

std::string HomeDirectory() {
    std::string home;
    if (const char* explicitHome = std::getenv("WENDARO_HOME"); explicitHome && *explicitHome) {
        home = explicitHome;
    } else if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data) {
        home = std::string(data) + "/wendaro";
    } else if (const char* user = std::getenv("HOME"); user && *user) {
        home = std::string(user) + "/.local/share/wendaro";
    } else {
        return {};
    }
    while (home.size() > 1 && home.back() == '/') home.pop_back();
    return home;
}

std::string HomePath(const std::string& relative) {
    const std::string home = HomeDirectory();
    return home.empty() ? home : home + "/" + relative;
}

bool EnsurePrivateDirectory(const std::string& path) {
    if (path.empty()) {
        errno = ENOENT;
        return false;
    }
    // Makes the parents first: "/a/b" gives "/a", then the whole path once find returns npos.
    // Starting at 1 skips the root slash, whose prefix would be empty.
    for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        const std::string prefix = path.substr(0, slash);
        if (::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) return false;
        if (slash == std::string::npos) break;
    }
    // mkdir also reports EEXIST for a plain file, so the last component still has to be checked.
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return false;
    if (!S_ISDIR(info.st_mode)) {
        errno = ENOTDIR;
        return false;
    }
    return true;
}

bool EnsurePrivateFile(const std::string& path) {
    // O_EXCL leaves an existing file's content and mode alone; EEXIST then counts as success.
    const int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (file >= 0) return ::close(file) == 0;
    return errno == EEXIST;
}

bool MakeFilePrivate(const std::string& path) { return ::chmod(path.c_str(), 0600) == 0; }

}  // namespace detail
