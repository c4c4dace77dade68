// The exports of the server store's in-process server: the store's class,
// under the same class id as the SQLite store's, so that the registry's
// choice of file is the only difference. Stand-alone only. The server is in
// use while a store lives, while the host holds the class object or a
// LockServer(TRUE).
#include "components/pgstore/ServerStore.h"
#include "components/store/CreationError.h"
#include "module/host/ManageStorage.h"
#include "platform/ComClassFactory.h"
#include "platform/ComModule.h"

namespace {

// The class list before the module object that caches its class object in
// it, in this one file so that it is there when the module object is made.
ComClassEntry g_classes[] = {ComClassEntryFor<pgstore::CServerStore>(CLSID_ManageStorage)};
CComModule g_module(g_classes);

}  // namespace

STDAPI DllGetClassObject(REFCLSID clsid, REFIID iid, LPVOID* object) {
    return g_module.DllGetClassObject(clsid, iid, object);
}

STDAPI DllCanUnloadNow() { return g_module.DllCanUnloadNow(); }

// The reason the last IClassFactory::CreateInstance in this process failed,
// one line naming the setting at fault, e.g. "the store's Connection setting
// (HKCU\SOFTWARE\Tessarine\Store): cannot connect: ..."; "" after one that
// succeeded. Valid until the next CreateInstance in this process.
extern "C" const char* WendaroStoreLastError() { return store::LastCreationError(); }
