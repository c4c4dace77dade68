#include "module/foundation/InstallPath.h"

#include <limits>

#include "module/foundation/RegistryNames.h"
#include "platform/Path.h"
#include "platform/Registry.h"
#include "platform/UniqueHandle.h"

std::string GetInstallPath() {
    detail::CRegistryKey opened;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kProductKey, 0, KEY_READ, opened.Put()) !=
        ERROR_SUCCESS) {
        return std::string();
    }
    const HKEY key = opened.Get();
    DWORD type = REG_NONE;
    DWORD size = 0;
    if (RegQueryValueExA(key, kInstallPathValue, nullptr, &type, nullptr, &size) != ERROR_SUCCESS ||
        size == 0 || size == std::numeric_limits<DWORD>::max()) {
        return std::string();
    }
    // One character more than the value, as the value may lack its
    // terminator; the check below refuses it then.
    std::string text(static_cast<std::size_t>(size) + 1, '\0');
    DWORD read = size + 1;
    if (RegQueryValueExA(key, kInstallPathValue, nullptr, &type,
                         reinterpret_cast<BYTE*>(text.data()), &read) != ERROR_SUCCESS) {
        return std::string();
    }
    // The last counted byte must be the terminator. `read` is what the read
    // returned, not the buffer's size.
    if ((type != REG_SZ && type != REG_EXPAND_SZ) || read == 0 || text[read - 1] != '\0') {
        return std::string();
    }
    text.resize(std::char_traits<char>::length(text.c_str()));
    return text;
}

std::string AppendPath(const std::string& directory, LPCSTR name) {
    char path[MAX_PATH];
    if (directory.size() >= MAX_PATH) return std::string();
    directory.copy(path, directory.size());
    path[directory.size()] = '\0';
    if (!PathAppendA(path, name)) return std::string();
    return path;
}
