// The store's two authentication objects for a passphrase, made as the agent
// makes them once the user is authenticated: the protection key derived from
// the passphrase and checked against the store's verifier, split into the two
// key-share objects, the key wiped at once.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>

#include "components/store/StoreProtection.h"
#include "platform/ComPtr.h"
#include "platform/Types.h"

namespace test_support {

// The two authentication objects of `passphrase` into *a and *b (released
// first), each with one reference.
inline ::testing::AssertionResult MakeKeyShares(const std::string& databasePath,
                                                const char* passphrase, ComPtr<IUnknown>* a,
                                                ComPtr<IUnknown>* b) {
    std::array<BYTE, store::kProtectionKeySize> key{};
    std::string message;
    const store::PassphraseResult derived = store::DeriveProtectionKey(
        databasePath, passphrase, std::strlen(passphrase), key.data(), &message);
    if (derived != store::PassphraseResult::kOk) {
        return ::testing::AssertionFailure() << "no protection key: " << message;
    }
    const HRESULT made = store::CreateKeyShareObjects(key.data(), a->ReleaseAndGetAddressOf(),
                                                      b->ReleaseAndGetAddressOf());
    SecureZeroMemory(key.data(), key.size());
    if (FAILED(made)) return ::testing::AssertionFailure() << "no key shares: " << made;
    return ::testing::AssertionSuccess();
}

}  // namespace test_support
