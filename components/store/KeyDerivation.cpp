#include "components/store/KeyDerivation.h"

#include <cstring>

#include "components/store/StoreCrypto.h"

namespace store {

bool DeriveKeyFromPassphrase(const char* passphrase, size_t length, const BYTE* salt,
                             size_t saltLength, int log2N, int r, int p, BYTE* key) {
    SecureZeroMemory(key, kKeySize);
    if (log2N < 1 || log2N > 30 || r < 1 || p < 1 || p > kScryptMaxP || saltLength == 0) {
        return false;
    }
    const uint64_t n = uint64_t{1} << log2N;
    // scrypt needs 128 * r * (N + p + 2) bytes; r is bounded first so that the
    // product cannot overflow.
    if (static_cast<uint64_t>(r) > kScryptMaxMemory / 128 ||
        128 * static_cast<uint64_t>(r) * (n + p + 2) > kScryptMaxMemory) {
        return false;
    }
    SecretBytes master(kKeySize);
    const bool derived =
        crypto::Scrypt({passphrase, length}, {salt, saltLength}, n, static_cast<uint32_t>(r),
                       static_cast<uint32_t>(p), kScryptMaxMemory, master.data(), master.size());
    const char kProtectionKeyInfo[] = "wendaro store protection key";
    const bool ok = derived && DeriveSubKey(master.data(), kProtectionKeyInfo, key);
    if (!ok) SecureZeroMemory(key, kKeySize);
    return ok;
}

// HKDF-SHA256 (RFC 5869) without salt, for one block of output:
//   PRK = HMAC(HashLen zero bytes, key), OKM = HMAC(PRK, info | 0x01).
bool DeriveSubKey(const BYTE* key, const char* info, BYTE* out) {
    static const BYTE kNoSalt[kKeySize] = {};
    static const BYTE kFirstBlock = 0x01;
    SecretBytes pseudoRandomKey(kKeySize);
    const bool ok =
        crypto::HmacSha256(kNoSalt, kKeySize, {{key, kKeySize}}, pseudoRandomKey.data()) &&
        crypto::HmacSha256(pseudoRandomKey.data(), kKeySize,
                           {{info, std::strlen(info)}, {&kFirstBlock, 1}}, out);
    if (!ok) SecureZeroMemory(out, kKeySize);
    return ok;
}

bool MatchesKeyCheck(const BYTE* protectionKey, const BYTE* keyCheck, size_t checkLength) {
    SecretBytes expected(kKeySize);
    return checkLength == kKeySize && DeriveSubKey(protectionKey, kKeyCheckInfo, expected.data()) &&
           EqualSecrets(expected.data(), keyCheck, kKeySize);
}

bool EqualSecrets(const BYTE* a, const BYTE* b, size_t length) {
    // Every byte is looked at, whatever differs first; the volatile keeps
    // the compiler from ending the loop early.
    volatile BYTE difference = 0;
    for (size_t i = 0; i < length; ++i) difference = difference | (a[i] ^ b[i]);
    return difference == 0;
}

bool RandomBytes(BYTE* out, size_t length) { return crypto::RandomBytes(out, length); }

}  // namespace store
