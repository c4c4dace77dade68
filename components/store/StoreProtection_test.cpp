// The passphrase derivation, the key-share objects and the sub-keys. The
// verifier and the sealing of values, which every backend has, are tested
// with the store's contract (tests/store/StoreContract_test.cpp).
#include "components/store/StoreProtection.h"

#include <gtest/gtest.h>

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
    // Bytes not listed are zero. A fixed salt is enough, because the rows check whether a cost is
    // refused and not which key comes out.
    const BYTE salt[kSaltSize] = {1, 2, 3};
    struct Row {
        const char* name;
        int log2N, r, p;
        bool derives;
    };
    // scrypt needs about 128 * N * r bytes, where N is 2^log2N: log2N 10 with r 8 takes 1 MiB,
    // log2N 24 with r 8 takes 2^(7 + 24 + 3) bytes, the 16 GiB of the second row. A huge p costs
    // time instead, as the work is repeated p times.
    const Row rows[] = {
        {"small cost", 10, 8, 1, true},     {"16 GiB", 24, 8, 1, false},
        {"huge r", 14, 1 << 30, 1, false},  {"huge p", 10, 1, 1 << 20, false},
        {"N beyond 2^30", 31, 1, 1, false}, {"r of zero", 10, 0, 1, false},
    };
    for (const Row& row : rows) {
        Key key{};
        // Starts as a non-zero pattern, so that zeros after a refusal can only come from the
        // function clearing the buffer.
        key.fill(0xAA);
        // The length leaves out the literal's terminating NUL.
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
    // The bytes run 1, 8, 15 and so on up to 218 for the 32nd, all different and none zero, so a
    // swapped or dropped byte in the joined key would show.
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
    // The shares combine by XOR, byte by byte, so their order does not matter.
    for (size_t i = 0; i < key.size(); ++i) joined[i] = bytesA[i] ^ bytesB[i];
    EXPECT_EQ(key, joined);

    EXPECT_HR(E_INVALIDARG, shareA->GetKeyShare(bytesA.data(), 16));
    EXPECT_HR(E_POINTER, shareA->GetKeyShare(nullptr, kProtectionKeySize));
    // The pointer gives up its share from above before the call, so null afterwards means that a
    // failed creation did not hand out one share without the other.
    EXPECT_HR(E_POINTER, CreateKeyShareObjects(key.data(), nullptr, b.ReleaseAndGetAddressOf()));
    EXPECT_EQ(nullptr, b.Get());
}

// The sub-keys are HKDF-SHA256 without salt (RFC 5869, one block of
// output): known answers, the same on every platform.
TEST(KeyDerivationTest, SubKeysAreHkdfSha256WithoutSalt) {
    // The high half of a byte comes first: 0x08 becomes "08", and 32 bytes give the 64 digits of
    // the expected texts.
    const auto hex = [](const Key& key) {
        std::string text;
        for (BYTE byte : key) {
            text += "0123456789abcdef"[byte >> 4];
            text += "0123456789abcdef"[byte & 15];
        }
        return text;
    };
    Key zeros{};
    Key counting{};
    for (size_t i = 0; i < counting.size(); ++i) counting[i] = static_cast<BYTE>(i);
    Key ones{};
    ones.fill(0xFF);
    // The 200 bytes of the long info exceed SHA-256's 64-byte block, so the HMAC has to run over
    // several blocks.
    const struct {
        const char* name;
        Key key;
        std::string info;
        const char* expected;
    } rows[] = {
        {"value key", counting, kValueKeyInfo,
         "086065b0846a838367b9867d0c14c1287e674579ff6a0a96bab1ee9467bc7931"},
        {"key check", counting, kKeyCheckInfo,
         "90a03393832437f510edb6c803134cf8e03bcfd3b27f45bdb556e55447a681be"},
        {"zero key", zeros, kValueKeyInfo,
         "0575f3ce3a79cfd6f15ea03f745dd4450c5d47833813930c21f264c8a7f1bcff"},
        {"all ones, empty info", ones, "",
         "9646783147cda5003d5eba27061135eb58d3ef91edb54edb3a13e705bb83197d"},
        {"long info", ones, std::string(200, 'i'),
         "961c6508aabdb3cd7e2e2941bb02b1962ba5768d6be43873dc24cc950d2c7a02"},
    };
    for (const auto& row : rows) {
        Key out{};
        // A failed derivation ends the test, as its output would mean nothing; a wrong key below
        // still lets the other rows run.
        ASSERT_TRUE(DeriveSubKey(row.key.data(), row.info.c_str(), out.data())) << row.name;
        EXPECT_EQ(row.expected, hex(out)) << row.name;
    }
}

}  // namespace
}  // namespace store
