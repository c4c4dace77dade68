/*
 * Splits a protection key into two COM objects whose shares XOR back to it. One share is random
 * and the other is the key XORed with it, so either one alone tells nothing of the key. Each
 * object starts with one reference, hands out copies of its share, and wipes it when the last
 * Release destroys the object.
 */
#include "components/store/KeyShare.h"

#include <algorithm>
#include <new>

#include "components/store/KeyDerivation.h"
#include "platform/SecretBytes.h"

namespace store {

CKeyShare::CKeyShare(const BYTE* share) {
    std::copy(share, share + kProtectionKeySize, share_.begin());
}

CKeyShare::~CKeyShare() { SecureZeroMemory(share_.data(), share_.size()); }

HRESULT STDMETHODCALLTYPE CKeyShare::QueryInterface(REFIID iid, void** object) {
    if (object == nullptr) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IStoreKeyShare) {
        *object = static_cast<IStoreKeyShare*>(this);
        AddRef();
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

ULONG STDMETHODCALLTYPE CKeyShare::AddRef() { return ++references_; }

ULONG STDMETHODCALLTYPE CKeyShare::Release() {
    // Only the caller whose decrement reaches zero deletes; after that the local count is all that
    // may be read.
    const ULONG count = --references_;
    if (count == 0) delete this;
    return count;
}

HRESULT STDMETHODCALLTYPE CKeyShare::GetKeyShare(BYTE* share, DWORD size) {
    if (share == nullptr) return E_POINTER;
    if (size != kProtectionKeySize) return E_INVALIDARG;
    std::copy(share_.begin(), share_.end(), share);
    return S_OK;
}

HRESULT CreateKeyShareObjects(const BYTE* key, IUnknown** a, IUnknown** b) {
    if (a != nullptr) *a = nullptr;
    if (b != nullptr) *b = nullptr;
    if (key == nullptr || a == nullptr || b == nullptr) return E_POINTER;
    SecretBytes first(kProtectionKeySize);
    SecretBytes second(kProtectionKeySize);
    if (!RandomBytes(first.data(), first.size())) return E_FAIL;
    // A key byte 0x5A with random 0x3C gives 0x66, and 0x66 ^ 0x3C is 0x5A again.
    for (size_t i = 0; i < kProtectionKeySize; ++i) second[i] = key[i] ^ first[i];
    CKeyShare* shareA = new (std::nothrow) CKeyShare(first.data());
    CKeyShare* shareB = new (std::nothrow) CKeyShare(second.data());
    // Either allocation can fail alone. Release drops the survivor's only reference, and both
    // outputs are still NULL.
    if (shareA == nullptr || shareB == nullptr) {
        if (shareA != nullptr) shareA->Release();
        if (shareB != nullptr) shareB->Release();
        return E_OUTOFMEMORY;
    }
    *a = shareA;
    *b = shareB;
    return S_OK;
}

}  // namespace store
