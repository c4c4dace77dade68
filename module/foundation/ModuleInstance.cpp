#include "module/foundation/ModuleInstance.h"

#include <atomic>

namespace {

// Set once at process attach and read by passes on host threads.
std::atomic<HINSTANCE> moduleInstance{nullptr};

}  // namespace

HINSTANCE GetModuleInstance() { return moduleInstance.load(); }

void SetModuleInstance(HINSTANCE instance) { moduleInstance.store(instance); }
