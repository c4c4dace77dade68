// The Linux side of StoreCrypto.h: OpenSSL 3's libcrypto.
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <climits>
#include <memory>

#include "components/store/StoreCrypto.h"

namespace store::crypto {

namespace {

// Wraps OpenSSL's EVP calls as HMAC-SHA256, PBKDF2, scrypt, random bytes and AES-256-GCM, with a
// bool for success. Outputs of a failed operation go through Failed, which zeroes them and empties
// OpenSSL's error queue. The HMAC template and the cipher are fetched once and shared, while
// contexts belong to unique_ptrs and are freed on every path. CAesGcm must be given a key by
// SetKey before Seal or Open works. Each of those two changes its own context on every call, so
// calls in the same direction on one object must not overlap.
struct CMacContextFree {
    void operator()(EVP_MAC_CTX* context) const { EVP_MAC_CTX_free(context); }
};
using MacContext = std::unique_ptr<EVP_MAC_CTX, CMacContextFree>;

struct CCipherContextFree {
    void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CCipherContextFree>;

// An HMAC-SHA256 context without a key, made once: fetching the MAC and the
// digest by name costs more than the HMAC itself. Each HMAC works on a copy
// of it; the copies take the key, so this one never holds anything secret.
// NULL when OpenSSL cannot give it.
const EVP_MAC_CTX* HmacSha256Template() {
    // The language runs this initializer once, even when threads race for it. A failure is kept as
    // well: the pointer then stays null and every later HMAC fails.
    static const MacContext prepared = [] {
        EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
        MacContext context(mac != nullptr ? EVP_MAC_CTX_new(mac) : nullptr);
        // The context holds its own reference to the MAC, so this one can go. A null from a failed
        // fetch is accepted.
        EVP_MAC_free(mac);
        char digest[] = "SHA256";
        // The size 0 makes OpenSSL measure the digest name with strlen.
        const OSSL_PARAM params[] = {
            OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
            OSSL_PARAM_construct_end(),
        };
        // Without its digest the context could not compute the MAC, so it is dropped and callers
        // see null.
        if (context && EVP_MAC_CTX_set_params(context.get(), params) != 1) context.reset();
        ERR_clear_error();
        return context;
    }();
    return prepared.get();
}

// AES-256-GCM, fetched once: fetching by name at every keying costs more than
// opening a short value.
const EVP_CIPHER* Aes256Gcm() {
    struct CCipherFree {
        void operator()(EVP_CIPHER* cipher) const { EVP_CIPHER_free(cipher); }
    };
    // A failed fetch is kept as null too, which SetKey checks for.
    static const std::unique_ptr<EVP_CIPHER, CCipherFree> cipher(
        EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr));
    return cipher.get();
}

// Returns false so that callers can write "ok || Failed(...)". OPENSSL_cleanse is used since a
// compiler may drop a plain memset of memory that is not read again.
bool Failed(BYTE* out, size_t length) {
    if (out != nullptr) OPENSSL_cleanse(out, length);
    ERR_clear_error();
    return false;
}

}  // namespace

// The parts are hashed as one run of bytes with nothing between them: "ab", "c" gives the same MAC
// as "a", "bc". A caller to whom the boundaries matter must put lengths or separators in. The
// output must have room for kSha256Size bytes.
bool HmacSha256(const BYTE* key, size_t keyLength, std::initializer_list<ByteRange> parts,
                BYTE* out) {
    const EVP_MAC_CTX* prepared = HmacSha256Template();
    MacContext context(prepared != nullptr ? EVP_MAC_CTX_dup(prepared) : nullptr);
    size_t written = 0;
    // From here a failure turns ok false, and the short circuits skip the remaining OpenSSL calls.
    bool ok = context && EVP_MAC_init(context.get(), key, keyLength, nullptr) == 1;
    for (const ByteRange& part : parts) {
        ok = ok &&
             EVP_MAC_update(context.get(), static_cast<const BYTE*>(part.data), part.size) == 1;
    }
    ok = ok && EVP_MAC_final(context.get(), out, &written, kSha256Size) == 1 &&
         written == kSha256Size;
    return ok || Failed(out, kSha256Size);
}

bool Pbkdf2HmacSha256(ByteRange password, ByteRange salt, uint32_t iterations, BYTE* out,
                      size_t outLength) {
    // OpenSSL takes these counts as int, so the limits are tested before the casts: 2147483648
    // iterations would otherwise turn negative.
    const bool ok =
        iterations >= 1 && iterations <= INT_MAX && password.size <= INT_MAX &&
        salt.size <= INT_MAX && outLength <= INT_MAX &&
        PKCS5_PBKDF2_HMAC(static_cast<const char*>(password.data), static_cast<int>(password.size),
                          static_cast<const unsigned char*>(salt.data), static_cast<int>(salt.size),
                          static_cast<int>(iterations), EVP_sha256(), static_cast<int>(outLength),
                          out) == 1;
    return ok || Failed(out, outLength);
}

bool Scrypt(ByteRange passphrase, ByteRange salt, uint64_t n, uint32_t r, uint32_t p,
            uint64_t maxMemory, BYTE* out, size_t outLength) {
    // OpenSSL itself checks the cost parameters, and fails when the work would need more than
    // maxMemory bytes.
    const bool ok = EVP_PBE_scrypt(static_cast<const char*>(passphrase.data), passphrase.size,
                                   static_cast<const unsigned char*>(salt.data), salt.size, n, r, p,
                                   maxMemory, out, outLength) == 1;
    return ok || Failed(out, outLength);
}

bool RandomBytes(BYTE* out, size_t length) {
    return (length <= INT_MAX && RAND_bytes(out, static_cast<int>(length)) == 1) ||
           Failed(out, length);
}

// One context per direction, keyed once; each value then sets only its nonce,
// so that it needs no new context or key schedule.
struct CAesGcm::CState {
    CipherContext seal;
    CipherContext open;
};

CAesGcm::CAesGcm() = default;
// Defined here, where CState is complete, because destroying the state needs its full type.
CAesGcm::~CAesGcm() { Clear(); }

// The old key goes first, so a failure leaves the object without any key. The new state is stored
// only once both contexts are keyed.
bool CAesGcm::SetKey(const BYTE* key) {
    Clear();
    auto state = std::make_unique<CState>();
    state->seal.reset(EVP_CIPHER_CTX_new());
    state->open.reset(EVP_CIPHER_CTX_new());
    const EVP_CIPHER* cipher = Aes256Gcm();
    if (cipher == nullptr || !state->seal || !state->open ||
        EVP_EncryptInit_ex(state->seal.get(), cipher, nullptr, key, nullptr) != 1 ||
        EVP_DecryptInit_ex(state->open.get(), cipher, nullptr, key, nullptr) != 1) {
        // Freeing a context wipes the key schedule it may hold.
        ERR_clear_error();
        return false;
    }
    state_ = std::move(state);
    return true;
}

void CAesGcm::Clear() { state_.reset(); }

bool CAesGcm::HasKey() const { return state_ != nullptr; }

namespace {

// A null output pointer tells GCM that the input is additional data, authenticated but not
// encrypted. It must come after the nonce and before the text.
bool AddAdditionalData(EVP_CIPHER_CTX* context, ByteRange additional) {
    int written = 0;
    return additional.size == 0 ||
           (additional.size <= INT_MAX &&
            EVP_CipherUpdate(context, nullptr, &written,
                             static_cast<const unsigned char*>(additional.data),
                             static_cast<int>(additional.size)) == 1);
}

}  // namespace

// The nonce must never repeat under one key, as GCM then loses both secrecy and authenticity; the
// caller has to see to that.
bool CAesGcm::Seal(const BYTE* nonce, ByteRange additional, const BYTE* plain, size_t length,
                   BYTE* cipher, BYTE* tag) {
    if (!state_ || length > INT_MAX) return Failed(tag, kGcmTagSize);
    EVP_CIPHER_CTX* context = state_->seal.get();
    int written = 0;
    int finalWritten = 0;
    // The null cipher and key keep those set by SetKey. The tag can be fetched only after the
    // final step.
    const bool ok = EVP_EncryptInit_ex(context, nullptr, nullptr, nullptr, nonce) == 1 &&
                    AddAdditionalData(context, additional) &&
                    (length == 0 || EVP_EncryptUpdate(context, cipher, &written, plain,
                                                      static_cast<int>(length)) == 1) &&
                    EVP_EncryptFinal_ex(context, cipher + written, &finalWritten) == 1 &&
                    EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GCM_GET_TAG, kGcmTagSize, tag) == 1;
    if (!ok) {
        Failed(cipher, length);
        return Failed(tag, kGcmTagSize);
    }
    return true;
}

bool CAesGcm::Open(const BYTE* nonce, ByteRange additional, const BYTE* cipher, size_t length,
                   const BYTE* tag, BYTE* plain) {
    if (!state_ || length > INT_MAX) return Failed(plain, length);
    EVP_CIPHER_CTX* context = state_->open.get();
    int written = 0;
    int finalWritten = 0;
    // GCM holds no bytes back for the final step; this only gives the call somewhere to point.
    BYTE finalBlock[16];
    // The update writes plaintext before the tag has been checked, which happens in the final
    // step. The tag must therefore be set before that step.
    const bool ok = EVP_DecryptInit_ex(context, nullptr, nullptr, nullptr, nonce) == 1 &&
                    AddAdditionalData(context, additional) &&
                    (length == 0 || EVP_DecryptUpdate(context, plain, &written, cipher,
                                                      static_cast<int>(length)) == 1) &&
                    EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GCM_SET_TAG, kGcmTagSize,
                                        const_cast<BYTE*>(tag)) == 1 &&
                    EVP_DecryptFinal_ex(context, finalBlock, &finalWritten) == 1;
    // Wipes plaintext that was decrypted but failed authentication.
    return ok || Failed(plain, length);
}

}  // namespace store::crypto
