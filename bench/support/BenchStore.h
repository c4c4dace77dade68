// What the store benchmarks share: the store server loaded as the module
// loads it, store objects made through its class object, and a bare SQLite
// connection to the store's own file with the store's pragmas, for the
// floors the store is measured against. All of it is setup, outside the
// timed loops.
#pragma once

#include <sqlite3.h>

#include <string>

#include "module/host/ManageStorage.h"
#include "platform/ComPtr.h"
#include "platform/InProcessServer.h"

namespace bench {

// The store server's file, as the registry names it (found beside the
// benchmark).
inline constexpr char kStoreServerFile[] = "wendaro_store.dll";

// A new store object from the loaded store `server`; empty when none can be
// made.
inline ComPtr<IManageStorage> CreateStore(const CInProcessServer& server) {
    ComPtr<IManageStorage> store;
    (void)server.CreateInstance(CLSID_ManageStorage, IID_IManageStorage, &store);
    return store;
}

// The store's file at `path`, opened with the journal and sync settings the
// store uses (WAL, synchronous FULL); NULL when it cannot be.
inline sqlite3* OpenBareDatabase(const std::string& path) {
    sqlite3* db = nullptr;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK ||
        sqlite3_exec(db, "PRAGMA journal_mode = WAL; PRAGMA synchronous = FULL;", nullptr, nullptr,
                     nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return nullptr;
    }
    return db;
}

}  // namespace bench
