/*
 * Makes stores on request and hands them out through COM, while counting itself among the server's
 * live objects from constructor to destructor. CreateInstance reads the settings anew on each
 * call, opens a store with them, records the outcome as the last creation error and then asks the
 * store for the wanted interface.
 */
#include "components/store/StoreClassFactory.h"

#include <new>

#include "components/store/CredentialStore.h"
#include "components/store/ServerLock.h"
#include "components/store/StoreSettings.h"

namespace store {

CStoreClassFactory::CStoreClassFactory() { ServerObjectCreated(); }

CStoreClassFactory::~CStoreClassFactory() { ServerObjectDestroyed(); }

HRESULT STDMETHODCALLTYPE CStoreClassFactory::QueryInterface(REFIID iid, void** object) {
    if (object == nullptr) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IClassFactory) {
        *object = static_cast<IClassFactory*>(this);
        AddRef();
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

ULONG STDMETHODCALLTYPE CStoreClassFactory::AddRef() { return ++references_; }

ULONG STDMETHODCALLTYPE CStoreClassFactory::Release() {
    // The count is kept in a local because references_ is gone once the object deletes itself.
    const ULONG count = --references_;
    if (count == 0) delete this;
    return count;
}

HRESULT STDMETHODCALLTYPE CStoreClassFactory::CreateInstance(IUnknown* outer, REFIID iid,
                                                             void** object) {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    try {
        std::string message;
        CCredentialStore* store = nullptr;
        const HRESULT created = CCredentialStore::Create(ReadStoreSettings(), &store, &message);
        if (FAILED(created)) {
            SetLastCreationError(message);
            return created;
        }
        SetLastCreationError({});
        const HRESULT hr = store->QueryInterface(iid, object);
        // Gives up this function's own reference: the caller's from QueryInterface keeps the store
        // alive, and without one the store goes away here.
        store->Release();
        return hr;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

HRESULT STDMETHODCALLTYPE CStoreClassFactory::LockServer(BOOL lock) {
    ServerLock(lock != FALSE);
    return S_OK;
}

}  // namespace store
