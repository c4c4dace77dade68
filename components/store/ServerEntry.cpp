// The exports of the SQLite store's in-process server (StoreServerExports.h).
#include "components/store/CredentialStore.h"
#include "components/store/StoreServerExports.h"

WENDARO_STORE_SERVER_EXPORTS(store::CCredentialStore)
