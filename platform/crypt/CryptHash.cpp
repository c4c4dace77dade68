// Hash handles and key derivation.

#include <cstring>

#include "platform/crypt/CryptObjects.h"

using namespace detail;

namespace {

// The upper 16 bits of the derivation flags hold the wanted key length in bits: 192 << 16 asks for
// 192 bits.
constexpr unsigned kKeyLengthShift = 16;
// SHA-1 works on 64-byte blocks, so a padded hash value fills exactly one.
constexpr size_t kPadBytes = 64;
constexpr BYTE kInnerPad = 0x36;
constexpr BYTE kOuterPad = 0x5C;

struct DerivedAlgorithm {
    ALG_ID algorithm;
    // Serves twice: as the number of bytes DeriveBytes produces and, times 8, as the one nonzero
    // length accepted in the flags.
    DWORD keyBytes;
    DWORD blockBytes;
};
// keyBytes must not exceed 40 in a new row, because DeriveBytes has just two SHA-1 digests of 20
// bytes to copy from.
constexpr DerivedAlgorithm kDerivedAlgorithms[] = {
    {CALG_3DES, 24, 8},
    {CALG_AES_256, 32, 16},
};

// Key bytes from hash value `value`: the value itself when it is long enough,
// otherwise SHA1(64 x 0x36 ^ value) | SHA1(64 x 0x5C ^ value).
bool DeriveBytes(const std::array<BYTE, 20>& value, DWORD keyBytes, SecretBytes& key) {
    // The result is built in a local buffer and moved to `key` at the end, so a failed digest
    // leaves `key` as it was.
    SecretBytes out(keyBytes);
    if (keyBytes <= value.size()) {
        std::memcpy(out.data(), value.data(), keyBytes);
        key = std::move(out);
        return true;
    }
    // Room for both digests, 40 bytes. A 24-byte key takes the first digest and 4 bytes of the
    // second; a 32-byte key takes 12 of the second.
    SecretBytes stretched(2 * value.size());
    const BYTE pads[2] = {kInnerPad, kOuterPad};
    for (size_t half = 0; half < 2; ++half) {
        SecretBytes block(kPadBytes);
        std::memset(block.data(), pads[half], kPadBytes);
        // The XOR changes the first 20 bytes; the other 44 stay plain padding.
        for (size_t i = 0; i < value.size(); ++i) block.data()[i] ^= value[i];
        unsigned int size = 0;
        if (EVP_Digest(block.data(), kPadBytes, stretched.data() + half * value.size(), &size,
                       EVP_sha1(), nullptr) != 1) {
            return false;
        }
    }
    std::memcpy(out.data(), stretched.data(), keyBytes);
    key = std::move(out);
    return true;
}

}  // namespace

extern "C" BOOL CryptCreateHash(HCRYPTPROV provider, ALG_ID algorithm, HCRYPTKEY key, DWORD flags,
                                HCRYPTHASH* hash) {
    OpenSslErrorScope scope;
    const std::shared_ptr<CryptProvider> state = Providers().Find(provider);
    if (!state) return CryptFail(NTE_BAD_UID);
    if (hash == nullptr) return CryptFail(ERROR_INVALID_PARAMETER);
    if (algorithm != CALG_SHA1) return CryptFail(NTE_BAD_ALGID);
    if (key != 0) return CryptFail(NTE_BAD_KEY);
    if (flags != 0) return CryptFail(NTE_BAD_FLAGS);
    auto created = std::make_shared<CryptHash>();
    // A missing context and a failed initialisation are both reported as NTE_NO_MEMORY.
    if (created->context == nullptr ||
        EVP_DigestInit_ex(created->context, EVP_sha1(), nullptr) != 1) {
        return CryptFail(NTE_NO_MEMORY);
    }
    // The shared pointer keeps the provider object alive for as long as the hash, even if the
    // provider handle is released first.
    created->provider = state;
    *hash = Hashes().Add(std::move(created));
    return TRUE;
}

extern "C" BOOL CryptHashData(HCRYPTHASH hash, const BYTE* data, DWORD length, DWORD flags) {
    OpenSslErrorScope scope;
    const std::shared_ptr<CryptHash> state = Hashes().Find(hash);
    if (!state) return CryptFail(NTE_BAD_HASH);
    if (data == nullptr && length != 0) return CryptFail(ERROR_INVALID_PARAMETER);
    if (flags != 0) return CryptFail(NTE_BAD_FLAGS);
    if (state->finished) return CryptFail(NTE_BAD_HASH_STATE);
    // Zero bytes are accepted with a null pointer and skip the digest, but a finished hash has
    // already been refused above.
    if (length != 0 && EVP_DigestUpdate(state->context, data, length) != 1) {
        return CryptFail(NTE_FAIL);
    }
    return TRUE;
}

extern "C" BOOL CryptGetHashParam(HCRYPTHASH hash, DWORD parameter, BYTE* data, DWORD* length,
                                  DWORD flags) {
    OpenSslErrorScope scope;
    const std::shared_ptr<CryptHash> state = Hashes().Find(hash);
    if (!state) return CryptFail(NTE_BAD_HASH);
    if (length == nullptr) return CryptFail(ERROR_INVALID_PARAMETER);
    if (flags != 0) return CryptFail(NTE_BAD_FLAGS);
    DWORD number = 0;
    const BYTE* source = nullptr;
    DWORD size = sizeof number;
    switch (parameter) {
        case HP_ALGID:
            number = CALG_SHA1;
            source = reinterpret_cast<const BYTE*>(&number);
            break;
        case HP_HASHSIZE:
            number = static_cast<DWORD>(state->value.size());
            source = reinterpret_cast<const BYTE*>(&number);
            break;
        case HP_HASHVAL:
            size = static_cast<DWORD>(state->value.size());
            // The pointer is taken before the value is computed. That works because `value` is an
            // array inside the state, which Finish fills in place.
            source = state->value.data();
            break;
        default:
            return CryptFail(NTE_BAD_TYPE);
    }
    BOOL result = FALSE;
    if (!FitsBuffer(data, *length, size, length, &result)) return result;
    // Finishing closes the hash to more data, so it waits until the buffer is known to fit. A size
    // query or a short buffer returns above and leaves the hash open.
    if (parameter == HP_HASHVAL && !state->Finish()) return CryptFail(NTE_FAIL);
    std::memcpy(data, source, size);
    *length = size;
    return TRUE;
}

extern "C" BOOL CryptDestroyHash(HCRYPTHASH hash) {
    // Drops the table's reference; a call that has already looked up the hash keeps the object
    // until it returns.
    if (!Hashes().Remove(hash)) return CryptFail(NTE_BAD_HASH);
    return TRUE;
}

extern "C" BOOL CryptDeriveKey(HCRYPTPROV provider, ALG_ID algorithm, HCRYPTHASH hash, DWORD flags,
                               HCRYPTKEY* key) {
    OpenSslErrorScope scope;
    const std::shared_ptr<CryptProvider> state = Providers().Find(provider);
    if (!state) return CryptFail(NTE_BAD_UID);
    const std::shared_ptr<CryptHash> source = Hashes().Find(hash);
    if (!source) return CryptFail(NTE_BAD_HASH);
    if (key == nullptr) return CryptFail(ERROR_INVALID_PARAMETER);
    const DerivedAlgorithm* chosen = nullptr;
    for (const DerivedAlgorithm& candidate : kDerivedAlgorithms) {
        if (candidate.algorithm == algorithm) chosen = &candidate;
    }
    // The provider without AES has no AES keys to derive.
    if (chosen == nullptr || (algorithm == CALG_AES_256 && state->type != PROV_RSA_AES)) {
        return CryptFail(NTE_BAD_ALGID);
    }
    // Zero selects the algorithm's own length. Any other number must match it: 192 passes for 3DES
    // (24 * 8), 128 does not.
    const DWORD bits = flags >> kKeyLengthShift;
    if ((flags & 0xFFFF & ~(CRYPT_EXPORTABLE | CRYPT_NO_SALT)) != 0 ||
        (bits != 0 && bits != chosen->keyBytes * 8)) {
        return CryptFail(NTE_BAD_FLAGS);
    }
    // Runs after the argument checks, so a refused call leaves the hash open for more data or
    // another attempt. Once it succeeds, the hash accepts no further data.
    if (!source->Finish()) return CryptFail(NTE_FAIL);
    auto derived = std::make_shared<CryptKey>();
    if (!DeriveBytes(source->value, chosen->keyBytes, derived->secret)) return CryptFail(NTE_FAIL);
    derived->provider = state;
    derived->algorithm = algorithm;
    derived->blockBytes = chosen->blockBytes;
    derived->exportable = (flags & CRYPT_EXPORTABLE) != 0;
    *key = Keys().Add(std::move(derived));
    return TRUE;
}
