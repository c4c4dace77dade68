/*
 * Serves reads, writes and listings of the selected section from the backend, with sealing and
 * opening of protected values in between. SelectSection sets the section that the later calls work
 * on. SetProtection joins two key shares, checks the result against the stored key check and only
 * then gives it to the cipher, which protected reads and writes need. Each interface call starts
 * by wiping the read buffer, so a pointer from ReadValue is good only until the next call.
 */
#include "components/store/ManagedStorage.h"

#include <cstring>
#include <utility>

#include "components/store/KeyDerivation.h"
#include "components/store/StoreProtection.h"
#include "components/store/StoreResults.h"
#include "platform/ComBoundary.h"
#include "platform/ComPtr.h"

namespace store {

HRESULT ResultOf(StoreStatus status) {
    switch (status) {
        case StoreStatus::kOk:
            return S_OK;
        case StoreStatus::kNotFound:
            return kStoreNotFound;
        case StoreStatus::kBusy:
            return kStoreBusy;
        case StoreStatus::kChangesLost:
            return kStoreChangesLost;
        case StoreStatus::kError:
            break;
    }
    // Reached by kError and by a value outside the enumeration, so an unknown status is never
    // reported as success.
    return kStoreDatabaseError;
}

HRESULT STDMETHODCALLTYPE CManagedStorage::SelectSection(LONG, const char* section) {
    Wipe(&readBuffer_);
    if (section == nullptr) return E_POINTER;
    return ComBoundary([&] {
        section_.assign(section);
        return S_OK;
    });
}

HRESULT STDMETHODCALLTYPE CManagedStorage::Save() {
    Wipe(&readBuffer_);
    return ResultOf(backend_->Commit());
}

HRESULT STDMETHODCALLTYPE CManagedStorage::DeleteSection() {
    Wipe(&readBuffer_);
    return ResultOf(backend_->DeleteSection(section_));
}

HRESULT STDMETHODCALLTYPE CManagedStorage::ListValueNames(char** list, DWORD* size) {
    Wipe(&readBuffer_);
    if (size != nullptr) *size = 0;
    if (list == nullptr) return E_POINTER;
    *list = nullptr;
    return ComBoundary([&] {
        std::string names;
        if (const StoreStatus status = backend_->ListNames(section_, &names);
            status != StoreStatus::kOk) {
            return ResultOf(status);
        }
        // A section without names is a success with a NULL list and size 0, not a block holding
        // just the end mark.
        if (names.empty()) return S_OK;
        // Each name with its NUL, then the empty name that ends the list.
        const size_t blockSize = names.size() + 1;
        // The caller owns the block and frees it with CoTaskMemFree. Names "a" and "bc" take 5
        // bytes with their NULs, so the block is 6.
        char* block = static_cast<char*>(CoTaskMemAlloc(blockSize));
        if (block == nullptr) return E_OUTOFMEMORY;
        std::memcpy(block, names.data(), names.size());
        block[names.size()] = '\0';
        *list = block;
        if (size != nullptr) *size = static_cast<DWORD>(blockSize);
        return S_OK;
    });
}

// Leaves the plain value in readBuffer_, whether it was stored plain or sealed. ReadValue does the
// wiping afterwards, so the early returns here need no cleanup.
HRESULT CManagedStorage::ReadInto(const char* name) {
    bool isProtected = false;
    const StoreStatus status = backend_->Read(section_, name, &sealed_, &isProtected);
    if (status != StoreStatus::kOk) return ResultOf(status);
    if (!isProtected) {
        // A plain value is already in its final form; the swap hands it over without another copy.
        readBuffer_.swap(sealed_);
        return S_OK;
    }
    // Asked before Open, so that a missing key is told apart from data that does not open.
    if (!cipher_.HasKey()) return kStoreAccessDenied;
    if (!cipher_.Open(section_, name, sealed_.data(), sealed_.size(), &readBuffer_)) {
        return kStoreInvalidData;
    }
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CManagedStorage::ReadValue(const char* name, BYTE** data, DWORD* length) {
    Wipe(&readBuffer_);
    if (length != nullptr) *length = 0;
    if (data == nullptr) return E_POINTER;
    *data = nullptr;
    if (name == nullptr) return E_POINTER;
    return ComBoundary([&] {
        const HRESULT hr = ReadInto(name);
        // Done before the result is looked at, so the backend's bytes go on success and failure
        // alike.
        Wipe(&sealed_);
        if (FAILED(hr)) {
            Wipe(&readBuffer_);
            return hr;
        }
        *data = readBuffer_.empty() ? &emptyValue_ : readBuffer_.data();
        if (length != nullptr) *length = static_cast<DWORD>(readBuffer_.size());
        return S_OK;
    });
}

// NULL data with length 0 deletes the value, while a non-NULL pointer with length 0 stores an
// empty one.
HRESULT STDMETHODCALLTYPE CManagedStorage::WriteValue(const char* name, const BYTE* data,
                                                      DWORD length, LONG protect) {
    Wipe(&readBuffer_);
    if (name == nullptr) return E_POINTER;
    if (*name == '\0' || (data == nullptr && length != 0)) return E_INVALIDARG;
    return ComBoundary([&] {
        // Comes before the protect and key checks, so a deletion works without a key even when
        // protect is set.
        if (data == nullptr) return ResultOf(backend_->Delete(section_, name));
        if (protect == 0) return ResultOf(backend_->Write(section_, name, data, length, false));
        if (!cipher_.HasKey()) return kStoreAccessDenied;
        if (!cipher_.Seal(section_, name, data, length, &sealed_)) return E_FAIL;
        const StoreStatus status =
            backend_->Write(section_, name, sealed_.data(), sealed_.size(), true);
        Wipe(&sealed_);
        return ResultOf(status);
    });
}

HRESULT STDMETHODCALLTYPE CManagedStorage::SetProtection(IUnknown* a, IUnknown* b) {
    Wipe(&readBuffer_);
    // The objects installed now, held: an object's share never changes, so
    // the same two give the same key, and holding them keeps another pair
    // from taking their addresses.
    if (a != nullptr && a == installedA_.Get() && b == installedB_.Get() && cipher_.HasKey()) {
        return S_OK;
    }
    // The old key goes before the new arguments are judged: a call that fails leaves the store
    // without a key, not with the previous one.
    installedA_.Reset();
    installedB_.Reset();
    cipher_.Clear();
    if (a == nullptr && b == nullptr) return S_OK;
    if (a == nullptr || b == nullptr) return E_INVALIDARG;
    return ComBoundary([&] {
        const HRESULT hr = InstallProtection(a, b);
        if (SUCCEEDED(hr)) {
            // Held only after success, so a refused pair is never taken for the installed one.
            installedA_ = ComPtr<IUnknown>(a);
            installedB_ = ComPtr<IUnknown>(b);
        }
        return hr;
    });
}

HRESULT CManagedStorage::InstallProtection(IUnknown* a, IUnknown* b) {
    ComPtr<IUnknown> holderA(a);
    ComPtr<IUnknown> holderB(b);
    ComPtr<IStoreKeyShare> shareA;
    ComPtr<IStoreKeyShare> shareB;
    if (FAILED(holderA.QueryTo(IID_IStoreKeyShare, &shareA)) ||
        FAILED(holderB.QueryTo(IID_IStoreKeyShare, &shareB))) {
        return kStoreAccessDenied;
    }
    SecretBytes key(kProtectionKeySize);
    SecretBytes other(kProtectionKeySize);
    if (FAILED(shareA->GetKeyShare(key.data(), kProtectionKeySize)) ||
        FAILED(shareB->GetKeyShare(other.data(), kProtectionKeySize))) {
        return kStoreAccessDenied;
    }
    // Undoes the split of CreateKeyShareObjects; key now holds the whole protection key and other
    // still one share.
    for (size_t i = 0; i < kProtectionKeySize; ++i) key[i] ^= other[i];

    // The record is written once, when the passphrase is set, and never
    // replaced: its key check is read once and kept. Until it exists it is
    // looked for again at every call.
    if (keyCheck_.empty()) {
        ProtectionRecord record;
        const StoreStatus status = backend_->ReadProtection(&record);
        // No passphrase was ever set: no key can be this store's.
        if (status == StoreStatus::kNotFound) return kStoreAccessDenied;
        if (status != StoreStatus::kOk) return ResultOf(status);
        // An empty check could not be told from one not yet read, since keyCheck_ uses empty for
        // that.
        if (record.keyCheck.empty()) return kStoreAccessDenied;
        keyCheck_ = std::move(record.keyCheck);
    }
    // Must come before SetKey: with a foreign key installed, WriteValue would seal values that
    // this store's own key cannot open.
    if (!MatchesKeyCheck(key.data(), keyCheck_.data(), keyCheck_.size())) {
        return kStoreAccessDenied;
    }
    return cipher_.SetKey(key.data()) ? S_OK : E_FAIL;
}

}  // namespace store
