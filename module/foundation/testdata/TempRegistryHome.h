// A fixture for tests that read the registry: a fresh home folder (so fresh
// hives) per test, and a way to store the install path value in it.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "module/foundation/RegistryNames.h"
#include "platform/Registry.h"
#include "platform/UniqueHandle.h"
#include "platform/testing/TemporaryHome.h"

class TempRegistryHome : public ::testing::Test {
  protected:
    void SetUp() override {
        home_.emplace();
        detail::ReloadRegistryForTesting();
    }
    void TearDown() override {
        detail::ReloadRegistryForTesting();
        home_.reset();
    }

    // Stores `size` bytes of `data` as the install path value, of `type`.
    void StoreInstallPath(DWORD type, const void* data, DWORD size) {
        detail::CRegistryKey key;
        ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, kProductKey, 0, nullptr,
                                  REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, key.Put(),
                                  nullptr),
                  static_cast<LSTATUS>(ERROR_SUCCESS));
        EXPECT_EQ(RegSetValueExA(key.Get(), kInstallPathValue, 0, type,
                                 static_cast<const BYTE*>(data), size),
                  static_cast<LSTATUS>(ERROR_SUCCESS));
    }
    void StoreInstallPath(const std::string& text) {
        StoreInstallPath(REG_SZ, text.c_str(), static_cast<DWORD>(text.size() + 1));
    }

    std::optional<detail::TemporaryHome> home_;
};
