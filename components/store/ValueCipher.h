// CValueCipher: seals and opens protected values with AES-256-GCM under the
// value key (KeyDerivation.h).
//
// Sealed form, as stored in store_value.data:
//   nonce (12 random bytes) | ciphertext (as long as the plaintext) | tag (16)
// The additional data binds the value to its place: the section's length as
// a 4-byte little-endian number, the section's bytes, then the name's bytes.
// A sealed value copied to another section or name fails to open.
//
// Each direction keeps one OpenSSL context, keyed at its first use after
// SetKey and given only a new nonce after that, so that a value is sealed or
// opened without a new context or key schedule. Clear, SetKey and the
// destructor wipe the contexts' key schedules with the key.
#pragma once

#include <openssl/evp.h>

#include <array>
#include <memory>
#include <string>

#include "components/store/KeyDerivation.h"
#include "platform/SecretBytes.h"
#include "platform/Types.h"

namespace store {

inline constexpr size_t kNonceSize = 12;
inline constexpr size_t kTagSize = 16;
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
    // Wipes the key and the contexts' key schedules.
    void Clear();
    bool HasKey() const { return hasKey_; }

    // Replaces *sealed with the sealed form of `plain`.
    bool Seal(const std::string& section, const char* name, const BYTE* plain, size_t length,
              SecretBytes* sealed);
    // Replaces *plain with the plaintext of `sealed`. False when the key is
    // wrong or the bytes were changed or moved; *plain is then empty.
    bool Open(const std::string& section, const char* name, const BYTE* sealed, size_t length,
              SecretBytes* plain);

  private:
    struct CContextFree {
        void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
    };
    // One direction's context and whether it holds the current key.
    struct CDirection {
        std::unique_ptr<EVP_CIPHER_CTX, CContextFree> context;
        bool keyed = false;
    };

    // Readies `direction` for a value under `nonce`: keys it when it does
    // not hold the key yet, else sets only the nonce. Then adds the value's
    // additional data. False leaves it unkeyed.
    bool Begin(CDirection* direction, bool encrypt, const BYTE* nonce, const std::string& section,
               const char* name);
    static void Forget(CDirection* direction);

    std::array<BYTE, kKeySize> key_{};
    bool hasKey_ = false;
    CDirection seal_;
    CDirection open_;
};

}  // namespace store
