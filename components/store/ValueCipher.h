// CValueCipher: seals and opens protected values with AES-256-GCM under the
// value key (KeyDerivation.h).
//
// Sealed form, as stored in store_value.data:
//   nonce (12 random bytes) | ciphertext (as long as the plaintext) | tag (16)
// The additional data binds the value to its place: the section's length as
// a 4-byte little-endian number, the section's bytes, then the name's bytes.
// A sealed value copied to another section or name fails to open.
//
// The cipher keeps the value key's AES-GCM schedule (crypto::CAesGcm) from
// SetKey on, so that a value is sealed or opened without a new key schedule.
// Clear, SetKey and the destructor wipe the schedule with the key.
#pragma once

#include <string>

#include "components/store/KeyDerivation.h"
#include "components/store/StoreCrypto.h"
#include "platform/SecretBytes.h"
#include "platform/Types.h"

namespace store {

inline constexpr size_t kNonceSize = crypto::kGcmNonceSize;
inline constexpr size_t kTagSize = crypto::kGcmTagSize;
inline constexpr size_t kSealOverhead = kNonceSize + kTagSize;

class CValueCipher {
  public:
    CValueCipher() = default;
    ~CValueCipher() { Clear(); }
    CValueCipher(const CValueCipher&) = delete;
    CValueCipher& operator=(const CValueCipher&) = delete;

    // Derives the value key from protectionKey[kKeySize]. False leaves the
    // cipher without a key.
    bool SetKey(const BYTE* protectionKey);
    // Wipes the key and its schedule.
    void Clear();
    bool HasKey() const { return cipher_.HasKey(); }

    // Replaces *sealed with the sealed form of `plain`.
    bool Seal(const std::string& section, const char* name, const BYTE* plain, size_t length,
              SecretBytes* sealed);
    // Replaces *plain with the plaintext of `sealed`. False when the key is
    // wrong or the bytes were changed or moved; *plain is then empty.
    bool Open(const std::string& section, const char* name, const BYTE* sealed, size_t length,
              SecretBytes* plain);

  private:
    crypto::CAesGcm cipher_;
};

}  // namespace store
