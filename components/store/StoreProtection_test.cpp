// The passphrase derivation, the key-share objects and the sub-keys. The
// verifier and the sealing of values, which every backend has, are tested
// with the store's contract (tests/store/StoreContract_test.cpp).
#include "components/store/StoreProtection.h"

#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

#include <array>

#include "components/store/KeyDerivation.h"
#include "components/store/StoreTesting.h"

namespace store {
namespace {

using Key = std::array<BYTE, kProtectionKeySize>;

const char kPassphrase[] = "correct horse battery staple";

// The cost comes from the database; a damaged or tampered record must be
// refused at once rather than allocate gigabytes or run for minutes.
TEST(PassphraseDerivationTest, CostsBeyondTheBoundsAreRefused) {
    const BYTE salt[kSaltSize] = {1, 2, 3};
    struct Row {
        const char* name;
        int log2N, r, p;
        bool derives;
    };
    const Row rows[] = {
        {"small cost", 10, 8, 1, true},     {"16 GiB", 24, 8, 1, false},
        {"huge r", 14, 1 << 30, 1, false},  {"huge p", 10, 1, 1 << 20, false},
        {"N beyond 2^30", 31, 1, 1, false}, {"r of zero", 10, 0, 1, false},
    };
    for (const Row& row : rows) {
        Key key{};
        key.fill(0xAA);
        EXPECT_EQ(DeriveKeyFromPassphrase(kPassphrase, sizeof(kPassphrase) - 1, salt, sizeof(salt),
                                          row.log2N, row.r, row.p, key.data()),
                  row.derives)
            << row.name;
        if (!row.derives) {
            EXPECT_EQ(key, Key{}) << row.name << ": the key is zeroed";
        }
    }
}

TEST(KeyShareTest, NeitherShareIsTheKeyAndTogetherTheyAre) {
    Key key{};
    for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<BYTE>(i * 7 + 1);
    ComPtr<IUnknown> a;
    ComPtr<IUnknown> b;
    ASSERT_HR(S_OK, CreateKeyShareObjects(key.data(), a.ReleaseAndGetAddressOf(),
                                          b.ReleaseAndGetAddressOf()));
    ComPtr<IStoreKeyShare> shareA;
    ComPtr<IStoreKeyShare> shareB;
    ASSERT_HR(S_OK, a.QueryTo(IID_IStoreKeyShare, &shareA));
    ASSERT_HR(S_OK, b.QueryTo(IID_IStoreKeyShare, &shareB));
    Key bytesA{};
    Key bytesB{};
    ASSERT_HR(S_OK, shareA->GetKeyShare(bytesA.data(), kProtectionKeySize));
    ASSERT_HR(S_OK, shareB->GetKeyShare(bytesB.data(), kProtectionKeySize));
    EXPECT_NE(key, bytesA);
    EXPECT_NE(key, bytesB);
    Key joined{};
    for (size_t i = 0; i < key.size(); ++i) joined[i] = bytesA[i] ^ bytesB[i];
    EXPECT_EQ(key, joined);

    EXPECT_HR(E_INVALIDARG, shareA->GetKeyShare(bytesA.data(), 16));
    EXPECT_HR(E_POINTER, shareA->GetKeyShare(nullptr, kProtectionKeySize));
    EXPECT_HR(E_POINTER, CreateKeyShareObjects(key.data(), nullptr, b.ReleaseAndGetAddressOf()));
    EXPECT_EQ(nullptr, b.Get());
}

// The sub-keys are HKDF-SHA256 without salt: checked against OpenSSL's own
// HKDF.
TEST(KeyDerivationTest, SubKeysAreHkdfSha256WithoutSalt) {
    const auto reference = [](const Key& key, const std::string& info) {
        Key out{};
        EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
        EVP_KDF_CTX* context = EVP_KDF_CTX_new(kdf);
        EVP_KDF_free(kdf);
        char digest[] = "SHA256";
        const OSSL_PARAM params[] = {
            OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
            OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<BYTE*>(key.data()),
                                              key.size()),
            OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<char*>(info.data()),
                                              info.size()),
            OSSL_PARAM_construct_end(),
        };
        EXPECT_EQ(1, EVP_KDF_derive(context, out.data(), out.size(), params));
        EVP_KDF_CTX_free(context);
        return out;
    };
    Key zeros{};
    Key counting{};
    for (size_t i = 0; i < counting.size(); ++i) counting[i] = static_cast<BYTE>(i);
    Key ones{};
    ones.fill(0xFF);
    const struct {
        const char* name;
        Key key;
        std::string info;
    } rows[] = {
        {"value key", counting, kValueKeyInfo},     {"key check", counting, kKeyCheckInfo},
        {"zero key", zeros, kValueKeyInfo},         {"all ones, empty info", ones, ""},
        {"long info", ones, std::string(200, 'i')},
    };
    for (const auto& row : rows) {
        Key out{};
        ASSERT_TRUE(DeriveSubKey(row.key.data(), row.info.c_str(), out.data())) << row.name;
        EXPECT_EQ(reference(row.key, row.info), out) << row.name;
    }
}

}  // namespace
}  // namespace store
