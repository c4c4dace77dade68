/*
 * Decides whether the agent list in the registry names the running executable. The list is read
 * first, then the executable's full path is compared with its entries; a key, list or path that
 * cannot be had gives false.
 */
#include "module/host/HostCheck.h"

#include <string>

#include "module/foundation/RegistryNames.h"
#include "platform/Loader.h"
#include "platform/Registry.h"
#include "platform/UniqueHandle.h"

namespace {

// The executable's full path; empty when it cannot be had. The buffer grows
// until the path fits: a cut path must never match a listed one.
std::string ExecutablePath() {
    std::string path(MAX_PATH, '\0');
    for (;;) {
        const DWORD size = static_cast<DWORD>(path.size());
        const DWORD copied = GetModuleFileNameA(nullptr, path.data(), size);
        if (copied == 0) return std::string();
        // A cut path fills the buffer and answers its full size, so only a smaller count proves
        // the path whole.
        if (copied < size) {
            path.resize(copied);
            return path;
        }
        path.resize(path.size() * 2);
    }
}

}  // namespace

bool AgentListNames(std::string_view list, std::string_view executable) {
    // An empty list or a trailing separator yields an empty entry, which an empty path would
    // match.
    if (executable.empty()) return false;
    for (std::size_t start = 0; start <= list.size();) {
        std::size_t end = list.find(kAgentListSeparator, start);
        if (end == std::string_view::npos) end = list.size();
        if (list.substr(start, end - start) == executable) return true;
        start = end + 1;
    }
    return false;
}

bool IsListedAgent() {
    const std::string key = std::string(kProductKey) + '\\' + kShellSection;
    detail::CRegistryKey opened;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ, opened.Put()) !=
        ERROR_SUCCESS) {
        return false;
    }
    std::string list;
    if (!detail::ReadRegistryText(opened.Get(), kAgentListEntry, &list)) return false;
    return AgentListNames(list, ExecutablePath());
}
