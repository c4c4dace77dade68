// Where the credential store keeps its database, and how long it waits for a
// database that another connection holds.
//
// Both are settings of the store's own, read from the user hive under
// HKEY_CURRENT_USER\SOFTWARE\Tessarine\Store each time a store is made:
//   "Database"     REG_SZ     path of the database file (default: the home
//                             folder's "store.db")
//   "BusyTimeout"  REG_DWORD  milliseconds a call waits for a lock that
//                             another connection holds (default 5000)
#pragma once

#include <string>

#include "platform/Types.h"

namespace store {

inline constexpr char kStoreSettingsKey[] = "SOFTWARE\\Tessarine\\Store";
inline constexpr char kDatabaseValueName[] = "Database";
inline constexpr char kBusyTimeoutValueName[] = "BusyTimeout";
inline constexpr char kDefaultDatabaseFile[] = "store.db";
inline constexpr DWORD kDefaultBusyTimeoutMs = 5000;

struct StoreSettings {
    std::string databasePath;
    DWORD busyTimeoutMs = kDefaultBusyTimeoutMs;
};

// The settings as the registry has them now; a missing, empty or mistyped
// value gives its default.
StoreSettings ReadStoreSettings();

}  // namespace store
