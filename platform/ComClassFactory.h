// CComClassFactory: the class object of every class in a module's class list
// (ComModule.h), and ComClassEntryFor, which makes a class list entry.
//
// One class factory serves any object class: it is given the class's
// creator (ComCreateInstance<T>, ComObject.h) and is made as a
// CComObjectCached, so that references to it beyond its module's keep the
// module in use.
#pragma once

#include "platform/ComBoundary.h"
#include "platform/ComModule.h"
#include "platform/ComObject.h"

class WENDARO_COM_LOCAL CComClassFactory
    : public CComObjectRoot<CComClassFactory, ComInterface<IClassFactory, IID_IClassFactory>>,
      public IClassFactory {
  public:
    explicit CComClassFactory(ComCreatorFunction create) : create_(create) {}
    CComClassFactory(const CComClassFactory&) = delete;
    CComClassFactory& operator=(const CComClassFactory&) = delete;

    // NULL object: E_POINTER. *object is set to NULL first. An outer object
    // with any iid but IID_IUnknown: CLASS_E_NOAGGREGATION. Otherwise the
    // creator's result (ComCreateInstance's rules).
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** object) override {
        if (object == nullptr) return E_POINTER;
        *object = nullptr;
        if (outer != nullptr && !IsEqualIID(iid, IID_IUnknown)) return CLASS_E_NOAGGREGATION;
        return create_(outer, iid, object);
    }

    // Raises (TRUE) or lowers (FALSE) the module's lock count; S_OK.
    HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override {
        if (lock) {
            detail::ComModuleObject().Lock();
        } else {
            detail::ComModuleObject().Unlock();
        }
        return S_OK;
    }

  protected:
    ~CComClassFactory() = default;

  private:
    const ComCreatorFunction create_;
};

namespace detail {

// The ComClassObjectCreator of every class list entry.
WENDARO_COM_LOCAL inline HRESULT CreateCachedClassFactory(ComCreatorFunction create,
                                                          IUnknown** object) {
    return ComBoundary([&] {
        *object = static_cast<IClassFactory*>(new CComObjectCached<CComClassFactory>(create));
        return S_OK;
    });
}

}  // namespace detail

// The class list entry for class `clsid`, made as a T. `clsid` must outlive
// the entry.
template <typename T>
WENDARO_COM_LOCAL ComClassEntry ComClassEntryFor(const CLSID& clsid) {
    return ComClassEntry{&clsid, &ComCreateInstance<T>, &detail::CreateCachedClassFactory};
}
