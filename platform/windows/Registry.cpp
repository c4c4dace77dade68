#include "platform/Registry.h"

// The real registry is no file of the home's: nothing to parse, nothing kept
// in the process that could go stale.
std::string detail::LastHiveError() { return {}; }

void detail::ReloadRegistryForTesting() {}
