// The exports of the server store's in-process server (StoreServerExports.h):
// the same class id as the SQLite store's, so that the registry's choice of
// file is the only difference.
#include "components/pgstore/ServerStore.h"
#include "components/store/StoreServerExports.h"

WENDARO_STORE_SERVER_EXPORTS(pgstore::CServerStore)
