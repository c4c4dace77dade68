#include "components/store/KeyDerivation.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <cstring>
#include <initializer_list>
#include <memory>
#include <utility>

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

namespace {

struct CMacContextFree {
    void operator()(EVP_MAC_CTX* context) const { EVP_MAC_CTX_free(context); }
};
using MacContext = std::unique_ptr<EVP_MAC_CTX, CMacContextFree>;

// An HMAC-SHA256 context without a key, made once: fetching the MAC and the
// digest by name costs more than the HMAC itself, and every SetProtection
// derives twice. Each HMAC works on a copy of it; the copies take the key,
// so this one never holds anything secret. NULL when OpenSSL cannot give it.
const EVP_MAC_CTX* HmacSha256Template() {
    static const MacContext prepared = [] {
        EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
        MacContext context(mac != nullptr ? EVP_MAC_CTX_new(mac) : nullptr);
        EVP_MAC_free(mac);
        char digest[] = "SHA256";
        const OSSL_PARAM params[] = {
            OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
            OSSL_PARAM_construct_end(),
        };
        if (context && EVP_MAC_CTX_set_params(context.get(), params) != 1) context.reset();
        ERR_clear_error();
        return context;
    }();
    return prepared.get();
}

// HMAC-SHA256 of the concatenation of `parts` under key[kKeySize] into
// out[kKeySize].
bool HmacSha256(const BYTE* key, std::initializer_list<std::pair<const void*, size_t>> parts,
                BYTE* out) {
    const EVP_MAC_CTX* prepared = HmacSha256Template();
    MacContext context(prepared != nullptr ? EVP_MAC_CTX_dup(prepared) : nullptr);
    size_t written = 0;
    bool ok = context && EVP_MAC_init(context.get(), key, kKeySize, nullptr) == 1;
    for (const auto& [data, length] : parts) {
        ok = ok && EVP_MAC_update(context.get(), static_cast<const BYTE*>(data), length) == 1;
    }
    ok = ok && EVP_MAC_final(context.get(), out, &written, kKeySize) == 1 && written == kKeySize;
    if (!ok) {
        OPENSSL_cleanse(out, kKeySize);
        ERR_clear_error();
    }
    return ok;
}

}  // namespace

// HKDF-SHA256 (RFC 5869) without salt, for one block of output:
//   PRK = HMAC(HashLen zero bytes, key), OKM = HMAC(PRK, info | 0x01).
bool DeriveSubKey(const BYTE* key, const char* info, BYTE* out) {
    static const BYTE kNoSalt[kKeySize] = {};
    static const BYTE kFirstBlock = 0x01;
    SecretBytes pseudoRandomKey(kKeySize);
    const bool ok =
        HmacSha256(kNoSalt, {{key, kKeySize}}, pseudoRandomKey.data()) &&
        HmacSha256(pseudoRandomKey.data(), {{info, std::strlen(info)}, {&kFirstBlock, 1}}, out);
    if (!ok) OPENSSL_cleanse(out, kKeySize);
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
