// CCredentialStore: the IManageStorage object over the store's database.
//
// Sections and value names are byte strings compared exactly: names are
// case-sensitive, and callers spell them the same way each time. An empty
// value name is refused (ListValueNames ends its list with an empty name).
//
// Transactions (CStoreDatabase): the first write or deletion after a Save
// begins a write transaction that holds the database's write lock until the
// next Save commits it; releasing the store without Save rolls it back.
// Reads outside it see the latest commit of every process; reads inside it
// see that plus this store's own changes. A write or deletion that fails on
// the database loses its whole group: the later ones are refused and Save
// answers kStoreChangesLost, so a group is never saved in part. Callers Save
// after each group of writes, so the lock is held for one group only; other
// processes' writes wait for it up to the busy timeout (StoreSettings.h) and
// then fail with kStoreBusy, and their reads never wait.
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
// Made only by the server's class object (ServerEntry.cpp), stand-alone: it
// refuses aggregation. Each one opens the database that the store's settings
// name (StoreSettings.h) on a connection of its own.
//
// One thread at a time, as the interface says.
#pragma once

#include <string>
#include <vector>

#include "components/store/StoreDatabase.h"
#include "components/store/StoreSettings.h"
#include "components/store/ValueCipher.h"
#include "module/host/ManageStorage.h"
#include "platform/ComObject.h"
#include "platform/ComPtr.h"
#include "platform/SecretBytes.h"

namespace store {

class CCredentialStore
    : public CComObjectRoot<CCredentialStore, ComInterface<IManageStorage, IID_IManageStorage>>,
      public IManageStorage {
  public:
    static constexpr bool kAggregatable = false;

    CCredentialStore() = default;
    CCredentialStore(const CCredentialStore&) = delete;
    CCredentialStore& operator=(const CCredentialStore&) = delete;

    // Opens the database that the store's settings name. A database that
    // cannot be opened, is not the store's or is damaged gives
    // kStoreDatabaseError (StoreResults.h), one that stayed locked kStoreBusy;
    // the reason goes to WendaroStoreLastError() ("" on success).
    HRESULT FinalConstruct();

    HRESULT STDMETHODCALLTYPE SelectSection(LONG reserved, const char* section) override;
    HRESULT STDMETHODCALLTYPE Save() override;
    HRESULT STDMETHODCALLTYPE DeleteSection() override;
    HRESULT STDMETHODCALLTYPE ListValueNames(char** list, DWORD* size) override;
    HRESULT STDMETHODCALLTYPE ReadValue(const char* name, BYTE** data, DWORD* length) override;
    HRESULT STDMETHODCALLTYPE WriteValue(const char* name, const BYTE* data, DWORD length,
                                         LONG protect) override;
    HRESULT STDMETHODCALLTYPE SetProtection(IUnknown* a, IUnknown* b) override;

  protected:
    ~CCredentialStore() = default;

  private:
    HRESULT ReadInto(const char* name);
    HRESULT InstallProtection(IUnknown* a, IUnknown* b);

    CStoreDatabase database_;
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
    // Sealed bytes on their way to or from the database.
    SecretBytes sealed_;
    // What a zero-length value points at: a read that succeeds never gives
    // NULL, which callers would take for an absent value.
    BYTE emptyValue_ = 0;
};

}  // namespace store
