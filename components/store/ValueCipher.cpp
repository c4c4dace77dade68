#include "components/store/ValueCipher.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include <climits>
#include <cstring>
#include <memory>

namespace store {

namespace {

struct CCipherContextFree {
    void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CCipherContextFree>;

std::string AdditionalData(const std::string& section, const char* name) {
    const size_t length = section.size();
    std::string data;
    data.reserve(4 + length + std::strlen(name));
    for (int shift = 0; shift < 32; shift += 8) {
        data.push_back(static_cast<char>((length >> shift) & 0xFF));
    }
    data += section;
    data += name;
    return data;
}

bool AddAdditionalData(EVP_CIPHER_CTX* context, const std::string& data) {
    int written = 0;
    return EVP_CipherUpdate(context, nullptr, &written,
                            reinterpret_cast<const unsigned char*>(data.data()),
                            static_cast<int>(data.size())) == 1;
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
}

bool CValueCipher::Seal(const std::string& section, const char* name, const BYTE* plain,
                        size_t length, SecretBytes* sealed) const {
    Wipe(sealed);
    if (!hasKey_ || length > INT_MAX - kSealOverhead) return false;
    sealed->resize(kSealOverhead + length);
    BYTE* nonce = sealed->data();
    BYTE* body = nonce + kNonceSize;
    BYTE* tag = body + length;
    CipherContext context(EVP_CIPHER_CTX_new());
    int written = 0;
    const bool ok =
        context && RandomBytes(nonce, kNonceSize) &&
        EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, key_.data(), nonce) == 1 &&
        AddAdditionalData(context.get(), AdditionalData(section, name)) &&
        (length == 0 ||
         EVP_EncryptUpdate(context.get(), body, &written, plain, static_cast<int>(length)) == 1) &&
        EVP_EncryptFinal_ex(context.get(), body + written, &written) == 1 &&
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, tag) == 1;
    if (!ok) {
        Wipe(sealed);
        ERR_clear_error();
    }
    return ok;
}

bool CValueCipher::Open(const std::string& section, const char* name, const BYTE* sealed,
                        size_t length, SecretBytes* plain) const {
    Wipe(plain);
    if (!hasKey_ || length < kSealOverhead || length > INT_MAX) return false;
    const size_t bodyLength = length - kSealOverhead;
    const BYTE* nonce = sealed;
    const BYTE* body = nonce + kNonceSize;
    const BYTE* tag = body + bodyLength;
    plain->resize(bodyLength);
    CipherContext context(EVP_CIPHER_CTX_new());
    int written = 0;
    int finalWritten = 0;
    BYTE finalBlock[16];
    const bool ok =
        context &&
        EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, key_.data(), nonce) == 1 &&
        AddAdditionalData(context.get(), AdditionalData(section, name)) &&
        (bodyLength == 0 || EVP_DecryptUpdate(context.get(), plain->data(), &written, body,
                                              static_cast<int>(bodyLength)) == 1) &&
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, kTagSize,
                            const_cast<BYTE*>(tag)) == 1 &&
        EVP_DecryptFinal_ex(context.get(), finalBlock, &finalWritten) == 1;
    if (!ok) {
        Wipe(plain);
        ERR_clear_error();
    }
    return ok;
}

}  // namespace store
