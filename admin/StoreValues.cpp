/*
 * Converts between the store's raw bytes and the text and counters the callers use. Nothing here
 * selects a section: the caller must do so first, and the readers judge presence by the data
 * pointer, not by the call's result.
 */
#include "admin/StoreValues.h"

#include <algorithm>
#include <cstdio>

namespace admin {

std::string ItemName(const char* prefix, unsigned long index) {
    char name[64];
    std::snprintf(name, sizeof name, "%s%lu", prefix, index);
    return name;
}

bool ReadText(IManageStorage* store, const char* name, std::string* text) {
    BYTE* data = nullptr;
    DWORD length = 0;
    // As a pass reads: present when the data pointer is set.
    (void)store->ReadValue(name, &data, &length);
    if (data == nullptr) return false;
    // The search is bounded by length, so bytes stored without a NUL are taken whole.
    const char* begin = reinterpret_cast<const char*>(data);
    *text = std::string(begin, std::find(begin, begin + length, '\0'));
    return true;
}

bool ReadCounter(IManageStorage* store, const char* name, LONG* counter) {
    BYTE* data = nullptr;
    DWORD length = 0;
    (void)store->ReadValue(name, &data, &length);
    if (data == nullptr) return false;
    if (length < sizeof(DWORD)) {
        *counter = -1;
        return true;
    }
    // Widening each byte before the shift keeps the top one out of the sign bit of an int. Bytes
    // 2C 01 00 00 give 300; FF FF FF FF gives -1.
    const DWORD bits = static_cast<DWORD>(data[0]) | static_cast<DWORD>(data[1]) << 8 |
                       static_cast<DWORD>(data[2]) << 16 | static_cast<DWORD>(data[3]) << 24;
    *counter = static_cast<LONG>(bits);
    return true;
}

HRESULT WriteText(IManageStorage* store, const char* name, const std::string& text) {
    // The extra byte is the NUL that c_str() guarantees, so empty text is stored as one byte, not
    // none.
    return store->WriteValue(name, reinterpret_cast<const BYTE*>(text.c_str()),
                             static_cast<DWORD>(text.size() + 1), 0);
}

HRESULT WriteCounter(IManageStorage* store, const char* name, DWORD counter) {
    const BYTE bytes[4] = {static_cast<BYTE>(counter), static_cast<BYTE>(counter >> 8),
                           static_cast<BYTE>(counter >> 16), static_cast<BYTE>(counter >> 24)};
    return store->WriteValue(name, bytes, sizeof bytes, 0);
}

}  // namespace admin
