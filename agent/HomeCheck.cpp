#include "agent/HomeCheck.h"

#include <filesystem>
#include <system_error>

#include "agent/FileChecks.h"
#include "components/store/StoreSettings.h"
#include "module/foundation/RegistryNames.h"
#include "platform/Home.h"
#include "platform/Profile.h"
#include "platform/Registry.h"
#include "platform/UniqueHandle.h"

namespace agent {

namespace {

#ifdef _WIN32
// The registry and the key containers are the system's: the platform keeps
// no file of its own in the home.
constexpr bool kPlatformFilesInHome = false;
#else
constexpr bool kPlatformFilesInHome = true;
#endif
constexpr char kMachineHiveFile[] = "machine.reg";
constexpr char kUserHiveFile[] = "user.reg";
// Where the platform keeps the key containers (README).
constexpr const char* kKeyFolders[] = {"keys", "keys/user", "keys/machine"};

constexpr char kUnsafePrefix[] = "unsafe home: ";
constexpr char kIncompletePrefix[] = "the home is not set up for a pass: ";

// The message for a check that found something at the path and refused it.
void DescribeRefusal(FileCheck result, const std::string& problem, std::string* message) {
    *message = (result == FileCheck::kUnsafe ? kUnsafePrefix : "cannot use ") + problem;
}

// Checks `path` against `rule` when it exists; `needed` makes a missing one
// a failure too. *size (when not NULL) is the size of a file that passed.
bool CheckIfPresent(const std::string& path, const FileRule& rule, std::string* message,
                    bool needed = false, std::uint64_t* size = nullptr) {
    std::string problem;
    const FileCheck result = OpenChecked(path, rule, nullptr, &problem, size);
    if (result == FileCheck::kOk || (result == FileCheck::kMissing && !needed)) return true;
    if (result == FileCheck::kMissing) {
        *message = kIncompletePrefix + path + " is missing: run wendaro init --force";
    } else {
        DescribeRefusal(result, problem, message);
    }
    return false;
}

// A file that a pass needs, there and not empty; `what` names it.
bool CheckNeededFile(const std::string& path, const char* what, std::string* message) {
    std::uint64_t size = 0;
    if (!CheckIfPresent(path, HomeFileRule(true), message, true, &size)) return false;
    if (size != 0) return true;
    *message = kIncompletePrefix + path + " (" + what + ") is empty: run wendaro init --force";
    return false;
}

bool CheckHive(HKEY root, const char* file, std::string* message) {
    detail::CRegistryKey key;
    const LSTATUS status = RegOpenKeyExA(root, nullptr, 0, KEY_READ, key.Put());
    if (status == ERROR_SUCCESS) return true;
    if (status == ERROR_BADDB) {
        *message = "damaged registry hive " + detail::LastHiveError() +
                   " (nothing was changed; repair or move the file)";
    } else {
        *message = std::string("cannot read the registry hive ") + file + " (error " +
                   std::to_string(status) + ")";
    }
    return false;
}

// The hive files before the registry reads them.
bool CheckHiveFiles(HomeUse use, std::string* message) {
    for (const char* name : {kMachineHiveFile, kUserHiveFile}) {
        if (!kPlatformFilesInHome) break;
        const std::string path = detail::HomePath(name);
        if (use == HomeUse::kPass ? !CheckNeededFile(path, "a registry hive", message)
                                  : !CheckIfPresent(path, HomeFileRule(true), message)) {
            return false;
        }
    }
    return CheckHive(HKEY_LOCAL_MACHINE, kMachineHiveFile, message) &&
           CheckHive(HKEY_CURRENT_USER, kUserHiveFile, message);
}

bool CheckStoreFiles(std::string* message) {
    // A home whose store is on a server has no store file.
    if (!store::ReadServerStoreSettings().connection.empty()) return true;
    const std::string database = store::ReadStoreSettings().databasePath;
    for (const char* suffix : {"", "-wal", "-shm"}) {
        if (!CheckIfPresent(database + suffix, HomeFileRule(false), message)) return false;
    }
    return true;
}

bool CheckTemplateFile(HomeUse use, std::string* message) {
    std::string configured;
    if (!ReadTemplateSetting(&configured)) {
        if (use != HomeUse::kPass) return true;
        *message = std::string(kIncompletePrefix) +
                   "the user hive names no application template file (" + kExtensionsKey + "\\" +
                   kAccessManagerSection + " " + kTemplateListEntry + "): run wendaro init --force";
        return false;
    }
    const std::string path = detail::ProfileFilePath(configured.c_str());
    // Opened for reading: one that cannot be read fails here, as the module
    // would take it for a file without applications.
    if (use != HomeUse::kPass) return CheckIfPresent(path, HomeFileRule(true), message);
    return CheckNeededFile(path, "the application template file", message);
}

}  // namespace

bool ReadTemplateSetting(std::string* configured) {
    detail::CRegistryKey key;
    const std::string accessManager = std::string(kExtensionsKey) + "\\" + kAccessManagerSection;
    return RegOpenKeyExA(HKEY_CURRENT_USER, accessManager.c_str(), 0, KEY_READ, key.Put()) ==
               ERROR_SUCCESS &&
           detail::ReadRegistryText(key.Get(), kTemplateListEntry, configured);
}

bool CheckHomeFolder(const std::string& path, std::string* message) {
    std::string problem;
    const FileCheck result = OpenChecked(path, HomeRootRule(), nullptr, &problem);
    if (result == FileCheck::kOk) return true;
    if (result == FileCheck::kMissing) {
        *message = "no home at " + path + ": run wendaro init";
    } else {
        DescribeRefusal(result, problem, message);
    }
    return false;
}

bool CheckHome(HomeUse use, std::string* message) {
    const std::string home = detail::HomeDirectory();
    if (home.empty()) {
        *message = detail::kNoHomeMessage;
        return false;
    }
    std::error_code error;
    if (use == HomeUse::kCreate &&
        std::filesystem::status(home, error).type() == std::filesystem::file_type::not_found) {
        return true;
    }
    if (!CheckHomeFolder(home, message) || !CheckHiveFiles(use, message) ||
        !CheckStoreFiles(message) || !CheckTemplateFile(use, message)) {
        return false;
    }
    for (const char* folder : kKeyFolders) {
        if (!kPlatformFilesInHome) break;
        if (!CheckIfPresent(detail::HomePath(folder), HomeFolderRule(), message)) return false;
    }
    return true;
}

}  // namespace agent
