// The Windows side of platform/testing/TemporaryHome.h, which includes it:
// a fresh home folder for one test, named by WENDARO_HOME while the object
// lives, then removed with everything in it; and, since the registry is no
// file of the home there, the system's settings (the keys kSettingsKey of
// HKEY_LOCAL_MACHINE and HKEY_CURRENT_USER) deleted when the home is made
// and again when it goes, so that each test starts from none. The registry
// is one for every process of the Wine prefix, so the Windows build runs its
// tests one at a time (WendaroWindows.cmake).
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/Registry.h"

namespace detail {

// A new folder under the system's temporary folder; stops the test when
// none can be made.
inline std::string MakeTemporaryFolder(const char* prefix) {
    const std::string base = std::filesystem::temp_directory_path().string();
    static unsigned counter = 0;
    for (int attempt = 0; attempt < 1000; ++attempt) {
        char name[64];
        std::snprintf(name, sizeof(name), "%s-%lx-%llx-%u", prefix, GetCurrentProcessId(),
                      static_cast<unsigned long long>(GetTickCount64()), ++counter);
        const std::string path = (std::filesystem::path(base) / name).string();
        if (CreateDirectoryA(path.c_str(), nullptr)) return path;
        if (GetLastError() != ERROR_ALREADY_EXISTS) break;
    }
    std::fprintf(stderr, "cannot create a temporary folder under %s\n", base.c_str());
    std::abort();
}

class TemporaryHome {
  public:
    // Without a folder of its own a test would fall back to the user's real
    // home: MakeTemporaryFolder stops instead.
    TemporaryHome() : path_(MakeTemporaryFolder("wendaro-home")) {
        _putenv_s("WENDARO_HOME", path_.c_str());
        ForgetSettings();
    }
    ~TemporaryHome() {
        ForgetSettings();
        _putenv_s("WENDARO_HOME", "");
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TemporaryHome(const TemporaryHome&) = delete;
    TemporaryHome& operator=(const TemporaryHome&) = delete;

    const std::string& Path() const { return path_; }

  private:
    // Where the system keeps its settings in both hives (the product key of
    // module/foundation/RegistryNames.h).
    static constexpr char kSettingsKey[] = "SOFTWARE\\Tessarine";

    static void ForgetSettings() {
        for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
            const LSTATUS deleted = RegDeleteTreeA(root, kSettingsKey);
            if (deleted != ERROR_SUCCESS && deleted != ERROR_FILE_NOT_FOUND) {
                std::fprintf(stderr, "cannot delete the settings key: error %ld\n", deleted);
                std::abort();
            }
        }
    }

    std::string path_;
};

}  // namespace detail
