// CCredentialStore: the IManageStorage object over the store's SQLite file
// (CStoreDatabase); its behaviour is CManagedStorage's (ManagedStorage.h).
//
// Transactions (CStoreDatabase): the first write or deletion after a Save
// begins a write transaction that holds the database's write lock until the
// next Save commits it; releasing the store without Save rolls it back.
// Reads outside it see the latest commit of every process; reads inside it
// see that plus this store's own changes. A write or deletion that fails on
// the database fails at once and loses its whole group. Callers Save after
// each group of writes, so the lock is held for one group only; other
// processes' writes wait for it up to the busy timeout (StoreSettings.h) and
// then fail with kStoreBusy, and their reads never wait.
//
// Made only by the server's class object (ServerEntry.cpp), stand-alone: it
// refuses aggregation. Each one opens the database that the store's settings
// name (StoreSettings.h) on a connection of its own.
#pragma once

#include "components/store/ManagedStorage.h"
#include "components/store/StoreDatabase.h"
#include "platform/ComObject.h"

namespace store {

class CCredentialStore
    : public CComObjectRoot<CCredentialStore, ComInterface<IManageStorage, IID_IManageStorage>>,
      public CManagedStorage {
  public:
    static constexpr bool kAggregatable = false;

    CCredentialStore() : CManagedStorage(&database_) {}
    CCredentialStore(const CCredentialStore&) = delete;
    CCredentialStore& operator=(const CCredentialStore&) = delete;

    // Opens the database that the store's settings name. A database that
    // cannot be opened, is not the store's or is damaged gives
    // kStoreDatabaseError (StoreResults.h), one that stayed locked kStoreBusy;
    // the reason goes to WendaroStoreLastError() ("" on success).
    HRESULT FinalConstruct();

  protected:
    ~CCredentialStore() = default;

  private:
    CStoreDatabase database_;
};

}  // namespace store
