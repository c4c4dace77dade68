// DecryptWithKeyBlob on a 146-byte 3DES instruction key header (two RSA-1024
// blocks, blob import included), and OpenSSL's raw RSA-1024 PKCS #1 v1.5
// private-key decryption of one block. The goal: the header takes at most
// 1.3 times two raw operations. The first decryption with a blob in a pass
// imports and sets up its key; later ones reuse it. Both are measured.

#include <benchmark/benchmark.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/rsa.h>

#include <cstdlib>
#include <vector>

#include "module/keys/KeyContainer.h"
#include "platform/testing/TemporaryHome.h"

namespace {

using Bytes = std::vector<BYTE>;

constexpr DWORD kHeaderLength = 146;
constexpr DWORD kPieceLength = 117;

// RSA-encrypts `plain` for `publicBlob` in 117-byte pieces, as the
// administrator's side does.
Bytes EncryptForBlob(HCRYPTPROV provider, const Bytes& publicBlob, const Bytes& plain) {
    HCRYPTKEY key = 0;
    if (!CryptImportKey(provider, publicBlob.data(), static_cast<DWORD>(publicBlob.size()), 0, 0,
                        &key)) {
        std::abort();
    }
    Bytes cipher;
    for (size_t offset = 0; offset < plain.size(); offset += kPieceLength) {
        const DWORD count =
            static_cast<DWORD>(std::min<size_t>(kPieceLength, plain.size() - offset));
        Bytes block(plain.begin() + offset, plain.begin() + offset + count);
        block.resize(128);
        DWORD length = count;
        if (!CryptEncrypt(key, 0, TRUE, 0, block.data(), &length, 128)) std::abort();
        cipher.insert(cipher.end(), block.begin(), block.end());
    }
    CryptDestroyKey(key);
    return cipher;
}

// A pair, its private blob and a header encrypted for it.
struct Fixture {
    detail::TemporaryHome home;
    Bytes privateBlob;
    Bytes cipher;

    bool Make() {
        CKeyContainer keys;
        if (!keys.Open() || !keys.GenerateKeyPair() || !keys.ExportPublicKey() ||
            !keys.ExportPrivateKey()) {
            return false;
        }
        const Bytes publicBlob(keys.PublicBlob(), keys.PublicBlob() + keys.PublicBlobLength());
        privateBlob.assign(keys.PrivateBlob(), keys.PrivateBlob() + keys.PrivateBlobLength());
        HCRYPTPROV provider = 0;
        CryptAcquireContextA(&provider, nullptr, nullptr, PROV_RSA_AES, CRYPT_VERIFYCONTEXT);
        cipher = EncryptForBlob(provider, publicBlob, Bytes(kHeaderLength, 0x5A));
        CryptReleaseContext(provider, 0);
        return true;
    }
};

bool DecryptHeader(CKeyContainer& keys, const Fixture& fixture, Bytes& data) {
    data = fixture.cipher;
    DWORD length = static_cast<DWORD>(data.size());
    return keys.DecryptWithKeyBlob(fixture.privateBlob.data(),
                                   static_cast<DWORD>(fixture.privateBlob.size()), data.data(),
                                   &length) &&
           length == kHeaderLength;
}

// Every instruction of a pass after the first one tried with the blob.
void BM_DecryptHeaderWithKeyBlob(benchmark::State& state) {
    Fixture fixture;
    CKeyContainer keys;
    if (!fixture.Make() || !keys.Open()) {
        state.SkipWithError("no key container");
        return;
    }
    Bytes data;
    for (auto _ : state) {
        if (!DecryptHeader(keys, fixture, data)) {
            state.SkipWithError("decryption failed");
            break;
        }
        benchmark::DoNotOptimize(data.data());
    }
}
BENCHMARK(BM_DecryptHeaderWithKeyBlob);

// The first instruction of a pass: the blob is imported and its key set up.
void BM_DecryptHeaderFirstUseOfBlob(benchmark::State& state) {
    Fixture fixture;
    if (!fixture.Make()) {
        state.SkipWithError("no key container");
        return;
    }
    Bytes data;
    for (auto _ : state) {
        state.PauseTiming();
        CKeyContainer keys;
        const bool opened = keys.Open();
        state.ResumeTiming();
        if (!opened || !DecryptHeader(keys, fixture, data)) {
            state.SkipWithError("decryption failed");
            break;
        }
        benchmark::DoNotOptimize(data.data());
        state.PauseTiming();
        keys.Close();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_DecryptHeaderFirstUseOfBlob);

// A fresh RSA-1024 pair and one 117-byte block encrypted with it under
// PKCS #1 v1.5, as the raw baselines use them; owns the key.
struct RawRsaBlock {
    EVP_PKEY* key = nullptr;
    Bytes cipher = Bytes(128);
    size_t cipherLength = 0;

    RawRsaBlock() : key(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(1024))) {
        EVP_PKEY_CTX* encryptor = EVP_PKEY_CTX_new(key, nullptr);
        EVP_PKEY_encrypt_init(encryptor);
        EVP_PKEY_CTX_set_rsa_padding(encryptor, RSA_PKCS1_PADDING);
        const Bytes plain(kPieceLength, 0x5A);
        cipherLength = cipher.size();
        EVP_PKEY_encrypt(encryptor, cipher.data(), &cipherLength, plain.data(), plain.size());
        EVP_PKEY_CTX_free(encryptor);
    }
    ~RawRsaBlock() { EVP_PKEY_free(key); }
    RawRsaBlock(const RawRsaBlock&) = delete;
    RawRsaBlock& operator=(const RawRsaBlock&) = delete;

    // One private-key decryption of the block through `context`.
    bool Decrypt(EVP_PKEY_CTX* context, Bytes& out) const {
        size_t outLength = out.size();
        return EVP_PKEY_decrypt(context, out.data(), &outLength, cipher.data(), cipherLength) == 1;
    }
};

EVP_PKEY_CTX* NewDecryptor(EVP_PKEY* key) {
    EVP_PKEY_CTX* context = EVP_PKEY_CTX_new(key, nullptr);
    if (EVP_PKEY_decrypt_init(context) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(context, RSA_PKCS1_PADDING) != 1) {
        EVP_PKEY_CTX_free(context);
        return nullptr;
    }
    return context;
}

void BM_RawRsa1024PrivateDecrypt(benchmark::State& state) {
    const RawRsaBlock block;
    EVP_PKEY_CTX* context = NewDecryptor(block.key);
    Bytes out(128);
    for (auto _ : state) {
        if (context == nullptr || !block.Decrypt(context, out)) {
            state.SkipWithError("decryption failed");
            break;
        }
        benchmark::DoNotOptimize(out.data());
    }
    EVP_PKEY_CTX_free(context);
}
BENCHMARK(BM_RawRsa1024PrivateDecrypt);

// The cold counterpart of the raw operation: OpenSSL alone building the key
// from its numbers and decrypting two blocks with it, which pays the same
// first-use set-up of the key as BM_DecryptHeaderFirstUseOfBlob.
void BM_RawRsa1024LoadKeyAndDecryptTwoBlocks(benchmark::State& state) {
    const RawRsaBlock block;
    OSSL_PARAM* numbers = nullptr;
    EVP_PKEY_todata(block.key, EVP_PKEY_KEYPAIR, &numbers);
    Bytes out(128);
    for (auto _ : state) {
        EVP_PKEY_CTX* loader = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
        EVP_PKEY* key = nullptr;
        EVP_PKEY_fromdata_init(loader);
        EVP_PKEY_fromdata(loader, &key, EVP_PKEY_KEYPAIR, numbers);
        bool decrypted = key != nullptr;
        for (int i = 0; decrypted && i < 2; ++i) {
            EVP_PKEY_CTX* context = NewDecryptor(key);
            decrypted = context != nullptr && block.Decrypt(context, out);
            EVP_PKEY_CTX_free(context);
        }
        EVP_PKEY_free(key);
        EVP_PKEY_CTX_free(loader);
        if (!decrypted) {
            state.SkipWithError("decryption failed");
            break;
        }
        benchmark::DoNotOptimize(out.data());
    }
    OSSL_PARAM_free(numbers);
}
BENCHMARK(BM_RawRsa1024LoadKeyAndDecryptTwoBlocks);

}  // namespace

BENCHMARK_MAIN();
