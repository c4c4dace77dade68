// The module's entry points and its static objects.
//
// The static objects of this one file, in the order C++ constructs them
// (and destroys them in reverse):
//   1. the support-library loader, whose hooks must be in place before
//      anything can call into the support library, and which unloads the
//      library when it is destroyed, last of all;
//   2. the class list, in which the module object caches the class object;
//   3. the module object, which ends first at unload, releasing the cached
//      class object while the support library is still loaded.
// Static objects of other files of the module do not call the support
// library while they are constructed or destroyed.
#include "module/foundation/SupportLibraryLoader.h"
#include "module/host/JXShellView.h"
#include "module/host/SupportExports.h"
#include "module/host/ZubModule.h"
#include "platform/ComClassFactory.h"
#include "platform/Loader.h"

namespace {

CSupportLibraryLoader g_supportLibraryLoader(kSupportLibraryName);
ComClassEntry g_classes[] = {ComClassEntryFor<CJXShellView>(CLSID_KAEShellView)};
CZubModule g_module(g_classes);

}  // namespace

STDAPI DllCanUnloadNow() { return g_module.DllCanUnloadNow(); }

STDAPI DllGetClassObject(REFCLSID clsid, REFIID iid, LPVOID* object) {
    return g_module.DllGetClassObject(clsid, iid, object);
}

// The module writes no registration of its own; DllUnregisterServer is the
// same function.
STDAPI DllRegisterServer() { return E_NOTIMPL; }
WENDARO_EXPORT_ALIAS(DllUnregisterServer, DllRegisterServer);

// Attach: the module object's checks decide. Detach: nothing to do here;
// the module object releases its class object when the static objects are
// destroyed right after. Thread attach and detach: nothing.
extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) return g_module.OnProcessAttach(instance) ? TRUE : FALSE;
    return TRUE;
}
