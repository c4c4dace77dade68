/*
 * Builds each settings object from its defaults and lets the registry overwrite only what it can
 * supply. Texts that are still empty afterwards get a fallback computed here, the home folder's
 * file or the account name. Nothing is cached and no error is returned, so a caller sees a missing
 * key just as it sees the defaults.
 */
#include "components/store/StoreSettings.h"

#include "platform/Home.h"
#include "platform/Registry.h"
#include "platform/UniqueHandle.h"
#include "platform/Version.h"

namespace store {

namespace {

// Leaves `*value` alone on failure, which is how the caller's default survives.
bool ReadNumber(HKEY key, const char* name, DWORD* value) {
    DWORD type = REG_NONE;
    DWORD number = 0;
    DWORD size = sizeof(number);
    // Success alone is not enough: the text "50" takes 3 bytes with its NUL and fits the buffer,
    // but its type is not REG_DWORD.
    if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&number), &size) !=
            ERROR_SUCCESS ||
        type != REG_DWORD || size != sizeof(number)) {
        return false;
    }
    *value = number;
    return true;
}

bool OpenSettingsKey(detail::CRegistryKey* key) {
    return RegOpenKeyExA(HKEY_CURRENT_USER, kStoreSettingsKey, 0, KEY_READ, key->Put()) ==
           ERROR_SUCCESS;
}

std::string AccountName() {
    DWORD size = 0;
    // The first call only asks how many bytes the name takes, with its NUL.
    (void)GetUserNameA(nullptr, &size);
    std::string name(size, '\0');
    // The second call sets the size again, NUL included: a four-letter name gives 5 and is cut to
    // 4.
    if (size == 0 || !GetUserNameA(name.data(), &size) || size == 0) return std::string();
    name.resize(size - 1);
    return name;
}

}  // namespace

StoreSettings ReadStoreSettings() {
    StoreSettings settings;
    detail::CRegistryKey key;
    if (OpenSettingsKey(&key)) {
        detail::ReadRegistryText(key.Get(), kDatabaseValueName, &settings.databasePath);
        ReadNumber(key.Get(), kBusyTimeoutValueName, &settings.busyTimeoutMs);
    }
    if (settings.databasePath.empty())
        settings.databasePath = detail::HomePath(kDefaultDatabaseFile);
    return settings;
}

ServerStoreSettings ReadServerStoreSettings() {
    ServerStoreSettings settings;
    detail::CRegistryKey key;
    if (OpenSettingsKey(&key)) {
        detail::ReadRegistryText(key.Get(), kConnectionValueName, &settings.connection);
        detail::ReadRegistryText(key.Get(), kOwnerValueName, &settings.owner);
        ReadNumber(key.Get(), kLockTimeoutValueName, &settings.lockTimeoutMs);
    }
    if (settings.owner.empty()) settings.owner = AccountName();
    return settings;
}

}  // namespace store
