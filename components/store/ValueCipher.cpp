#include "components/store/ValueCipher.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include <climits>
#include <cstring>
#include <memory>

namespace store {

namespace {

// AES-256-GCM, fetched once: fetching by name at every keying costs more than
// opening a short value.
const EVP_CIPHER* Aes256Gcm() {
    struct CCipherFree {
        void operator()(EVP_CIPHER* cipher) const { EVP_CIPHER_free(cipher); }
    };
    static const std::unique_ptr<EVP_CIPHER, CCipherFree> cipher(
        EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr));
    return cipher.get();
}

bool AddAdditionalData(EVP_CIPHER_CTX* context, const void* data, size_t length) {
    int written = 0;
    return length == 0 ||
           EVP_CipherUpdate(context, nullptr, &written, static_cast<const unsigned char*>(data),
                            static_cast<int>(length)) == 1;
}

}  // namespace

bool CValueCipher::SetKey(const BYTE* protectionKey) {
    Clear();
    hasKey_ = DeriveSubKey(protectionKey, kValueKeyInfo, key_.data());
    return hasKey_;
}

void CValueCipher::Clear() {
    OPENSSL_cleanse(key_.data(), key_.size());
    hasKey_ = false;
    Forget(&seal_);
    Forget(&open_);
}

void CValueCipher::Forget(CDirection* direction) {
    // Resetting frees the cipher's own state, key schedule included, wiped.
    if (direction->keyed) EVP_CIPHER_CTX_reset(direction->context.get());
    direction->keyed = false;
}

bool CValueCipher::Begin(CDirection* direction, bool encrypt, const BYTE* nonce,
                         const std::string& section, const char* name) {
    if (!direction->context) direction->context.reset(EVP_CIPHER_CTX_new());
    EVP_CIPHER_CTX* context = direction->context.get();
    const EVP_CIPHER* cipher = Aes256Gcm();
    if (context == nullptr || cipher == nullptr) return false;
    const int enc = encrypt ? 1 : 0;
    const bool ready =
        direction->keyed
            ? EVP_CipherInit_ex(context, nullptr, nullptr, nullptr, nonce, enc) == 1
            : EVP_CipherInit_ex(context, cipher, nullptr, key_.data(), nonce, enc) == 1;
    direction->keyed = true;
    const size_t sectionLength = section.size();
    const BYTE sectionLengthBytes[4] = {
        static_cast<BYTE>(sectionLength), static_cast<BYTE>(sectionLength >> 8),
        static_cast<BYTE>(sectionLength >> 16), static_cast<BYTE>(sectionLength >> 24)};
    const bool ok = ready &&
                    AddAdditionalData(context, sectionLengthBytes, sizeof(sectionLengthBytes)) &&
                    AddAdditionalData(context, section.data(), sectionLength) &&
                    AddAdditionalData(context, name, std::strlen(name));
    if (!ok) Forget(direction);
    return ok;
}

bool CValueCipher::Seal(const std::string& section, const char* name, const BYTE* plain,
                        size_t length, SecretBytes* sealed) {
    Wipe(sealed);
    if (!hasKey_ || length > INT_MAX - kSealOverhead) return false;
    sealed->resize(kSealOverhead + length);
    BYTE* nonce = sealed->data();
    BYTE* body = nonce + kNonceSize;
    BYTE* tag = body + length;
    int written = 0;
    const bool ok =
        RandomBytes(nonce, kNonceSize) && Begin(&seal_, true, nonce, section, name) &&
        (length == 0 || EVP_EncryptUpdate(seal_.context.get(), body, &written, plain,
                                          static_cast<int>(length)) == 1) &&
        EVP_EncryptFinal_ex(seal_.context.get(), body + written, &written) == 1 &&
        EVP_CIPHER_CTX_ctrl(seal_.context.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, tag) == 1;
    if (!ok) {
        Forget(&seal_);
        Wipe(sealed);
        ERR_clear_error();
    }
    return ok;
}

bool CValueCipher::Open(const std::string& section, const char* name, const BYTE* sealed,
                        size_t length, SecretBytes* plain) {
    Wipe(plain);
    if (!hasKey_ || length < kSealOverhead || length > INT_MAX) return false;
    const size_t bodyLength = length - kSealOverhead;
    const BYTE* nonce = sealed;
    const BYTE* body = nonce + kNonceSize;
    const BYTE* tag = body + bodyLength;
    plain->resize(bodyLength);
    int written = 0;
    int finalWritten = 0;
    BYTE finalBlock[16];
    const bool ok =
        Begin(&open_, false, nonce, section, name) &&
        (bodyLength == 0 || EVP_DecryptUpdate(open_.context.get(), plain->data(), &written, body,
                                              static_cast<int>(bodyLength)) == 1) &&
        EVP_CIPHER_CTX_ctrl(open_.context.get(), EVP_CTRL_GCM_SET_TAG, kTagSize,
                            const_cast<BYTE*>(tag)) == 1 &&
        EVP_DecryptFinal_ex(open_.context.get(), finalBlock, &finalWritten) == 1;
    if (!ok) {
        Forget(&open_);
        Wipe(plain);
        ERR_clear_error();
    }
    return ok;
}

}  // namespace store
