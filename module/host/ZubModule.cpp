#include "module/host/ZubModule.h"

#include "module/foundation/ModuleInstance.h"
#include "module/host/HostCheck.h"

bool CZubModule::OnProcessAttach(HINSTANCE instance) {
    if (SetupFailed()) return false;
    // The result messages are read from the module's own string table.
    SetModuleInstance(instance);
    return IsListedAgent();
}
