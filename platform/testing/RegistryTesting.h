// Registry values for tests: stores one value, creating its key, and stops
// the test when the registry refuses.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "platform/Registry.h"
#include "platform/UniqueHandle.h"

namespace detail {

// Stores `text` with its terminator as value `name` of `key` under `root`,
// as `type` (REG_SZ unless told).
inline void SetRegistryText(HKEY root, const char* key, const char* name, const std::string& text,
                            DWORD type = REG_SZ) {
    CRegistryKey opened;
    ASSERT_EQ(RegCreateKeyExA(root, key, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                              nullptr, opened.Put(), nullptr),
              static_cast<LSTATUS>(ERROR_SUCCESS));
    ASSERT_EQ(
        RegSetValueExA(opened.Get(), name, 0, type, reinterpret_cast<const BYTE*>(text.c_str()),
                       static_cast<DWORD>(text.size() + 1)),
        static_cast<LSTATUS>(ERROR_SUCCESS));
}

}  // namespace detail
