// The Windows side of platform/testing/TemporaryHome.h, which includes it:
// a new temporary folder, and, since the registry is no file of the home
// there, the deletion of the system's settings that a test's home does when
// it is made and again when it goes, so that each test starts from none. The
// registry is one for every process of the Wine prefix, so the Windows build
// runs its tests one at a time (WendaroWindows.cmake).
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

// Deletes the system's settings (the key kSettingsKey of both hives), so
// that a test starts from none and leaves none. Stops the test when they
// cannot be deleted.
inline void ForgetSystemSettings() {
    // The product key of module/foundation/RegistryNames.h.
    constexpr char kSettingsKey[] = "SOFTWARE\\Tessarine";
    for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
        const LSTATUS deleted = RegDeleteTreeA(root, kSettingsKey);
        if (deleted != ERROR_SUCCESS && deleted != ERROR_FILE_NOT_FOUND) {
            std::fprintf(stderr, "cannot delete the settings key: error %ld\n", deleted);
            std::abort();
        }
    }
}

}  // namespace detail
