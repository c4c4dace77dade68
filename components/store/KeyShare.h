// CKeyShare: an authentication object that carries one share of the
// protection key (StoreProtection.h), made by CreateKeyShareObjects.
#pragma once

#include <array>
#include <atomic>

#include "components/store/StoreProtection.h"

namespace store {

class CKeyShare final : public IStoreKeyShare {
  public:
    // Copies share[kProtectionKeySize]; one reference for the caller.
    explicit CKeyShare(const BYTE* share);
    CKeyShare(const CKeyShare&) = delete;
    CKeyShare& operator=(const CKeyShare&) = delete;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
    HRESULT STDMETHODCALLTYPE GetKeyShare(BYTE* share, DWORD size) override;

  private:
    ~CKeyShare();

    std::atomic<ULONG> references_{1};
    std::array<BYTE, kProtectionKeySize> share_;
};

}  // namespace store
