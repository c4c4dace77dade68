// The backends of a build without the server store (the Windows build:
// agent/ServerStore.h): the SQLite store's alone.
#include "tests/store/StoreBackends.h"

namespace store::testing {

std::vector<const char*> BackendNames() { return {"sqlite"}; }

std::unique_ptr<CBackendUnderTest> MakeBackend(const std::string&) { return MakeSqliteBackend(); }

}  // namespace store::testing
