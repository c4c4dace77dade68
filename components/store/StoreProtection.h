// Protected values: how the credential store gets its key, and how that key
// comes from the user's passphrase.
//
// The passphrase is stretched with scrypt (random 16-byte salt, N = 2^15,
// r = 8, p = 1) and turned into the 32-byte protection key (KeyDerivation.h
// has the chain). The salt, the parameters and a check of the key live in
// the store's own database (table store_protection), so that `wendaro init`,
// the agent and the administrator's side all find them where the values are.
//
// The agent hands the store the key through the two authentication objects
// it passes to SetProtection. Each answers IStoreKeyShare with one 32-byte
// share: the first a random one, the second the key XOR the first. Neither
// object alone gives the key; the store XORs the two shares, checks the
// result against the stored key check, keeps only the value key it derives,
// and wipes all of it when protection is withdrawn or the store is released.
#pragma once

#include <string>

#include "platform/Com.h"

namespace store {

inline constexpr size_t kProtectionKeySize = 32;

// {3F3690F9-8D14-4B00-8C37-F43C8A59475D}
inline constexpr IID IID_IStoreKeyShare = {
    0x3F3690F9, 0x8D14, 0x4B00, {0x8C, 0x37, 0xF4, 0x3C, 0x8A, 0x59, 0x47, 0x5D}};

struct IStoreKeyShare : IUnknown {
    // Slot 3. Copies the object's kProtectionKeySize-byte share into `share`.
    // E_POINTER for NULL, E_INVALIDARG when size is not kProtectionKeySize.
    virtual HRESULT STDMETHODCALLTYPE GetKeyShare(BYTE* share, DWORD size) = 0;

  protected:
    ~IStoreKeyShare() = default;
};

// Makes the two authentication objects for key[kProtectionKeySize], each with
// one reference for the caller. E_POINTER for NULL arguments; on failure
// both are NULL.
HRESULT CreateKeyShareObjects(const BYTE* key, IUnknown** a, IUnknown** b);

enum class PassphraseResult {
    kOk,
    kWrongPassphrase,
    kNoVerifier,      // the database has no passphrase yet
    kVerifierExists,  // CreatePassphraseVerifier: it has one already
    kStoreError,      // the database failed to open, read or write
};

// Stores the verifier of a new passphrase in the database at databasePath
// (created when missing). An existing verifier is kept (kVerifierExists):
// replacing it would make every protected value unreadable.
PassphraseResult CreatePassphraseVerifier(const std::string& databasePath, const char* passphrase,
                                          size_t length, std::string* message);

// Derives the protection key for `passphrase` into key[kProtectionKeySize]
// and checks it against the verifier, in constant time. Anything but kOk
// leaves key zeroed and, for kStoreError, a reason in *message (may be NULL).
PassphraseResult DeriveProtectionKey(const std::string& databasePath, const char* passphrase,
                                     size_t length, BYTE* key, std::string* message);

}  // namespace store
