#include "components/eventlog/LogFile.h"

#include <filesystem>

#include "platform/Home.h"
#include "platform/Registry.h"
#include "platform/UniqueHandle.h"
#include "platform/system/RegularFile.h"

namespace eventlog {

std::string LogFilePath() {
    std::string configured;
    detail::CRegistryKey key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kEventManagerKey, 0, KEY_READ, key.Put()) ==
        static_cast<LSTATUS>(ERROR_SUCCESS)) {
        detail::ReadRegistryText(key.Get(), kLogFileValue, &configured);
    }
    if (configured.empty()) return detail::HomePath(kDefaultLogFile);
    // A path with a root ("/x"; on Windows also "C:\x", "\\server\share\x"
    // and "\x") is the file itself.
    if (!std::filesystem::path(configured).has_root_path()) return detail::HomePath(configured);
    return configured;
}

bool AppendLine(const std::string& path, const std::string& line) {
    namespace fs = std::filesystem;
    const fs::path parent = fs::path(path).parent_path();
    if (!parent.empty() && !detail::EnsurePrivateDirectory(parent.string())) return false;
    // Created private, never opened through a link (one in its place could
    // lead every event to another file of the user's), never a FIFO or a
    // device, and the whole line in one write. As bytes, so that a line
    // ends in its own LF on every platform.
    return detail::AppendToRegularFile(path, line);
}

}  // namespace eventlog
