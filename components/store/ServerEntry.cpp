// The exports of the credential store's in-process server: one class, the
// store, stand-alone only. The server is in use while a store lives, while
// the host holds the class object or a LockServer(TRUE).
#include "components/store/CreationError.h"
#include "components/store/CredentialStore.h"
#include "module/host/ManageStorage.h"
#include "platform/ComClassFactory.h"
#include "platform/ComModule.h"

namespace {

// The class list before the module object that caches its class object in
// it, in this one file so that it is there when the module object is made.
ComClassEntry g_classes[] = {ComClassEntryFor<store::CCredentialStore>(CLSID_ManageStorage)};
CComModule g_module(g_classes);

}  // namespace

STDAPI DllGetClassObject(REFCLSID clsid, REFIID iid, LPVOID* object) {
    return g_module.DllGetClassObject(clsid, iid, object);
}

STDAPI DllCanUnloadNow() { return g_module.DllCanUnloadNow(); }

// The reason the last IClassFactory::CreateInstance in this process
// failed, e.g. "/home/u/.local/share/wendaro/store.db: not a credential store
// database: file is not a database"; "" after one that succeeded. Valid until
// the next CreateInstance in this process.
extern "C" const char* WendaroStoreLastError() { return store::LastCreationError(); }
