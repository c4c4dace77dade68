/*
 * Reads the settings once per object, opens the SQLite file they name, and records the reason of a
 * failure, or clears it, before returning the result.
 */
#include "components/store/CredentialStore.h"

#include <string>

#include "components/store/CreationError.h"
#include "components/store/StoreSettings.h"

namespace store {

HRESULT CCredentialStore::FinalConstruct() {
    const StoreSettings settings = ReadStoreSettings();
    const StoreStatus status = database_.Open(settings.databasePath, settings.busyTimeoutMs);
    SetLastCreationError(status == StoreStatus::kOk ? std::string() : database_.Message());
    return ResultOf(status);
}

}  // namespace store
