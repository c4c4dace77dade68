// A fresh home folder for one test: made under the system's temporary
// folder, named by WENDARO_HOME while the object lives, then removed with
// everything in it.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace detail {

class TemporaryHome {
  public:
    TemporaryHome() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "wendaro-home-XXXXXX").string();
        // Without a folder of its own a test would fall back to the user's
        // real home: stop instead.
        if (::mkdtemp(pattern.data()) == nullptr) {
            std::perror("cannot create a temporary home folder");
            std::abort();
        }
        path_ = pattern;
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
