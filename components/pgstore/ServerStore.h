// CServerStore: the IManageStorage object of the server store, over one
// owner's rows on a PostgreSQL server (CServerDatabase); its behaviour is
// CManagedStorage's (components/store/ManagedStorage.h), the same as the
// SQLite store's.
//
// Made only by the server's class object (ServerEntry.cpp), stand-alone: it
// refuses aggregation. Each one opens a session of its own, as the store's
// settings say (Connection, Owner, LockTimeout: StoreSettings.h), and holds
// the owner's lock until it is released.
#pragma once

#include "components/pgstore/ServerDatabase.h"
#include "components/store/ManagedStorage.h"
#include "platform/ComObject.h"

namespace pgstore {

class CServerStore
    : public CComObjectRoot<CServerStore, ComInterface<IManageStorage, IID_IManageStorage>>,
      public store::CManagedStorage {
  public:
    static constexpr bool kAggregatable = false;

    CServerStore() : CManagedStorage(&database_) {}
    CServerStore(const CServerStore&) = delete;
    CServerStore& operator=(const CServerStore&) = delete;

    // Opens the owner's rows as the store's settings say. kStoreBusy when the
    // owner's lock stayed held beyond the lock timeout, kStoreDatabaseError
    // for anything else (settings, connection, rights); the reason, one line
    // naming the setting, goes to WendaroStoreLastError() ("" on success).
    HRESULT FinalConstruct();

  protected:
    ~CServerStore() = default;

  private:
    CServerDatabase database_;
};

}  // namespace pgstore
