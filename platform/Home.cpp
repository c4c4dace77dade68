/*
 * Picks the root folder from the first environment variable that is set and not empty, joins paths
 * onto it, and separately creates missing folders with owner-only access.
 */
#include "platform/Home.h"

#include <sys/stat.h>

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
        home = ".wendaro";
    }
    while (home.size() > 1 && home.back() == '/') home.pop_back();
    return home;
}

std::string HomePath(const std::string& relative) { return HomeDirectory() + "/" + relative; }

bool EnsurePrivateDirectory(const std::string& path) {
    if (path.empty()) {
        errno = ENOENT;
        return false;
    }
    // Searching from 1 skips an absolute path's leading slash: "/a/b" makes "/a", then, when find
    // gives npos, the whole "/a/b".
    for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        const std::string prefix = path.substr(0, slash);
        if (::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) return false;
        if (slash == std::string::npos) break;
    }
    // mkdir gives EEXIST for a plain file too, so this check is what proves the path ends in a
    // folder.
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return false;
    if (!S_ISDIR(info.st_mode)) {
        errno = ENOTDIR;
        return false;
    }
    return true;
}

}  // namespace detail
