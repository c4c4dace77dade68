#include "components/store/StoreSettings.h"

#include "platform/Home.h"
#include "platform/Registry.h"
#include "platform/UniqueHandle.h"

namespace store {

namespace {

bool ReadNumber(HKEY key, const char* name, DWORD* value) {
    DWORD type = REG_NONE;
    DWORD number = 0;
    DWORD size = sizeof(number);
    if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&number), &size) !=
            ERROR_SUCCESS ||
        type != REG_DWORD || size != sizeof(number)) {
        return false;
    }
    *value = number;
    return true;
}

}  // namespace

StoreSettings ReadStoreSettings() {
    StoreSettings settings;
    detail::CRegistryKey key;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, kStoreSettingsKey, 0, KEY_READ, key.Put()) ==
        ERROR_SUCCESS) {
        detail::ReadRegistryText(key.Get(), kDatabaseValueName, &settings.databasePath);
        ReadNumber(key.Get(), kBusyTimeoutValueName, &settings.busyTimeoutMs);
    }
    if (settings.databasePath.empty())
        settings.databasePath = detail::HomePath(kDefaultDatabaseFile);
    return settings;
}

}  // namespace store
