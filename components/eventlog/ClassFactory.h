// The event manager's class objects: one static class factory per class,
// each making stand-alone objects (aggregation is not supported). A
// reference to a class object beyond its own keeps the server in use, as a
// LockServer(TRUE) does.
#pragma once

#include <new>

#include "components/eventlog/ServerLock.h"
#include "platform/Com.h"

namespace eventlog {

// `Object` is made with its one reference and queried for the interface.
template <typename Object>
class CClassFactory final : public IClassFactory {
  public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
        if (object == nullptr) return E_POINTER;
        if (iid == IID_IUnknown || iid == IID_IClassFactory) {
            *object = static_cast<IClassFactory*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override {
        eventlog::LockServer();
        return 2;
    }
    ULONG STDMETHODCALLTYPE Release() override {
        eventlog::UnlockServer();
        return 1;
    }

    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** object) override {
        if (object == nullptr) return E_POINTER;
        *object = nullptr;
        if (outer != nullptr) return CLASS_E_NOAGGREGATION;
        Object* instance = nullptr;
        try {
            instance = new Object();
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
        const HRESULT hr = instance->QueryInterface(iid, object);
        instance->Release();
        return hr;
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override {
        if (lock) {
            eventlog::LockServer();
        } else {
            eventlog::UnlockServer();
        }
        return S_OK;
    }
};

}  // namespace eventlog
