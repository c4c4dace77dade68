/*
 * Translates RSA keys between flat key blobs and OpenSSL key objects. A blob is two fixed headers
 * followed by little-endian numbers; one table gives their order and sizes for both directions,
 * and a public blob stops after the first entry, the modulus. Importing checks headers, ranges and
 * length before touching the numbers, then builds the key from parameters that point into the
 * caller's bytes. Exporting fills a local buffer and hands it over only when complete.
 */
#include "platform/crypt/CryptBlob.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/params.h>

#include <array>
#include <bit>
#include <cstring>

namespace detail {
namespace {

constexpr DWORD kMagicPublic = 0x31415352;   // "RSA1"
constexpr DWORD kMagicPrivate = 0x32415352;  // "RSA2"
constexpr DWORD kHeaderBytes = sizeof(BLOBHEADER) + sizeof(RSAPUBKEY);

// OpenSSL reads unsigned integer parameters in the host's byte order; the
// blob's numbers are little-endian, so on a little-endian host they are
// handed over in place.
static_assert(std::endian::native == std::endian::little);

// The numbers after the headers, in blob order, with their lengths as
// fractions of the modulus length in bytes (1 = bits/8, 2 = bits/16).
struct BlobNumber {
    const char* name;
    DWORD divisor;
};
constexpr std::array<BlobNumber, 7> kPrivateNumbers = {{
    {OSSL_PKEY_PARAM_RSA_N, 1},
    {OSSL_PKEY_PARAM_RSA_FACTOR1, 2},
    {OSSL_PKEY_PARAM_RSA_FACTOR2, 2},
    {OSSL_PKEY_PARAM_RSA_EXPONENT1, 2},
    {OSSL_PKEY_PARAM_RSA_EXPONENT2, 2},
    {OSSL_PKEY_PARAM_RSA_COEFFICIENT1, 2},
    {OSSL_PKEY_PARAM_RSA_D, 1},
}};

struct BnFree {
    // Wipes the value before freeing it, because these numbers include primes.
    void operator()(BIGNUM* number) const { BN_clear_free(number); }
};
using UniqueBn = std::unique_ptr<BIGNUM, BnFree>;

UniqueBn NumberAt(const BYTE* data, DWORD length) {
    return UniqueBn(BN_lebin2bn(data, static_cast<int>(length), nullptr));
}

// A private blob whose primes do not multiply to its modulus would make the
// CRT arithmetic meaningless; it is refused as malformed.
bool PrimesMatchModulus(const BYTE* numbers, DWORD bits) {
    // The caller must already have checked the blob's length. For 2048 bits, the modulus takes
    // bytes 0 to 255, and the two primes start at 256 and 384.
    const DWORD full = bits / 8, half = bits / 16;
    UniqueBn n = NumberAt(numbers, full);
    UniqueBn p = NumberAt(numbers + full, half);
    UniqueBn q = NumberAt(numbers + full + half, half);
    UniqueBn product(BN_new());
    BN_CTX* context = BN_CTX_new();
    // The null tests come first, so a failed allocation counts as a mismatch and never reaches the
    // arithmetic.
    const bool match = n && p && q && product && context &&
                       BN_mul(product.get(), p.get(), q.get(), context) == 1 &&
                       BN_cmp(product.get(), n.get()) == 0;
    BN_CTX_free(context);
    return match;
}

}  // namespace

DWORD RsaBlobSize(BYTE blobType, DWORD bits) {
    // For 2048 bits, a public blob has 256 bytes after the headers; a private one adds five halves
    // of 128 and a 256-byte exponent, 1152 in all.
    DWORD size = kHeaderBytes + bits / 8;
    if (blobType == PRIVATEKEYBLOB) size += 5 * (bits / 16) + bits / 8;
    return size;
}

UniqueEvpPkey RsaKeyFromBlob(const BYTE* data, DWORD length, bool* isPrivate, HRESULT* error) {
    *error = NTE_BAD_DATA;
    if (data == nullptr || length < kHeaderBytes) return nullptr;
    BLOBHEADER header;
    RSAPUBKEY rsa;
    // Copied out because the caller's bytes need not be aligned for these structures.
    std::memcpy(&header, data, sizeof header);
    std::memcpy(&rsa, data + sizeof header, sizeof rsa);
    if (header.bType != PUBLICKEYBLOB && header.bType != PRIVATEKEYBLOB) {
        *error = NTE_BAD_TYPE;
        return nullptr;
    }
    if (header.bVersion != CUR_BLOB_VERSION) {
        *error = NTE_BAD_VER;
        return nullptr;
    }
    if (header.aiKeyAlg != CALG_RSA_KEYX) {
        *error = NTE_BAD_ALGID;
        return nullptr;
    }
    const bool priv = header.bType == PRIVATEKEYBLOB;
    if (rsa.magic != (priv ? kMagicPrivate : kMagicPublic)) return nullptr;
    // Must precede the size calculation and the modulus indexing below: it keeps the sizes small
    // and the modulus non-empty.
    if (rsa.bitlen < kRsaMinimumBits || rsa.bitlen > kRsaMaximumBits || rsa.bitlen % 16 != 0) {
        return nullptr;
    }
    if (rsa.pubexp < 3 || rsa.pubexp % 2 == 0) return nullptr;
    // A longer blob is accepted and its extra bytes are ignored.
    if (length < RsaBlobSize(header.bType, rsa.bitlen)) return nullptr;

    const BYTE* numbers = data + kHeaderBytes;
    const DWORD modulusBytes = rsa.bitlen / 8;
    if ((numbers[modulusBytes - 1] & 0x80) == 0) return nullptr;  // not a bitlen-bit modulus
    if (priv && !PrimesMatchModulus(numbers, rsa.bitlen)) return nullptr;

    // The two extra slots are for the public exponent and the end marker; a public key fills only
    // three of the nine.
    std::array<OSSL_PARAM, kPrivateNumbers.size() + 2> params;
    size_t count = 0;
    // The parameter stores this variable's address, so it must stay alive until the key is built.
    DWORD exponent = rsa.pubexp;
    params[count++] = OSSL_PARAM_construct_uint32(OSSL_PKEY_PARAM_RSA_E, &exponent);
    DWORD offset = 0;
    for (const BlobNumber& number : kPrivateNumbers) {
        const DWORD size = modulusBytes / number.divisor;
        // fromdata only reads the parameters.
        params[count++] =
            OSSL_PARAM_construct_BN(number.name, const_cast<BYTE*>(numbers + offset), size);
        offset += size;
        if (!priv) break;
    }
    params[count] = OSSL_PARAM_construct_end();

    UniqueEvpPkeyContext context(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
    EVP_PKEY* key = nullptr;
    if (!context || EVP_PKEY_fromdata_init(context.get()) != 1 ||
        EVP_PKEY_fromdata(context.get(), &key, priv ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY,
                          params.data()) != 1) {
        return nullptr;
    }
    *isPrivate = priv;
    *error = S_OK;
    return UniqueEvpPkey(key);
}

// On failure `blob` keeps its old contents. Asking for a private blob of a key that has only
// public numbers fails in the loop, when the first prime cannot be fetched.
bool RsaKeyToBlob(EVP_PKEY* key, BYTE blobType, SecretBytes& blob) {
    const int bits = EVP_PKEY_get_bits(key);
    if (bits < static_cast<int>(kRsaMinimumBits) || bits > static_cast<int>(kRsaMaximumBits) ||
        bits % 16 != 0) {
        return false;
    }
    // Starting from null makes OpenSSL allocate the number, which this function then owns and
    // frees.
    BIGNUM* exponentNumber = nullptr;
    if (EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_E, &exponentNumber) != 1) return false;
    const UniqueBn exponent(exponentNumber);
    // The header's exponent field has 32 bits; 65537 needs 17 and fits.
    if (BN_num_bits(exponent.get()) > 32) return false;

    const DWORD modulusBits = static_cast<DWORD>(bits);
    SecretBytes out(RsaBlobSize(blobType, modulusBits));
    const bool priv = blobType == PRIVATEKEYBLOB;
    const BLOBHEADER header{blobType, CUR_BLOB_VERSION, 0, CALG_RSA_KEYX};
    const RSAPUBKEY rsa{priv ? kMagicPrivate : kMagicPublic, modulusBits,
                        static_cast<DWORD>(BN_get_word(exponent.get()))};
    std::memcpy(out.data(), &header, sizeof header);
    std::memcpy(out.data() + sizeof header, &rsa, sizeof rsa);

    DWORD offset = kHeaderBytes;
    for (const BlobNumber& number : kPrivateNumbers) {
        BIGNUM* value = nullptr;
        if (EVP_PKEY_get_bn_param(key, number.name, &value) != 1) return false;
        const UniqueBn owned(value);
        const int size = static_cast<int>(modulusBits / 8 / number.divisor);
        // Pads with zeros at the high end, so a 127-byte value still fills its 128-byte slot and
        // later offsets hold. A value too large for its slot, such as a prime longer than half the
        // modulus, makes the export fail.
        if (BN_bn2lebinpad(owned.get(), out.data() + offset, size) != size) return false;
        offset += static_cast<DWORD>(size);
        if (!priv) break;
    }
    blob = std::move(out);
    return true;
}

}  // namespace detail
