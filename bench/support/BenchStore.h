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
#include "platform/Loader.h"

namespace bench {

// `proc` as the function type it has.
template <typename Function>
Function ProcAs(FARPROC proc) {
    return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(proc));
}

// The class object entry of the loaded store server `module`; NULL when it
// has none.
inline LPFNGETCLASSOBJECT StoreClassObject(HMODULE module) {
    return ProcAs<LPFNGETCLASSOBJECT>(GetProcAddress(module, "DllGetClassObject"));
}

// A new store object from `getClassObject`; empty when none can be made.
inline ComPtr<IManageStorage> CreateStore(LPFNGETCLASSOBJECT getClassObject) {
    ComPtr<IClassFactory> factory;
    ComPtr<IManageStorage> store;
    if (getClassObject == nullptr ||
        FAILED(getClassObject(CLSID_ManageStorage, IID_IClassFactory,
                              reinterpret_cast<void**>(factory.ReleaseAndGetAddressOf()))) ||
        FAILED(factory->CreateInstance(nullptr, IID_IManageStorage,
                                       reinterpret_cast<void**>(store.ReleaseAndGetAddressOf())))) {
        store.Reset();
    }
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
