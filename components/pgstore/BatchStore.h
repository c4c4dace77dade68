// CBatchStore: an IManageStorage object over one owner's rows of a
// CServerOwnerBatch (OwnerBatch.h), with the behaviour of every store object
// (components/store/ManagedStorage.h): what the administrator's side hands
// the instruction writer for each owner of a batch. Its Save commits that
// owner's group alone, in one statement on the batch's connection.
#pragma once

#include <string>

#include "components/pgstore/OwnerBatch.h"
#include "components/pgstore/ServerDatabase.h"
#include "components/store/ManagedStorage.h"
#include "platform/ComObject.h"
#include "platform/ComPtr.h"

namespace pgstore {

class CBatchStore
    : public CComObjectRoot<CBatchStore, ComInterface<IManageStorage, IID_IManageStorage>>,
      public store::CManagedStorage {
  public:
    static constexpr bool kAggregatable = false;

    CBatchStore() : CManagedStorage(&database_) {}
    CBatchStore(const CBatchStore&) = delete;
    CBatchStore& operator=(const CBatchStore&) = delete;

    CServerDatabase* Database() { return &database_; }

  protected:
    ~CBatchStore() = default;

  private:
    CServerDatabase database_;
};

// A store object over `owner`'s rows of `batch`, which must outlive it.
// E_INVALIDARG when the owner is not the batch's or has a store already;
// E_OUTOFMEMORY.
HRESULT CreateBatchStore(CServerOwnerBatch* batch, const std::string& owner,
                         ComPtr<IManageStorage>* store);

}  // namespace pgstore
