/*
 * Opens the owner's rows once, when the object is made, and records the outcome either way, so a
 * success also clears the reason left by an earlier failure.
 */
#include "components/pgstore/ServerStore.h"

#include <string>

#include "components/store/CreationError.h"
#include "components/store/StoreSettings.h"

namespace pgstore {

HRESULT CServerStore::FinalConstruct() {
    const store::StoreStatus status = database_.Open(store::ReadServerStoreSettings());
    store::SetLastCreationError(status == store::StoreStatus::kOk ? std::string()
                                                                  : database_.Message());
    return store::ResultOf(status);
}

}  // namespace pgstore
