// The exports of the credential store's in-process server.
#include <new>

#include "components/store/ServerLock.h"
#include "components/store/StoreClassFactory.h"
#include "module/host/ManageStorage.h"

STDAPI DllGetClassObject(REFCLSID clsid, REFIID iid, LPVOID* object) {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (!IsEqualCLSID(clsid, CLSID_ManageStorage)) return CLASS_E_CLASSNOTAVAILABLE;
    auto* factory = new (std::nothrow) store::CStoreClassFactory();
    if (factory == nullptr) return E_OUTOFMEMORY;
    const HRESULT hr = factory->QueryInterface(iid, object);
    factory->Release();
    return hr;
}

STDAPI DllCanUnloadNow() { return store::ServerInUse() ? S_FALSE : S_OK; }

// The reason the last IClassFactory::CreateInstance in this process
// failed, e.g. "/home/u/.local/share/wendaro/store.db: not a credential store
// database: file is not a database"; "" after one that succeeded. Valid until
// the next CreateInstance in this process.
extern "C" const char* WendaroStoreLastError() { return store::LastCreationError(); }
