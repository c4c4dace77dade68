// Folders of one test, made under the system's temporary folder and removed
// with everything in them when the object goes: a scratch folder; a home,
// named by WENDARO_HOME while the object lives (then WENDARO_HOME is as it
// was before); and a current folder, for tests of relative file names. The
// registry reads its hives from the home: it forgets the hives it holds when
// the home changes, both ways, so that a test's settings stay in the test's
// home. Every test's folders are made here. On Windows the registry is no
// file of the home: the system's settings are deleted instead when a home is
// made and when it goes (platform/windows/testing/TemporaryHome.h).
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/Registry.h"
#include "platform/testing/ScopedEnvironment.h"

#ifdef _WIN32
// MakeTemporaryFolder and ForgetSystemSettings.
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

// The stand-in's settings are the home's hive files: a new home has none.
inline void ForgetSystemSettings() {}

}  // namespace detail
#endif

namespace detail {

class TemporaryFolder {
  public:
    explicit TemporaryFolder(const char* prefix = "wendaro-test")
        : path_(MakeTemporaryFolder(prefix)) {}
    ~TemporaryFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;

    const std::string& Path() const { return path_; }

  private:
    std::string path_;
};

class TemporaryHome {
  public:
    // Without a folder of its own a test would fall back to the user's real
    // home: MakeTemporaryFolder stops instead.
    TemporaryHome() : folder_("wendaro-home"), home_("WENDARO_HOME", folder_.Path().c_str()) {
        ReloadRegistryForTesting();
        ForgetSystemSettings();
    }
    ~TemporaryHome() {
        ForgetSystemSettings();
        ReloadRegistryForTesting();
    }
    TemporaryHome(const TemporaryHome&) = delete;
    TemporaryHome& operator=(const TemporaryHome&) = delete;

    const std::string& Path() const { return folder_.Path(); }

  private:
    TemporaryFolder folder_;
    ScopedEnvironment home_;
};

// Makes a fresh folder the current one while the object lives, then returns
// to the previous current folder and removes the new one.
class TemporaryCurrentFolder {
  public:
    TemporaryCurrentFolder() : previous_(std::filesystem::current_path()), folder_("wendaro-cwd") {
        std::filesystem::current_path(folder_.Path());
    }
    ~TemporaryCurrentFolder() {
        std::error_code ignored;
        std::filesystem::current_path(previous_, ignored);
    }
    TemporaryCurrentFolder(const TemporaryCurrentFolder&) = delete;
    TemporaryCurrentFolder& operator=(const TemporaryCurrentFolder&) = delete;

    const std::string& Path() const { return folder_.Path(); }

  private:
    std::filesystem::path previous_;
    TemporaryFolder folder_;  // removed after the current folder is left
};

}  // namespace detail
