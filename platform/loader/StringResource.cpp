/*
 * Finds a string by id in a table that the module exports as a symbol, and copies it into the
 * caller's buffer, cut to fit.
 */
#include "platform/StringResource.h"

#include <algorithm>
#include <cstring>

#include "platform/Loader.h"

namespace {

// Ids are grouped by division: 96 to 111 form block 6, and 112 starts block 7.
constexpr UINT kBlockSize = 16;

}  // namespace

extern "C" int LoadStringA(HINSTANCE module, UINT id, LPSTR buffer, int size) {
    if (buffer == nullptr || size < 1) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    buffer[0] = '\0';
    const HMODULE owner = module != nullptr ? module : GetModuleHandleA(nullptr);
    const FARPROC symbol = GetProcAddress(owner, detail::kStringTableSymbol);
    if (symbol == nullptr) {
        // A bad handle keeps its own error; a module without a table reports a missing resource.
        if (GetLastError() != ERROR_INVALID_HANDLE) SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return 0;
    }
    const auto* table =
        reinterpret_cast<const detail::StringTable*>(reinterpret_cast<void*>(symbol));
    bool blockPresent = false;
    for (std::size_t i = 0; i < table->count; ++i) {
        const detail::StringResource& entry = table->entries[i];
        if (entry.id / kBlockSize == id / kBlockSize) blockPresent = true;
        if (entry.id != id) continue;
        const std::size_t copied =
            std::min(std::strlen(entry.text), static_cast<std::size_t>(size - 1));
        std::memcpy(buffer, entry.text, copied);
        buffer[copied] = '\0';
        return static_cast<int>(copied);
    }
    // A gap in a block that has other strings returns 0 with ERROR_SUCCESS; an absent block is an
    // error.
    SetLastError(blockPresent ? ERROR_SUCCESS : ERROR_RESOURCE_NAME_NOT_FOUND);
    return 0;
}
