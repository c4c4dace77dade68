// The key derivations of the store's protection, over the primitives of
// StoreCrypto.h.
//
//   master        = scrypt(passphrase, salt, N = 2^log2N, r, p), 32 bytes
//   protection key = HKDF-SHA256(master, info "wendaro store protection key")
//   value key      = HKDF-SHA256(protection key, info "wendaro store value key")
//   key check      = HKDF-SHA256(protection key, info "wendaro store key check")
//
// The protection key is what the authentication objects carry. The value key
// encrypts values (CValueCipher); the key check is kept in the database so
// that a passphrase, or a key handed to SetProtection, can be recognised
// without keeping anything that decrypts.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/SecretBytes.h"
#include "platform/Types.h"

namespace store {

inline constexpr size_t kKeySize = 32;
inline constexpr size_t kSaltSize = 16;

// Default scrypt cost: 2^15 x 8 x 1, 32 MiB of memory.
inline constexpr int kScryptLog2N = 15;
inline constexpr int kScryptR = 8;
inline constexpr int kScryptP = 1;

// The most memory a derivation may take, whatever cost the stored record asks
// for: a damaged or tampered record must not make opening the store allocate
// gigabytes or run for minutes. Eight times the default cost.
inline constexpr uint64_t kScryptMaxMemory = 256ull << 20;
inline constexpr int kScryptMaxP = 4;

// The protection key for a passphrase into key[kKeySize]. False when the
// parameters are out of range (log2N 1-30, r >= 1, p 1-kScryptMaxP, at most
// kScryptMaxMemory of memory) or the derivation fails; key is then zeroed.
bool DeriveKeyFromPassphrase(const char* passphrase, size_t length, const BYTE* salt,
                             size_t saltLength, int log2N, int r, int p, BYTE* key);

// HKDF-SHA256 of kKeySize bytes of `key` with `info` into out[kKeySize].
bool DeriveSubKey(const BYTE* key, const char* info, BYTE* out);

inline constexpr char kValueKeyInfo[] = "wendaro store value key";
inline constexpr char kKeyCheckInfo[] = "wendaro store key check";

// Whether protectionKey[kKeySize] is the key whose check (as stored) is
// `keyCheck`, compared in constant time.
bool MatchesKeyCheck(const BYTE* protectionKey, const BYTE* keyCheck, size_t checkLength);

// Constant-time comparison of two byte strings of equal length.
bool EqualSecrets(const BYTE* a, const BYTE* b, size_t length);

// Fills `out` with `length` random bytes from the system's generator.
bool RandomBytes(BYTE* out, size_t length);

}  // namespace store
