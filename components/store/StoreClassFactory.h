// CStoreClassFactory: the class object of the credential store, which
// DllGetClassObject hands out. Each CreateInstance opens the database that
// the store's settings name (StoreSettings.h) on a connection of its own.
#pragma once

#include <atomic>

#include "platform/Com.h"

namespace store {

class CStoreClassFactory final : public IClassFactory {
  public:
    // One reference for the caller.
    CStoreClassFactory();
    CStoreClassFactory(const CStoreClassFactory&) = delete;
    CStoreClassFactory& operator=(const CStoreClassFactory&) = delete;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;

    // No aggregation: CLASS_E_NOAGGREGATION when outer is given. A database
    // that cannot be opened, is not the store's or is damaged gives
    // kStoreDatabaseError (StoreResults.h), kStoreBusy when it stayed locked,
    // and the reason in WendaroStoreLastError(). *object is NULL on failure.
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** object) override;
    HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override;

  private:
    ~CStoreClassFactory();

    std::atomic<ULONG> references_{1};
};

}  // namespace store
