// CManagedStorage: the IManageStorage behaviour that every store object has,
// over the backend that keeps its values (StoreBackend.h). An object class
// derives from it and from CComObjectRoot, and owns the backend.
//
// Sections and value names are byte strings compared exactly: names are
// case-sensitive, and callers spell them the same way each time. An empty
// value name is refused (ListValueNames ends its list with an empty name).
//
// Writes and deletions since the last Save are one group that Save commits;
// releasing the store without Save rolls it back. A change that the backend
// fails loses its whole group: the later ones are refused and Save answers
// kStoreChangesLost, so a group is never saved in part.
//
// Protected values (StoreProtection.h): written sealed with the value key,
// read back in plain form with their plaintext length. Without a key
// (SetProtection with objects that carry this store's key), a protected
// value reads as kStoreAccessDenied with no data, which callers take as
// absent, and a protected write is refused with kStoreAccessDenied. A plain
// write over a protected value replaces it. Deleting needs no key, and
// ListValueNames lists protected values' names too. While a key is
// installed the store holds a reference to both objects; SetProtection with
// the same two again keeps the key, anything else (NULLs included) wipes it
// and releases them, as does releasing the store.
//
// Results: S_OK; kStoreNotFound for a missing value; E_POINTER for a NULL
// name or out pointer; E_INVALIDARG for an empty name or NULL data with a
// non-zero length; the other codes of StoreResults.h. Every call first wipes
// the bytes that the previous ReadValue handed out.
//
// One thread at a time, as the interface says.
#pragma once

#include <string>
#include <vector>

#include "components/store/StoreBackend.h"
#include "components/store/ValueCipher.h"
#include "platform/SecretBytes.h"
#include "module/host/ManageStorage.h"
#include "platform/ComPtr.h"

namespace store {

// The HRESULT of a backend's status (StoreResults.h).
HRESULT ResultOf(StoreStatus status);

class CManagedStorage : public IManageStorage {
  public:
    CManagedStorage(const CManagedStorage&) = delete;
    CManagedStorage& operator=(const CManagedStorage&) = delete;

    HRESULT STDMETHODCALLTYPE SelectSection(LONG reserved, const char* section) override;
    HRESULT STDMETHODCALLTYPE Save() override;
    HRESULT STDMETHODCALLTYPE DeleteSection() override;
    HRESULT STDMETHODCALLTYPE ListValueNames(char** list, DWORD* size) override;
    HRESULT STDMETHODCALLTYPE ReadValue(const char* name, BYTE** data, DWORD* length) override;
    HRESULT STDMETHODCALLTYPE WriteValue(const char* name, const BYTE* data, DWORD length,
                                         LONG protect) override;
    HRESULT STDMETHODCALLTYPE SetProtection(IUnknown* a, IUnknown* b) override;

  protected:
    // `backend` is not owned: the object class owns it, as a member that it
    // declares after this base, so it is made after this object and gone
    // before this object's destructor runs, which does not touch it. No call
    // reaches it before the object class's FinalConstruct has opened it.
    explicit CManagedStorage(CStoreBackend* backend) : backend_(backend) {}
    ~CManagedStorage() = default;

  private:
    HRESULT ReadInto(const char* name);
    HRESULT InstallProtection(IUnknown* a, IUnknown* b);

    CStoreBackend* backend_;
    std::string section_;
    CValueCipher cipher_;
    // The authentication objects of the installed key, held while it is
    // installed; NULL without one.
    ComPtr<IUnknown> installedA_;
    ComPtr<IUnknown> installedB_;
    // The stored check of the protection key, once read; empty before.
    std::vector<BYTE> keyCheck_;
    // The bytes the last ReadValue handed out; wiped by the next call.
    SecretBytes readBuffer_;
    // Sealed bytes on their way to or from the backend.
    SecretBytes sealed_;
    // What a zero-length value points at: a read that succeeds never gives
    // NULL, which callers would take for an absent value.
    BYTE emptyValue_ = 0;
};

}  // namespace store
