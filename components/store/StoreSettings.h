// Where the credential store keeps its database, and how long it waits for a
// database that another connection holds.
//
// Settings of the store's own, read from the user hive under
// HKEY_CURRENT_USER\SOFTWARE\Tessarine\Store each time a store is made.
// The SQLite store reads:
//   "Database"     REG_SZ     path of the database file (default: the home
//                             folder's "store.db")
//   "BusyTimeout"  REG_DWORD  milliseconds a call waits for a lock that
//                             another connection holds (default 5000)
// The server store (components/pgstore/) reads:
//   "Connection"   REG_SZ     the server's libpq connection string or URI
//                             (no default; never a password)
//   "Owner"        REG_SZ     whose rows the store is (default: the account
//                             name that GetUserNameA gives)
//   "LockTimeout"  REG_DWORD  milliseconds the store waits for the owner's
//                             lock that another session holds (default 5000)
#pragma once

#include <string>

#include "platform/Types.h"

namespace store {

inline constexpr char kStoreSettingsKey[] = "SOFTWARE\\Tessarine\\Store";
inline constexpr char kDatabaseValueName[] = "Database";
inline constexpr char kBusyTimeoutValueName[] = "BusyTimeout";
inline constexpr char kDefaultDatabaseFile[] = "store.db";
inline constexpr DWORD kDefaultBusyTimeoutMs = 5000;
inline constexpr char kConnectionValueName[] = "Connection";
inline constexpr char kOwnerValueName[] = "Owner";
inline constexpr char kLockTimeoutValueName[] = "LockTimeout";
inline constexpr DWORD kDefaultLockTimeoutMs = kDefaultBusyTimeoutMs;

struct StoreSettings {
    std::string databasePath;
    DWORD busyTimeoutMs = kDefaultBusyTimeoutMs;
};

// The settings as the registry has them now; a missing, empty or mistyped
// value gives its default.
StoreSettings ReadStoreSettings();

struct ServerStoreSettings {
    std::string connection;
    std::string owner;
    DWORD lockTimeoutMs = kDefaultLockTimeoutMs;
};

// The server store's settings as the registry has them now, by the same
// rules; an empty owner when neither the setting nor the account name can be
// had.
ServerStoreSettings ReadServerStoreSettings();

}  // namespace store
