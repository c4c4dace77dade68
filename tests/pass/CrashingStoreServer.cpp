// A test-only store server: the SQLite store, which kills its own process
// right after a chosen Save (tests/support/CrashingStore.h).
#include "components/store/CredentialStore.h"
#include "components/store/StoreServerExports.h"
#include "tests/support/CrashingStore.h"

WENDARO_STORE_SERVER_EXPORTS(test_support::CCrashingStore<store::CCredentialStore>)
