#include "components/store/StoreSettings.h"

#include <vector>

#include "platform/Home.h"
#include "platform/Registry.h"

namespace store {

namespace {

// Closes a registry key on scope exit.
class CKeyCloser {
  public:
    explicit CKeyCloser(HKEY key) : key_(key) {}
    ~CKeyCloser() { RegCloseKey(key_); }
    CKeyCloser(const CKeyCloser&) = delete;
    CKeyCloser& operator=(const CKeyCloser&) = delete;

  private:
    HKEY key_;
};

bool ReadString(HKEY key, const char* name, std::string* value) {
    DWORD type = REG_NONE;
    DWORD size = 0;
    if (RegQueryValueExA(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS ||
        type != REG_SZ || size == 0) {
        return false;
    }
    std::vector<BYTE> buffer(size + 1, 0);
    if (RegQueryValueExA(key, name, nullptr, &type, buffer.data(), &size) != ERROR_SUCCESS) {
        return false;
    }
    value->assign(reinterpret_cast<const char*>(buffer.data()));
    return !value->empty();
}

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
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, kStoreSettingsKey, 0, KEY_READ, &key) == ERROR_SUCCESS) {
        CKeyCloser closer(key);
        ReadString(key, kDatabaseValueName, &settings.databasePath);
        ReadNumber(key, kBusyTimeoutValueName, &settings.busyTimeoutMs);
    }
    if (settings.databasePath.empty())
        settings.databasePath = detail::HomePath(kDefaultDatabaseFile);
    return settings;
}

}  // namespace store
