// A fresh home folder for one test: made under the system's temporary
// folder, named by WENDARO_HOME while the object lives, then removed with
// everything in it (on Windows the system's registry settings too, see
// platform/windows/testing/TemporaryHome.h). TemporaryCurrentFolder does the same for the current
// folder, for tests of relative file names.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#ifdef _WIN32
// MakeTemporaryFolder and TemporaryHome (which deletes the system's
// registry settings there).
#include "platform/windows/testing/TemporaryHome.h"
#else
namespace detail {

// A new folder under the system's temporary folder; stops the test when
// none can be made.
inline std::string MakeTemporaryFolder(const char* prefix) {
    std::string pattern =
        (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        std::perror("cannot create a temporary folder");
        std::abort();
    }
    return pattern;
}

class TemporaryHome {
  public:
    // Without a folder of its own a test would fall back to the user's real
    // home: MakeTemporaryFolder stops instead.
    TemporaryHome() : path_(MakeTemporaryFolder("wendaro-home")) {
        ::setenv("WENDARO_HOME", path_.c_str(), 1);
    }
    ~TemporaryHome() {
        ::unsetenv("WENDARO_HOME");
        std::error_code ignored;
        if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
    }
    TemporaryHome(const TemporaryHome&) = delete;
    TemporaryHome& operator=(const TemporaryHome&) = delete;

    const std::string& Path() const { return path_; }

  private:
    std::string path_;
};

}  // namespace detail
#endif  // _WIN32

namespace detail {

// Makes a fresh folder the current one while the object lives, then returns
// to the previous current folder and removes the new one.
class TemporaryCurrentFolder {
  public:
    TemporaryCurrentFolder()
        : previous_(std::filesystem::current_path()), path_(MakeTemporaryFolder("wendaro-cwd")) {
        std::filesystem::current_path(path_);
    }
    ~TemporaryCurrentFolder() {
        std::error_code ignored;
        std::filesystem::current_path(previous_, ignored);
        std::filesystem::remove_all(path_, ignored);
    }
    TemporaryCurrentFolder(const TemporaryCurrentFolder&) = delete;
    TemporaryCurrentFolder& operator=(const TemporaryCurrentFolder&) = delete;

    const std::string& Path() const { return path_; }

  private:
    std::filesystem::path previous_;
    std::string path_;
};

}  // namespace detail
