// Encryption and decryption: RSA PKCS #1 v1.5 blocks in the platform's byte
// order, and 3DES and AES-256 in CBC mode with PKCS #5 padding.

#include <openssl/core_names.h>
#include <openssl/params.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <cstring>

#include "platform/crypt/CryptObjects.h"

using namespace detail;

namespace {

constexpr DWORD kPkcs1Overhead = 11;
// OpenSSL takes a cipher call's length as an int, so symmetric data is
// limited to the largest whole number of blocks below 2^31; a longer length
// would be cut short or read as negative.
constexpr ULONGLONG kLongestSymmetricData = 0x7FFFFFF0;

// Since OpenSSL 3.2 a failed PKCS #1 v1.5 unpadding returns a pseudo-random
// message instead of an error ("implicit rejection"); callers here try one
// stored key after another and must see a wrong key fail. Older libraries do
// not know the parameter and fail anyway.
#ifdef OSSL_ASYM_CIPHER_PARAM_IMPLICIT_REJECTION
constexpr char kImplicitRejection[] = OSSL_ASYM_CIPHER_PARAM_IMPLICIT_REJECTION;
#else
constexpr char kImplicitRejection[] = "implicit-rejection";
#endif

struct CipherContextFree {
    void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
using UniqueCipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree>;

// Turns implicit rejection off where the library knows it. False when it
// knows it but refuses the setting.
bool DisableImplicitRejection(EVP_PKEY_CTX* context) {
    const OSSL_PARAM* settable = EVP_PKEY_CTX_settable_params(context);
    if (settable == nullptr || OSSL_PARAM_locate_const(settable, kImplicitRejection) == nullptr) {
        return true;
    }
    unsigned int off = 0;
    const OSSL_PARAM params[] = {OSSL_PARAM_construct_uint(kImplicitRejection, &off),
                                 OSSL_PARAM_construct_end()};
    return EVP_PKEY_CTX_set_params(context, params) == 1;
}

DWORD ModulusBytes(const CryptKey& key) {
    return static_cast<DWORD>(EVP_PKEY_get_size(key.rsa.get()));
}

BOOL RsaEncrypt(const CryptKey& key, BYTE* data, DWORD* length, DWORD bufferLength) {
    const DWORD blockBytes = ModulusBytes(key);
    if (data == nullptr) {
        *length = blockBytes;
        return TRUE;
    }
    if (*length > blockBytes - kPkcs1Overhead) return CryptFail(NTE_BAD_LEN);
    BOOL result = FALSE;
    if (!FitsBuffer(data, bufferLength, blockBytes, length, &result)) return result;
    UniqueEvpPkeyContext context(EVP_PKEY_CTX_new(key.rsa.get(), nullptr));
    SecretBytes block(blockBytes);
    size_t written = block.size();
    if (!context || EVP_PKEY_encrypt_init(context.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_PADDING) != 1 ||
        EVP_PKEY_encrypt(context.get(), block.data(), &written, data, *length) != 1 ||
        written != blockBytes) {
        return CryptFail(NTE_FAIL);
    }
    std::reverse_copy(block.data(), block.data() + blockBytes, data);
    *length = blockBytes;
    return TRUE;
}

BOOL RsaDecrypt(const CryptKey& key, BYTE* data, DWORD* length) {
    if (!key.rsaPrivate) return CryptFail(NTE_BAD_KEY);
    const DWORD blockBytes = ModulusBytes(key);
    if (*length != blockBytes) return CryptFail(NTE_BAD_DATA);
    SecretBytes block(blockBytes);
    std::reverse_copy(data, data + blockBytes, block.data());
    UniqueEvpPkeyContext context(EVP_PKEY_CTX_new(key.rsa.get(), nullptr));
    if (!context || EVP_PKEY_decrypt_init(context.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_PADDING) != 1 ||
        !DisableImplicitRejection(context.get())) {
        return CryptFail(NTE_FAIL);
    }
    SecretBytes plain(blockBytes);
    size_t written = plain.size();
    if (EVP_PKEY_decrypt(context.get(), plain.data(), &written, block.data(), blockBytes) != 1) {
        return CryptFail(NTE_BAD_DATA);
    }
    std::memcpy(data, plain.data(), written);
    *length = static_cast<DWORD>(written);
    return TRUE;
}

const EVP_CIPHER* CipherOf(const CryptKey& key) {
    return key.algorithm == CALG_AES_256 ? EVP_aes_256_cbc() : EVP_des_ede3_cbc();
}

// One CBC pass over `length` bytes of `in` into `out`, with PKCS #5 padding
// added (encrypt) or checked and removed (decrypt). *written is the output
// length.
bool RunCipher(const CryptKey& key, bool encrypt, const BYTE* in, DWORD length, BYTE* out,
               DWORD* written) {
    UniqueCipherContext context(EVP_CIPHER_CTX_new());
    int first = 0, last = 0;
    if (!context ||
        EVP_CipherInit_ex(context.get(), CipherOf(key), nullptr, key.secret.data(), key.iv.data(),
                          encrypt ? 1 : 0) != 1 ||
        EVP_CipherUpdate(context.get(), out, &first, in, static_cast<int>(length)) != 1 ||
        EVP_CipherFinal_ex(context.get(), out + first, &last) != 1) {
        return false;
    }
    *written = static_cast<DWORD>(first + last);
    return true;
}

BOOL SymmetricEncrypt(const CryptKey& key, BYTE* data, DWORD* length, DWORD bufferLength) {
    // Worked out in 64 bits: near 2^32 the padded length would wrap.
    const ULONGLONG padded =
        (static_cast<ULONGLONG>(*length) / key.blockBytes + 1) * key.blockBytes;
    if (padded > kLongestSymmetricData) return CryptFail(NTE_BAD_LEN);
    const auto size = static_cast<DWORD>(padded);
    BOOL result = FALSE;
    if (!FitsBuffer(data, bufferLength, size, length, &result)) return result;
    SecretBytes out(size);
    DWORD written = 0;
    if (!RunCipher(key, true, data, *length, out.data(), &written) || written != size) {
        return CryptFail(NTE_FAIL);
    }
    std::memcpy(data, out.data(), size);
    *length = size;
    return TRUE;
}

BOOL SymmetricDecrypt(const CryptKey& key, BYTE* data, DWORD* length) {
    if (*length > kLongestSymmetricData) return CryptFail(NTE_BAD_LEN);
    if (*length == 0 || *length % key.blockBytes != 0) return CryptFail(NTE_BAD_DATA);
    // Room for the update's output plus the block the final step may add.
    SecretBytes out(*length + key.blockBytes);
    DWORD written = 0;
    if (!RunCipher(key, false, data, *length, out.data(), &written)) {
        return CryptFail(NTE_BAD_DATA);
    }
    std::memcpy(data, out.data(), written);
    *length = written;
    return TRUE;
}

// The checks both directions share; NULL when the call must fail (the error
// is set).
std::shared_ptr<CryptKey> FindCipherKey(HCRYPTKEY key, HCRYPTHASH hash, BOOL final, DWORD flags,
                                        const DWORD* length) {
    std::shared_ptr<CryptKey> state = Keys().Find(key);
    if (!state) {
        CryptFail(NTE_BAD_KEY);
    } else if (length == nullptr) {
        CryptFail(ERROR_INVALID_PARAMETER);
    } else if (hash != 0) {
        CryptFail(NTE_BAD_HASH);
    } else if (!final || flags != 0) {
        CryptFail(NTE_BAD_FLAGS);
    } else {
        return state;
    }
    return nullptr;
}

}  // namespace

extern "C" BOOL CryptEncrypt(HCRYPTKEY key, HCRYPTHASH hash, BOOL final, DWORD flags, BYTE* data,
                             DWORD* length, DWORD bufferLength) {
    OpenSslErrorScope scope;
    const std::shared_ptr<CryptKey> state = FindCipherKey(key, hash, final, flags, length);
    if (!state) return FALSE;
    if (state->rsa) return RsaEncrypt(*state, data, length, bufferLength);
    return SymmetricEncrypt(*state, data, length, bufferLength);
}

extern "C" BOOL CryptDecrypt(HCRYPTKEY key, HCRYPTHASH hash, BOOL final, DWORD flags, BYTE* data,
                             DWORD* length) {
    OpenSslErrorScope scope;
    const std::shared_ptr<CryptKey> state = FindCipherKey(key, hash, final, flags, length);
    if (!state) return FALSE;
    if (data == nullptr && *length != 0) return CryptFail(ERROR_INVALID_PARAMETER);
    if (state->rsa) return RsaDecrypt(*state, data, length);
    return SymmetricDecrypt(*state, data, length);
}
