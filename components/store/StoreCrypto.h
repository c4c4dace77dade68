// The cryptography under the store's protection: one small interface with one
// side per platform, OpenSSL 3's libcrypto on Linux (StoreCryptoOpenSsl.cpp)
// and the system's BCrypt on Windows (StoreCryptoBCrypt.cpp). Both sides give
// the same bytes for the same input, so that a store written on one platform
// opens on the other; StoreCrypto_test.cpp holds the known answers that both
// must give (NIST's AES-GCM vectors, RFC 4231 for HMAC-SHA256, RFC 7914 for
// PBKDF2-HMAC-SHA256 and scrypt).
//
// Every function is safe to call from several threads at once; a CAesGcm
// object is used by one thread at a time. A failure leaves every output
// zeroed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>

#include "platform/Types.h"

namespace store::crypto {

inline constexpr size_t kSha256Size = 32;
inline constexpr size_t kAesKeySize = 32;
inline constexpr size_t kGcmNonceSize = 12;
inline constexpr size_t kGcmTagSize = 16;

// Bytes that a call only reads.
struct ByteRange {
    const void* data;
    size_t size;
};

// HMAC-SHA256 under key[keyLength] of the concatenation of `parts` into
// out[kSha256Size].
bool HmacSha256(const BYTE* key, size_t keyLength, std::initializer_list<ByteRange> parts,
                BYTE* out);

// PBKDF2 with HMAC-SHA256 (RFC 8018) into out[outLength]. REQUIRES:
// iterations >= 1.
bool Pbkdf2HmacSha256(ByteRange password, ByteRange salt, uint32_t iterations, BYTE* out,
                      size_t outLength);

// scrypt (RFC 7914) with cost n (a power of two above 1), block size r and
// parallelism p into out[outLength]. The caller bounds the cost: the call
// needs 128 * r * (n + p + 2) bytes of memory, which must not exceed
// maxMemory.
bool Scrypt(ByteRange passphrase, ByteRange salt, uint64_t n, uint32_t r, uint32_t p,
            uint64_t maxMemory, BYTE* out, size_t outLength);

// `length` bytes from the system's cryptographic random generator.
bool RandomBytes(BYTE* out, size_t length);

// AES-256 in GCM mode with a 12-byte nonce and a 16-byte tag, under one key
// whose schedule is made once by SetKey and wiped by Clear and the
// destructor.
class CAesGcm {
  public:
    CAesGcm();
    ~CAesGcm();
    CAesGcm(const CAesGcm&) = delete;
    CAesGcm& operator=(const CAesGcm&) = delete;

    // Takes key[kAesKeySize]; false leaves the object without a key.
    bool SetKey(const BYTE* key);
    void Clear();
    bool HasKey() const;

    // Encrypts plain[length] into cipher[length] (which may be plain) under
    // nonce[kGcmNonceSize], authenticating `additional` too, and writes the
    // tag into tag[kGcmTagSize].
    bool Seal(const BYTE* nonce, ByteRange additional, const BYTE* plain, size_t length,
              BYTE* cipher, BYTE* tag);
    // Decrypts cipher[length] into plain[length] when the tag matches the
    // nonce, the additional data and the ciphertext; false, with plain
    // zeroed, when any of them was changed.
    bool Open(const BYTE* nonce, ByteRange additional, const BYTE* cipher, size_t length,
              const BYTE* tag, BYTE* plain);

  private:
    struct CState;
    std::unique_ptr<CState> state_;
};

}  // namespace store::crypto
