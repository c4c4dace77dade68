// A test-only store server: the server store, which kills its own process
// right after a chosen Save (tests/support/CrashingStore.h).
#include "components/pgstore/ServerStore.h"
#include "components/store/StoreServerExports.h"
#include "tests/support/CrashingStore.h"

WENDARO_STORE_SERVER_EXPORTS(test_support::CCrashingStore<pgstore::CServerStore>)
