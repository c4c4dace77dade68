// One value read from the credential store's current section, as the module
// reads every value: present when the store gave a data pointer (its status
// code is not consulted). The bytes belong to the store and last until its
// next call, so a reader copies what it keeps.
#pragma once

#include <cstring>
#include <string>

#include "module/host/ManageStorage.h"

struct StoredValue {
    const BYTE* data = nullptr;
    DWORD length = 0;

    bool IsPresent() const { return data != nullptr; }
    // The text up to its first NUL; a value without one ends at its length.
    std::string Text() const {
        if (data == nullptr) return std::string();
        const char* text = reinterpret_cast<const char*>(data);
        const void* nul = std::memchr(text, '\0', length);
        return std::string(text, nul != nullptr ? static_cast<const char*>(nul) - text : length);
    }
};

// Value `name` of the current section; absent when the store gave no data.
inline StoredValue ReadStoredValue(IManageStorage* store, const char* name) {
    BYTE* data = nullptr;
    DWORD length = 0;
    (void)store->ReadValue(name, &data, &length);  // presence is told by the pointer
    StoredValue value;
    value.data = data;
    value.length = data != nullptr ? length : 0;
    return value;
}
