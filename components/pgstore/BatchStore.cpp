/*
 * Makes a store object and ties its database to one owner of the batch.
 */
#include "components/pgstore/BatchStore.h"

namespace pgstore {

HRESULT CreateBatchStore(CServerOwnerBatch* batch, const std::string& owner,
                         ComPtr<IManageStorage>* store) {
    store->Reset();
    return ComBoundary([&]() -> HRESULT {
        ComPtr<CComObject<CBatchStore>> made;
        // `made` holds the object's first reference, so a refused owner frees it on return.
        made.Attach(new CComObject<CBatchStore>());
        if (!batch->Attach(owner, made->Database())) return E_INVALIDARG;
        return made->QueryInterface(IID_IManageStorage,
                                    reinterpret_cast<void**>(store->ReleaseAndGetAddressOf()));
    });
}

}  // namespace pgstore
