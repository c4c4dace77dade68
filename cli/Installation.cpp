/*
 * Finds the program's own files and edits single registry values for the commands. Component paths
 * are built in a chain: the executable's path gives its folder, and the folder plus the platform's
 * library file name gives the component. The store's server comes from the machine hive first and
 * from that chain only when the hive has no entry. The two registry writers open the key anew on
 * each call and turn a failure into one line of text.
 */
#include "cli/Installation.h"

#include <filesystem>
#include <system_error>

#include "module/foundation/RegistryNames.h"
#include "platform/Loader.h"
#include "platform/Registry.h"
#include "platform/UniqueHandle.h"

namespace cli {

std::string ExecutablePath() {
    char path[4096];
    const DWORD length = GetModuleFileNameA(nullptr, path, sizeof(path));
    // A length equal to the buffer size means the path was cut off. That and a failed call (length
    // 0) both give an empty string instead of part of a path.
    return std::string(path, length < sizeof(path) ? length : 0);
}

std::string BesideExecutable(const char* name) {
    const std::string executable = ExecutablePath();
    // Without a separator find_last_of gives npos, and npos + 1 is 0, so an empty executable path
    // yields the bare name.
    return executable.substr(0, executable.find_last_of("/\\") + 1) + name;
}

std::string ComponentPath(const char* name) {
    return BesideExecutable(detail::LibraryFileName(name).c_str());
}

bool PathExists(const std::string& path) {
    // A link counts by itself, whether or not what it names exists.
    std::error_code error;
    // Only a definite "not found" counts as absent. A path that cannot be examined, say for lack
    // of permission, has another type and is reported as present.
    return std::filesystem::symlink_status(path, error).type() !=
           std::filesystem::file_type::not_found;
}

std::string StoreServerPath() {
    detail::CRegistryKey key;
    std::string path;
    const std::string shell = std::string(kProductKey) + "\\" + kShellSection;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, shell.c_str(), 0, KEY_READ, key.Put()) == ERROR_SUCCESS &&
        detail::ReadRegistryText(key.Get(), kStoreResourceEntry, &path)) {
        return path;
    }
    return ComponentPath(kStoreServerName);
}

bool WriteRegistryValue(HKEY root, const std::string& key, const char* name, DWORD type,
                        const BYTE* data, DWORD size, std::string* message) {
    detail::CRegistryKey opened;
    LSTATUS status = RegCreateKeyExA(root, key.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                     KEY_ALL_ACCESS, nullptr, opened.Put(), nullptr);
    if (status == ERROR_SUCCESS) status = RegSetValueExA(opened.Get(), name, 0, type, data, size);
    if (status == ERROR_SUCCESS) return true;
    *message = "cannot write " + key + "\\" + name + " (error " + std::to_string(status) + ")";
    // For a damaged hive the error number says little, so the hive's own error text is added.
    if (status == ERROR_BADDB) *message += ": " + detail::LastHiveError();
    return false;
}

bool DeleteRegistryValue(HKEY root, const std::string& key, const char* name,
                         std::string* message) {
    detail::CRegistryKey opened;
    LSTATUS status = RegOpenKeyExA(root, key.c_str(), 0, KEY_ALL_ACCESS, opened.Put());
    // A missing key means the value is missing too, which is the state the caller wants. The key
    // is opened, not created, so a removal leaves no empty key behind.
    if (status == ERROR_FILE_NOT_FOUND) return true;
    if (status == ERROR_SUCCESS) status = RegDeleteValueA(opened.Get(), name);
    if (status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND) return true;
    *message = "cannot remove " + key + "\\" + name + " (error " + std::to_string(status) + ")";
    return false;
}

}  // namespace cli
