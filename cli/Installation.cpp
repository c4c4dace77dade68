#include "cli/Installation.h"

#include <sys/stat.h>

#include "module/foundation/RegistryNames.h"
#include "platform/Loader.h"
#include "platform/Registry.h"
#include "platform/UniqueHandle.h"

namespace cli {

std::string ExecutablePath() {
    char path[4096];
    const DWORD length = GetModuleFileNameA(nullptr, path, sizeof(path));
    return std::string(path, length < sizeof(path) ? length : 0);
}

std::string BesideExecutable(const char* name) {
    const std::string executable = ExecutablePath();
    return executable.substr(0, executable.rfind('/') + 1) + name;
}

bool PathExists(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

std::string StoreServerPath() {
    detail::CRegistryKey key;
    std::string path;
    const std::string shell = std::string(kProductKey) + "\\" + kShellSection;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, shell.c_str(), 0, KEY_READ, key.Put()) == ERROR_SUCCESS &&
        detail::ReadRegistryText(key.Get(), kStoreResourceEntry, &path)) {
        return path;
    }
    return BesideExecutable(kStoreServerFile);
}

}  // namespace cli
