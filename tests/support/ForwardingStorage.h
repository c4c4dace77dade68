// CForwardingStorage: an IManageStorage that passes every call on to another
// store, so that a test overrides only the call it changes (a longer length
// reported, a write recorded) and keeps the real store's behaviour for the
// rest.
//
// Objects live on the stack of their test; the reference count is kept for
// balance checks and never deletes the object. The inner store must outlive
// the wrapper.
#pragma once

#include "module/host/ManageStorage.h"

class CForwardingStorage : public IManageStorage {
  public:
    explicit CForwardingStorage(IManageStorage* inner) : inner_(inner) {}
    virtual ~CForwardingStorage() = default;
    CForwardingStorage(const CForwardingStorage&) = delete;
    CForwardingStorage& operator=(const CForwardingStorage&) = delete;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
        if (object == nullptr) return E_POINTER;
        if (iid == IID_IUnknown || iid == IID_IManageStorage) {
            *object = static_cast<IManageStorage*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    ULONG STDMETHODCALLTYPE Release() override { return --references_; }

    HRESULT STDMETHODCALLTYPE SelectSection(LONG reserved, const char* section) override {
        return inner_->SelectSection(reserved, section);
    }
    HRESULT STDMETHODCALLTYPE Save() override { return inner_->Save(); }
    HRESULT STDMETHODCALLTYPE DeleteSection() override { return inner_->DeleteSection(); }
    HRESULT STDMETHODCALLTYPE ListValueNames(char** list, DWORD* size) override {
        return inner_->ListValueNames(list, size);
    }
    HRESULT STDMETHODCALLTYPE ReadValue(const char* name, BYTE** data, DWORD* length) override {
        return inner_->ReadValue(name, data, length);
    }
    HRESULT STDMETHODCALLTYPE WriteValue(const char* name, const BYTE* data, DWORD length,
                                         LONG protect) override {
        return inner_->WriteValue(name, data, length, protect);
    }
    HRESULT STDMETHODCALLTYPE SetProtection(IUnknown* a, IUnknown* b) override {
        return inner_->SetProtection(a, b);
    }

    ULONG References() const { return references_; }

  protected:
    IManageStorage* Inner() const { return inner_; }

  private:
    IManageStorage* inner_;  // not owned
    ULONG references_ = 1;
};
