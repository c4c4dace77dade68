#include "agent/HomeCheck.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "agent/FileChecks.h"
#include "components/store/StoreSettings.h"
#include "module/foundation/RegistryNames.h"
#include "platform/Home.h"
#include "platform/Profile.h"
#include "platform/Registry.h"
#include "platform/UniqueHandle.h"

namespace agent {

namespace {

constexpr char kMachineHiveFile[] = "machine.reg";
constexpr char kUserHiveFile[] = "user.reg";
// Where the platform keeps the key containers (README).
constexpr const char* kKeyFolders[] = {"keys", "keys/user", "keys/machine"};

constexpr char kUnsafePrefix[] = "unsafe home: ";

// The message for a check that found something at the path and refused it.
void DescribeRefusal(FileCheck result, const std::string& problem, std::string* message) {
    *message = (result == FileCheck::kUnsafe ? kUnsafePrefix : "cannot use ") + problem;
}

// Checks `path` against `rule` when it exists.
bool CheckIfPresent(const std::string& path, const FileRule& rule, std::string* message) {
    std::string problem;
    const FileCheck result = OpenChecked(path, rule, nullptr, &problem);
    if (result == FileCheck::kOk || result == FileCheck::kMissing) return true;
    DescribeRefusal(result, problem, message);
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
bool CheckHiveFiles(std::string* message) {
    for (const char* name : {kMachineHiveFile, kUserHiveFile}) {
        if (!CheckIfPresent(detail::HomePath(name), HomeFileRule(true), message)) return false;
    }
    return CheckHive(HKEY_LOCAL_MACHINE, kMachineHiveFile, message) &&
           CheckHive(HKEY_CURRENT_USER, kUserHiveFile, message);
}

bool CheckStoreFiles(std::string* message) {
    const std::string database = store::ReadStoreSettings().databasePath;
    for (const char* suffix : {"", "-wal", "-shm"}) {
        if (!CheckIfPresent(database + suffix, HomeFileRule(false), message)) return false;
    }
    return true;
}

bool CheckTemplateFile(std::string* message) {
    std::string configured;
    if (!ReadTemplateSetting(&configured)) return true;
    return CheckIfPresent(detail::ProfileFilePath(configured.c_str()), HomeFileRule(true), message);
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
    struct stat status {};
    if (use == HomeUse::kCreate && ::stat(home.c_str(), &status) != 0 && errno == ENOENT) {
        return true;
    }
    if (!CheckHomeFolder(home, message) || !CheckHiveFiles(message) || !CheckStoreFiles(message) ||
        !CheckTemplateFile(message)) {
        return false;
    }
    for (const char* folder : kKeyFolders) {
        if (!CheckIfPresent(detail::HomePath(folder), HomeFolderRule(), message)) return false;
    }
    return true;
}

}  // namespace agent
