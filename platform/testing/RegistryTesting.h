// Registry values for tests, in the current home's hives: each call stores
// or removes one value, creating its key, and stops the test when the
// registry refuses. Every test setting is written through these.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "platform/Registry.h"
#include "platform/UniqueHandle.h"

namespace detail {

// Stores `size` bytes of `data` as value `name` of `key` under `root`, of
// `type`.
inline void SetRegistryValue(HKEY root, const char* key, const char* name, DWORD type,
                             const void* data, DWORD size) {
    CRegistryKey opened;
    ASSERT_EQ(RegCreateKeyExA(root, key, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                              nullptr, opened.Put(), nullptr),
              static_cast<LSTATUS>(ERROR_SUCCESS))
        << key;
    ASSERT_EQ(RegSetValueExA(opened.Get(), name, 0, type, static_cast<const BYTE*>(data), size),
              static_cast<LSTATUS>(ERROR_SUCCESS))
        << key << "\\" << name;
}

// Stores `text` with its terminator, as `type` (REG_SZ unless told).
inline void SetRegistryText(HKEY root, const char* key, const char* name, const std::string& text,
                            DWORD type = REG_SZ) {
    SetRegistryValue(root, key, name, type, text.c_str(), static_cast<DWORD>(text.size() + 1));
}

// Stores `number` as a REG_DWORD.
inline void SetRegistryNumber(HKEY root, const char* key, const char* name, DWORD number) {
    SetRegistryValue(root, key, name, REG_DWORD, &number, sizeof(number));
}

// Removes value `name` of `key` under `root`; an absent value is no fault.
inline void DeleteRegistryValue(HKEY root, const char* key, const char* name) {
    CRegistryKey opened;
    ASSERT_EQ(RegOpenKeyExA(root, key, 0, KEY_ALL_ACCESS, opened.Put()),
              static_cast<LSTATUS>(ERROR_SUCCESS))
        << key;
    (void)RegDeleteValueA(opened.Get(), name);
}

}  // namespace detail
