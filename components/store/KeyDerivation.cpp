#include "components/store/KeyDerivation.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <cstring>

namespace store {

bool DeriveKeyFromPassphrase(const char* passphrase, size_t length, const BYTE* salt,
                             size_t saltLength, int log2N, int r, int p, BYTE* key) {
    OPENSSL_cleanse(key, kKeySize);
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
    const bool derived = EVP_PBE_scrypt(passphrase, length, salt, saltLength, n,
                                        static_cast<uint64_t>(r), static_cast<uint64_t>(p),
                                        kScryptMaxMemory, master.data(), master.size()) == 1;
    const char kProtectionKeyInfo[] = "wendaro store protection key";
    const bool ok = derived && DeriveSubKey(master.data(), kProtectionKeyInfo, key);
    if (!ok) {
        OPENSSL_cleanse(key, kKeySize);
        ERR_clear_error();
    }
    return ok;
}

bool DeriveSubKey(const BYTE* key, const char* info, BYTE* out) {
    EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
    EVP_KDF_CTX* context = kdf != nullptr ? EVP_KDF_CTX_new(kdf) : nullptr;
    EVP_KDF_free(kdf);
    if (context == nullptr) {
        ERR_clear_error();
        return false;
    }
    char digest[] = "SHA256";
    const OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<BYTE*>(key), kKeySize),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<char*>(info),
                                          std::strlen(info)),
        OSSL_PARAM_construct_end(),
    };
    const bool ok = EVP_KDF_derive(context, out, kKeySize, params) == 1;
    EVP_KDF_CTX_free(context);
    if (!ok) {
        OPENSSL_cleanse(out, kKeySize);
        ERR_clear_error();
    }
    return ok;
}

bool MatchesKeyCheck(const BYTE* protectionKey, const BYTE* keyCheck, size_t checkLength) {
    SecretBytes expected(kKeySize);
    return checkLength == kKeySize && DeriveSubKey(protectionKey, kKeyCheckInfo, expected.data()) &&
           EqualSecrets(expected.data(), keyCheck, kKeySize);
}

bool EqualSecrets(const BYTE* a, const BYTE* b, size_t length) {
    return CRYPTO_memcmp(a, b, length) == 0;
}

bool RandomBytes(BYTE* out, size_t length) {
    if (RAND_bytes(out, static_cast<int>(length)) == 1) return true;
    ERR_clear_error();
    return false;
}

}  // namespace store
