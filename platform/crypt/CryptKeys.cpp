// Key handles: generation, import and export of key blobs, key parameters.

#include <cstring>

#include "platform/crypt/CryptBlob.h"
#include "platform/crypt/CryptObjects.h"

using namespace detail;

namespace {

constexpr DWORD kDefaultRsaBits = 1024;
// OpenSSL 3 refuses to generate RSA keys below 512 bits; blobs of shorter keys
// still import (kRsaMinimumBits).
constexpr DWORD kRsaMinimumGeneratedBits = 512;
static_assert(kRsaMinimumGeneratedBits >= kRsaMinimumBits);
// CryptGenKey takes the modulus length from the upper 16 bits of its flags: 0x02000001 asks for
// 512 bits and an exportable pair.
constexpr unsigned kKeyLengthShift = 16;

// Writes the blob header, the key length as a DWORD and then the raw key bytes, so a 16-byte
// secret makes 8 + 4 + 16 = 28 bytes. The caller must already have checked the key's kind and its
// exportable flag.
BOOL ExportSymmetric(const CryptKey& key, BYTE* data, DWORD* length) {
    const DWORD keyBytes = static_cast<DWORD>(key.secret.size());
    const DWORD size = sizeof(BLOBHEADER) + sizeof(DWORD) + keyBytes;
    BOOL result = FALSE;
    // On false, FitsBuffer has put the needed size in *length and chosen the result, TRUE for a
    // size query and FALSE for a short buffer; data stays untouched.
    if (!FitsBuffer(data, *length, size, length, &result)) return result;
    const BLOBHEADER header{PLAINTEXTKEYBLOB, CUR_BLOB_VERSION, 0, key.algorithm};
    std::memcpy(data, &header, sizeof header);
    std::memcpy(data + sizeof header, &keyBytes, sizeof keyBytes);
    std::memcpy(data + sizeof header + sizeof keyBytes, key.secret.data(), keyBytes);
    *length = size;
    return TRUE;
}

BOOL ExportRsa(const CryptKey& key, BYTE blobType, BYTE* data, DWORD* length) {
    const DWORD bits = static_cast<DWORD>(EVP_PKEY_get_bits(key.rsa.get()));
    // The size follows from the blob type and the modulus length alone, so a size query is
    // answered without serialising the key.
    const DWORD size = RsaBlobSize(blobType, bits);
    BOOL result = FALSE;
    if (!FitsBuffer(data, *length, size, length, &result)) return result;
    SecretBytes blob;
    // The blob is built aside and copied only when its size is the one already promised to the
    // caller; a failure here leaves data and *length as they were.
    if (!RsaKeyToBlob(key.rsa.get(), blobType, blob) || blob.size() != size) {
        return CryptFail(NTE_FAIL);
    }
    std::memcpy(data, blob.data(), size);
    *length = size;
    return TRUE;
}

}  // namespace

extern "C" BOOL CryptGenKey(HCRYPTPROV provider, ALG_ID algorithm, DWORD flags, HCRYPTKEY* key) {
    OpenSslErrorScope scope;
    const std::shared_ptr<CryptProvider> state = Providers().Find(provider);
    if (!state) return CryptFail(NTE_BAD_UID);
    if (key == nullptr) return CryptFail(ERROR_INVALID_PARAMETER);
    if (algorithm != AT_KEYEXCHANGE && algorithm != CALG_RSA_KEYX) {
        return CryptFail(NTE_BAD_ALGID);
    }
    DWORD bits = flags >> kKeyLengthShift;
    if (bits == 0) bits = kDefaultRsaBits;
    // Below the length, only CRYPT_EXPORTABLE may be set. The length must also be a multiple of
    // 16: 528 passes, 520 leaves 8 and is refused.
    if ((flags & 0xFFFF & ~CRYPT_EXPORTABLE) != 0 || bits < kRsaMinimumGeneratedBits ||
        bits > kRsaMaximumBits || bits % 16 != 0) {
        return CryptFail(NTE_BAD_FLAGS);
    }
    auto pair = std::make_shared<CryptKey>();
    pair->rsa.reset(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(bits)));
    if (!pair->rsa) return CryptFail(NTE_FAIL);
    // The shared reference keeps the provider object alive for as long as the key, even after the
    // provider's handle is gone.
    pair->provider = state;
    pair->algorithm = CALG_RSA_KEYX;
    pair->rsaPrivate = true;
    pair->exportable = (flags & CRYPT_EXPORTABLE) != 0;
    // Storing comes before Keys().Add, so a failed store leaves no live handle behind and *key
    // unwritten.
    if (!StoreExchangePair(*state, *pair)) return CryptFail(NTE_FAIL);
    *key = Keys().Add(std::move(pair));
    return TRUE;
}

extern "C" BOOL CryptImportKey(HCRYPTPROV provider, const BYTE* data, DWORD length,
                               HCRYPTKEY wrappingKey, DWORD flags, HCRYPTKEY* key) {
    OpenSslErrorScope scope;
    const std::shared_ptr<CryptProvider> state = Providers().Find(provider);
    if (!state) return CryptFail(NTE_BAD_UID);
    // A null data pointer gets past this check only with length 0.
    if (key == nullptr || (data == nullptr && length != 0)) {
        return CryptFail(ERROR_INVALID_PARAMETER);
    }
    if (wrappingKey != 0) return CryptFail(NTE_BAD_KEY);
    // CRYPT_NO_SALT is accepted but changes nothing here.
    if ((flags & ~(CRYPT_EXPORTABLE | CRYPT_NO_SALT)) != 0) return CryptFail(NTE_BAD_FLAGS);
    auto imported = std::make_shared<CryptKey>();
    HRESULT error = S_OK;
    imported->rsa = RsaKeyFromBlob(data, length, &imported->rsaPrivate, &error);
    if (!imported->rsa) return CryptFail(error);
    imported->provider = state;
    imported->algorithm = CALG_RSA_KEYX;
    // The right to export comes from this call's flags, not from the blob: a private blob imported
    // without CRYPT_EXPORTABLE cannot be exported as one again. Unlike a generated pair, an
    // imported key does not go through StoreExchangePair.
    imported->exportable = (flags & CRYPT_EXPORTABLE) != 0;
    *key = Keys().Add(std::move(imported));
    return TRUE;
}

extern "C" BOOL CryptExportKey(HCRYPTKEY key, HCRYPTKEY exchangeKey, DWORD blobType, DWORD flags,
                               BYTE* data, DWORD* length) {
    OpenSslErrorScope scope;
    // This reference keeps the key alive through the call even if another thread destroys the
    // handle meanwhile.
    const std::shared_ptr<CryptKey> state = Keys().Find(key);
    if (!state) return CryptFail(NTE_BAD_KEY);
    if (length == nullptr) return CryptFail(ERROR_INVALID_PARAMETER);
    if (exchangeKey != 0) return CryptFail(NTE_BAD_KEY);
    if (flags != 0) return CryptFail(NTE_BAD_FLAGS);
    switch (blobType) {
        case PUBLICKEYBLOB:
        case PRIVATEKEYBLOB:
            if (!state->rsa) return CryptFail(NTE_BAD_KEY);
            // Both checks run before the size rules, so even a size query is refused. The missing
            // private half is tested first: a public-only key gives NTE_BAD_KEY whatever its
            // exportable flag says.
            if (blobType == PRIVATEKEYBLOB) {
                if (!state->rsaPrivate) return CryptFail(NTE_BAD_KEY);
                if (!state->exportable) return CryptFail(NTE_BAD_KEY_STATE);
            }
            return ExportRsa(*state, static_cast<BYTE>(blobType), data, length);
        case PLAINTEXTKEYBLOB:
            if (state->rsa) return CryptFail(NTE_BAD_KEY);
            if (!state->exportable) return CryptFail(NTE_BAD_KEY_STATE);
            return ExportSymmetric(*state, data, length);
        default:
            return CryptFail(NTE_BAD_TYPE);
    }
}

extern "C" BOOL CryptGetKeyParam(HCRYPTKEY key, DWORD parameter, BYTE* data, DWORD* length,
                                 DWORD flags) {
    const std::shared_ptr<CryptKey> state = Keys().Find(key);
    if (!state) return CryptFail(NTE_BAD_KEY);
    if (length == nullptr) return CryptFail(ERROR_INVALID_PARAMETER);
    if (flags != 0) return CryptFail(NTE_BAD_FLAGS);
    if (parameter != KP_BLOCKLEN) return CryptFail(NTE_BAD_TYPE);
    // The answer is in bits for both kinds: the modulus length for RSA, and 64 for a symmetric key
    // with 8-byte blocks.
    const DWORD bits = state->rsa ? static_cast<DWORD>(EVP_PKEY_get_bits(state->rsa.get()))
                                  : state->blockBytes * 8;
    BOOL result = FALSE;
    if (!FitsBuffer(data, *length, sizeof bits, length, &result)) return result;
    std::memcpy(data, &bits, sizeof bits);
    *length = sizeof bits;
    return TRUE;
}

extern "C" BOOL CryptSetKeyParam(HCRYPTKEY key, DWORD parameter, const BYTE* data, DWORD flags) {
    const std::shared_ptr<CryptKey> state = Keys().Find(key);
    if (!state) return CryptFail(NTE_BAD_KEY);
    if (flags != 0) return CryptFail(NTE_BAD_FLAGS);
    if (parameter != KP_IV || state->rsa) return CryptFail(NTE_BAD_TYPE);
    if (data == nullptr) return CryptFail(ERROR_INVALID_PARAMETER);
    // The call carries no length, so data must point to at least blockBytes bytes, and blockBytes
    // must not exceed the 16 bytes of iv.
    std::memcpy(state->iv.data(), data, state->blockBytes);
    return TRUE;
}

extern "C" BOOL CryptDestroyKey(HCRYPTKEY key) {
    // Removal only drops the table's reference; a call that already looked the key up finishes
    // with it. Destroying the same handle twice fails the second time.
    if (!Keys().Remove(key)) return CryptFail(NTE_BAD_KEY);
    return TRUE;
}
