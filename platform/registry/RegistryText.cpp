#include <vector>

#include "platform/Registry.h"

namespace detail {

bool ReadRegistryText(HKEY key, const char* name, std::string* text) {
    DWORD type = REG_NONE;
    DWORD size = 0;
    if (RegQueryValueExA(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS ||
        type != REG_SZ || size == 0) {
        return false;
    }
    // One byte more than the value, so that a text stored without its
    // terminator still ends in one.
    std::vector<char> buffer(static_cast<size_t>(size) + 1, '\0');
    if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()),
                         &size) != ERROR_SUCCESS ||
        buffer[0] == '\0') {
        return false;
    }
    text->assign(buffer.data());
    return true;
}

}  // namespace detail
