// Keys for tests: a key container opened with a fresh pair, a fresh pair's
// exported blobs, and the administrator's half of the formats (RSA
// encryption with a public blob, value encryption with an instruction key
// header), written with the CryptoAPI calls that side uses.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "module/keys/KeyContainer.h"
#include "platform/Crypt.h"
#include "platform/UniqueHandle.h"
#include "platform/testing/KeyBlobTesting.h"

namespace keytest {

using Bytes = std::vector<BYTE>;

// The bytes of a hexadecimal text (two digits a byte).
inline Bytes FromHex(const std::string& hex) {
    Bytes bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes.push_back(static_cast<BYTE>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

// Opens `keys` (the user's container in the current home) and gives it a
// fresh pair with both blobs exported, copied to *publicBlob and *privateBlob
// when they are given. A failed step fails the test fatally.
inline void OpenWithExportedPair(CKeyContainer* keys, Bytes* publicBlob = nullptr,
                                 Bytes* privateBlob = nullptr) {
    ASSERT_TRUE(keys->Open());
    ASSERT_TRUE(keys->GenerateKeyPair());
    ASSERT_TRUE(keys->ExportPublicKey());
    ASSERT_TRUE(keys->ExportPrivateKey());
    if (publicBlob != nullptr) {
        publicBlob->assign(keys->PublicBlob(), keys->PublicBlob() + keys->PublicBlobLength());
    }
    if (privateBlob != nullptr) {
        privateBlob->assign(keys->PrivateBlob(), keys->PrivateBlob() + keys->PrivateBlobLength());
    }
}

// A provider without a container, of `type`.
inline CCryptProvider VerifyContext(DWORD type = PROV_RSA_AES) {
    CCryptProvider provider;
    EXPECT_TRUE(CryptAcquireContextA(provider.Put(), nullptr, nullptr, type, CRYPT_VERIFYCONTEXT));
    return provider;
}

// An exported pair: PUBLICKEYBLOB and PRIVATEKEYBLOB.
struct KeyPair {
    Bytes publicBlob;
    Bytes privateBlob;
};

// A new exchange pair of the provider's default length, in no container.
inline KeyPair MakeKeyPair() {
    const CCryptProvider provider = VerifyContext();
    CCryptKey key;
    EXPECT_TRUE(CryptGenKey(provider.Get(), AT_KEYEXCHANGE, CRYPT_EXPORTABLE, key.Put()));
    return KeyPair{detail::ExportKeyBlob(key.Get(), PUBLICKEYBLOB),
                   detail::ExportKeyBlob(key.Get(), PRIVATEKEYBLOB)};
}

// `plain` encrypted for `publicBlob` in pieces of at most `piece` bytes, each
// a block in the platform's byte order.
inline Bytes EncryptForBlob(const Bytes& publicBlob, const Bytes& plain, size_t piece = 117) {
    const CCryptProvider provider = VerifyContext();
    CCryptKey key;
    EXPECT_TRUE(CryptImportKey(provider.Get(), publicBlob.data(),
                               static_cast<DWORD>(publicBlob.size()), 0, 0, key.Put()));
    Bytes cipher;
    for (size_t offset = 0; offset < plain.size(); offset += piece) {
        const size_t count = std::min(piece, plain.size() - offset);
        Bytes block(plain.begin() + offset, plain.begin() + offset + count);
        block.resize(512);
        DWORD length = static_cast<DWORD>(count);
        EXPECT_TRUE(CryptEncrypt(key.Get(), 0, TRUE, 0, block.data(), &length,
                                 static_cast<DWORD>(block.size())));
        cipher.insert(cipher.end(), block.begin(), block.begin() + length);
    }
    return cipher;
}

// The value key of `header` for `algorithm` (SHA-1 over key material and
// salt), with the header's IV set; exportable so that tests can read it.
inline CCryptKey ValueKey(const CCryptProvider& provider, const Bytes& header, ALG_ID algorithm) {
    const size_t ivLength = algorithm == CALG_AES_256 ? 16 : 8;
    const size_t materialLength = algorithm == CALG_AES_256 ? 256 : 128;
    CCryptHash hash;
    CCryptKey key;
    EXPECT_TRUE(CryptCreateHash(provider.Get(), CALG_SHA1, 0, 0, hash.Put()));
    EXPECT_TRUE(CryptHashData(hash.Get(), header.data() + 2 + ivLength,
                              static_cast<DWORD>(materialLength), 0));
    EXPECT_TRUE(CryptHashData(hash.Get(), header.data() + 2 + ivLength + materialLength, 8, 0));
    EXPECT_TRUE(CryptDeriveKey(provider.Get(), algorithm, hash.Get(), CRYPT_EXPORTABLE, key.Put()));
    EXPECT_TRUE(CryptSetKeyParam(key.Get(), KP_IV, header.data() + 2, 0));
    return key;
}

// `plain` encrypted as a value under `header`.
inline Bytes EncryptValue(const Bytes& header, ALG_ID algorithm, const Bytes& plain) {
    const CCryptProvider provider = VerifyContext();
    const CCryptKey key = ValueKey(provider, header, algorithm);
    Bytes data = plain;
    data.resize(plain.size() + 32);
    DWORD length = static_cast<DWORD>(plain.size());
    EXPECT_TRUE(
        CryptEncrypt(key.Get(), 0, TRUE, 0, data.data(), &length, static_cast<DWORD>(data.size())));
    data.resize(length);
    return data;
}

}  // namespace keytest
