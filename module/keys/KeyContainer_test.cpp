/*
 * Exercises the key container through its public methods, against key stores that the tests
 * create, break and inspect directly through CryptoAPI. The fixture fixes the user name, and with
 * it the container name, and most decryption tests start by opening the container, generating a
 * pair and copying out both blobs. Ciphertexts are then made from the public blob or from an
 * instruction key header, and have to open again or fail without changing the caller's buffer.
 * User name and version overrides outlive a test's objects, so TearDown resets them; a version has
 * to be set before Open for it to affect the provider chosen.
 */
#include "module/keys/KeyContainer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/testing/CryptTesting.h"
#include "platform/testing/TemporaryHome.h"
#include "platform/testing/VersionTesting.h"
#include "tests/support/KeyTesting.h"

namespace {

using keytest::Bytes;

// The fixture's user name, a blank and the fixed word; it has to change together with the name
// that SetUp sets.
constexpr char kAliceContainer[] = "alice SSOPROVISIONINGKEYS";

// Acquires without CRYPT_NEWKEYSET, so a container that is absent makes the call fail and is not
// created by the question. `flags` picks the store: 0 for the user's, CRYPT_MACHINE_KEYSET for the
// machine's.
bool ContainerExists(const char* name, DWORD flags) {
    CCryptProvider provider;
    return CryptAcquireContextA(provider.Put(), name, nullptr, PROV_RSA_AES, flags) != FALSE;
}

// Puts a regular file where the key folder belongs, so that no container can be found or created
// beneath it. Call it before anything creates the folder, because a file cannot be opened over an
// existing directory. The parent is created first since ofstream makes no directories.
void MakeUnusable(const std::string& folder) {
    std::filesystem::create_directories(std::filesystem::path(folder).parent_path());
    std::ofstream(folder) << "not a folder";
}

// Fills the header with a fixed pattern: 7, 38, 69 and so on, modulo 256. As 31 is odd, any 256
// consecutive bytes all differ, so a piece decrypted to the wrong place shows. A shorter header
// equals the start of a longer one.
Bytes Header(size_t length) {
    Bytes header(length);
    for (size_t i = 0; i < length; ++i) header[i] = static_cast<BYTE>(i * 31 + 7);
    return header;
}

class KeyContainerTest : public ::testing::Test {
  protected:
    void SetUp() override { detail::SetUserNameForTesting("alice"); }
    void TearDown() override {
        detail::ResetUserNameForTesting();
        detail::ResetReportedVersionForTesting();
    }

    // Opens `keys_` and gives it a fresh pair with both blobs exported.
    void OpenWithPair() { keytest::OpenWithExportedPair(&keys_, &publicBlob_, &privateBlob_); }

    // Uses the fixture's copy of the private blob, which stays that of the first pair even after
    // keys_ generates and exports another.
    BOOL Decrypt(Bytes& data, DWORD* length) {
        return keys_.DecryptWithKeyBlob(
            privateBlob_.data(), static_cast<DWORD>(privateBlob_.size()), data.data(), length);
    }

    // Declared before keys_ and therefore destroyed after it, so the container closes while the
    // home still exists.
    detail::TemporaryHome home_;
    CKeyContainer keys_;
    Bytes publicBlob_;
    Bytes privateBlob_;
};

TEST_F(KeyContainerTest, FirstOpenCreatesAndLaterOpensFindTheContainer) {
    EXPECT_FALSE(ContainerExists(kAliceContainer, 0));
    OpenWithPair();
    keys_.Close();
    EXPECT_TRUE(ContainerExists(kAliceContainer, 0));

    CKeyContainer later;
    ASSERT_TRUE(later.Open());
    // The generated pair was kept in the container that the later pass opened.
    CCryptProvider provider;
    // Opens the container by its literal name, without CKeyContainer, so that the name and the
    // stored pair are checked independently of the class.
    ASSERT_TRUE(CryptAcquireContextA(provider.Put(), kAliceContainer, nullptr, PROV_RSA_AES, 0));
    CCryptKey stored;
    ASSERT_TRUE(CryptGetUserKey(provider.Get(), AT_KEYEXCHANGE, stored.Put()));
    // 148 bytes are 20 of headers and the 128-byte modulus of a 1024-bit key.
    Bytes exported(148);
    DWORD length = static_cast<DWORD>(exported.size());
    ASSERT_TRUE(CryptExportKey(stored.Get(), 0, PUBLICKEYBLOB, 0, exported.data(), &length));
    EXPECT_EQ(exported, publicBlob_);
}

TEST_F(KeyContainerTest, UnusableUserStoreFallsBackToTheMachineStore) {
    MakeUnusable(detail::UserKeyFolder());
    ASSERT_TRUE(keys_.Open());
    EXPECT_TRUE(ContainerExists(kAliceContainer, CRYPT_MACHINE_KEYSET));
    keys_.Close();
    CKeyContainer later;
    // The container already exists in the machine store by now, so this pass gets it from the
    // third of Open's four attempts.
    EXPECT_TRUE(later.Open());
}

TEST_F(KeyContainerTest, NothingWorksWithoutAContainer) {
    MakeUnusable(detail::UserKeyFolder());
    MakeUnusable(detail::MachineKeyFolder());
    // With both folders blocked, all four attempts fail. The calls after it have to report failure
    // on an object that has no provider.
    EXPECT_FALSE(keys_.Open());
    EXPECT_FALSE(keys_.GenerateKeyPair());
    EXPECT_FALSE(keys_.ExportPublicKey());
    EXPECT_FALSE(keys_.ExportPrivateKey());
    Bytes data(128, 1);
    DWORD length = 128;
    // 146 bytes is a full 3DES header, so the DecryptValue call below cannot fail merely for a
    // short header.
    const Bytes header = Header(146);
    EXPECT_EQ(keys_.DecryptWithKeyBlob(header.data(), 146, data.data(), &length), 0);
    EXPECT_EQ(keys_.DecryptValue(header.data(), 146, &length, data.data(), CALG_3DES), 0);
}

TEST_F(KeyContainerTest, FailedUserNameGivesTheBlankPrefixedContainer) {
    // Replaces the name that SetUp set, and has to come before Open, which builds the container
    // name.
    detail::FailUserNameForTesting(ERROR_ACCESS_DENIED);
    ASSERT_TRUE(keys_.Open());
    EXPECT_TRUE(ContainerExists(" SSOPROVISIONINGKEYS", 0));
}

TEST_F(KeyContainerTest, AesProviderByVersion) {
    struct Row {
        DWORD major, minor;
        bool aes;
    };
    // 5.2 is the gap between two versions that have the provider, so a plain "at least 5.1" test
    // would fail this table. Using one object for all rows also shows that the answer is not
    // remembered.
    for (const Row row : {Row{5, 0, false}, Row{5, 1, true}, Row{5, 2, false}, Row{6, 0, true},
                          Row{6, 2, true}, Row{10, 0, true}}) {
        detail::SetReportedVersionForTesting(row.major, row.minor);
        EXPECT_EQ(keys_.HasAesProvider(), row.aes) << row.major << "." << row.minor;
    }
}

TEST_F(KeyContainerTest, BlobsAndTheirLifetime) {
    EXPECT_EQ(keys_.PublicBlob(), nullptr);
    EXPECT_EQ(keys_.PrivateBlobLength(), 0u);
    OpenWithPair();
    EXPECT_EQ(publicBlob_.size(), 148u);
    // 596 = 20 bytes of headers + 128 for the modulus + 5 * 64 for the two primes, two exponents
    // and the coefficient + 128 for the private exponent.
    EXPECT_EQ(privateBlob_.size(), 596u);
    keys_.Close();
    EXPECT_EQ(keys_.PublicBlob(), nullptr);
    EXPECT_EQ(keys_.PublicBlobLength(), 0u);
    EXPECT_EQ(keys_.PrivateBlob(), nullptr);
    EXPECT_EQ(keys_.PrivateBlobLength(), 0u);
}

TEST_F(KeyContainerTest, DecryptsBlockByBlock) {
    OpenWithPair();
    struct Row {
        const char* name;
        size_t plainLength;
        size_t piece;
    };
    // A 128-byte block carries at most 117 bytes, as PKCS #1 v1.5 padding takes at least 11. So
    // 282 bytes split as 117 + 117 + 48, or as 100 + 100 + 82 in pieces of 100, and 234 as two
    // full pieces. The row of 100s shows that plaintext is joined by each block's actual length
    // and not by the maximum.
    const Row rows[] = {
        {"one block", 50, 117},
        {"two blocks, 3DES header", 146, 117},
        {"three blocks, AES-256 header", 282, 117},
        {"pieces of 100 bytes", 282, 100},
        {"whole pieces", 234, 117},
    };
    for (const Row& row : rows) {
        const Bytes plain = Header(row.plainLength);
        Bytes data = keytest::EncryptForBlob(publicBlob_, plain, row.piece);
        DWORD length = static_cast<DWORD>(data.size());
        ASSERT_EQ(Decrypt(data, &length), 1) << row.name;
        EXPECT_EQ(Bytes(data.begin(), data.begin() + length), plain) << row.name;
    }
}

// A failure in any block fails the whole decryption and leaves the caller's
// bytes and length as they were.
TEST_F(KeyContainerTest, AnyFailedBlockFailsAndLeavesTheDataUnchanged) {
    OpenWithPair();
    const Bytes good = keytest::EncryptForBlob(publicBlob_, Header(146));
    // A first block above any modulus cannot decrypt; the last block still does.
    Bytes garbledFirst = good;
    std::fill(garbledFirst.begin(), garbledFirst.begin() + 128, 0xFF);
    Bytes partialTail = good;
    // Gives 256 + 5 bytes: two good blocks come before the failing remainder, so their plaintext
    // must not have reached the caller's buffer when the failure is found.
    partialTail.insert(partialTail.end(), {1, 2, 3, 4, 5});
    const Bytes shortOne(good.begin(), good.begin() + 100);
    for (const auto& [name, cipher] : {std::pair{"garbled first block", garbledFirst},
                                       std::pair{"trailing partial block", partialTail},
                                       std::pair{"shorter than one block", shortOne}}) {
        Bytes data = cipher;
        DWORD length = static_cast<DWORD>(data.size());
        EXPECT_EQ(Decrypt(data, &length), 0) << name;
        EXPECT_EQ(length, cipher.size()) << name;
        EXPECT_EQ(data, cipher) << name;
    }
}

TEST_F(KeyContainerTest, WrongKeyLeavesTheDataForTheNextKey) {
    OpenWithPair();
    const Bytes rightBlob = privateBlob_;
    const Bytes header = Header(146);
    const Bytes cipher = keytest::EncryptForBlob(publicBlob_, header);

    ASSERT_TRUE(keys_.GenerateKeyPair());
    ASSERT_TRUE(keys_.ExportPrivateKey());
    // Copied at once, because the container's pointer is valid only until the next export or
    // Close.
    const Bytes wrongBlob(keys_.PrivateBlob(), keys_.PrivateBlob() + keys_.PrivateBlobLength());

    Bytes data = cipher;
    DWORD length = static_cast<DWORD>(data.size());
    EXPECT_EQ(keys_.DecryptWithKeyBlob(wrongBlob.data(), static_cast<DWORD>(wrongBlob.size()),
                                       data.data(), &length),
              0);
    EXPECT_EQ(data, cipher);
    ASSERT_EQ(keys_.DecryptWithKeyBlob(rightBlob.data(), static_cast<DWORD>(rightBlob.size()),
                                       data.data(), &length),
              1);
    EXPECT_EQ(Bytes(data.begin(), data.begin() + length), header);

    // One byte short, the blob must not import, and it must not be taken for the complete blob
    // whose key was kept a moment ago.
    const Bytes truncated(rightBlob.begin(), rightBlob.end() - 1);
    data = cipher;
    length = static_cast<DWORD>(data.size());
    EXPECT_EQ(keys_.DecryptWithKeyBlob(truncated.data(), static_cast<DWORD>(truncated.size()),
                                       data.data(), &length),
              0);
    EXPECT_EQ(data, cipher);
}

// Keys kept from earlier decryptions are found by their whole blob, and a
// key pushed out by newer ones is imported again.
TEST_F(KeyContainerTest, KeptKeysAreMatchedByTheirWholeBlob) {
    OpenWithPair();
    const Bytes header = Header(146);
    const Bytes cipher = keytest::EncryptForBlob(publicBlob_, header);
    // Works on a fresh copy of the ciphertext each time and requires the exact header back, so a
    // result of 1 with wrong plaintext counts as a failure.
    auto decrypts = [&](const Bytes& blob) {
        Bytes data = cipher;
        DWORD length = static_cast<DWORD>(data.size());
        return keys_.DecryptWithKeyBlob(blob.data(), static_cast<DWORD>(blob.size()), data.data(),
                                        &length) == 1 &&
               Bytes(data.begin(), data.begin() + length) == header;
    };
    ASSERT_TRUE(decrypts(privateBlob_));
    // Nine rounds overrun the table of eight. After round i = 6 it holds the first key and seven
    // others; the eighth other key, at i = 7, pushes the first one out, and the call after it has
    // to import that key again.
    for (int i = 0; i < 9; ++i) {
        ASSERT_TRUE(keys_.GenerateKeyPair());
        ASSERT_TRUE(keys_.ExportPrivateKey());
        const Bytes other(keys_.PrivateBlob(), keys_.PrivateBlob() + keys_.PrivateBlobLength());
        // Equal sizes mean that comparing lengths cannot tell the blobs apart; only their contents
        // can.
        ASSERT_EQ(other.size(), privateBlob_.size());
        EXPECT_FALSE(decrypts(other)) << i;
        EXPECT_TRUE(decrypts(privateBlob_)) << i;
    }
}

TEST_F(KeyContainerTest, ValueHeadersByAlgorithm) {
    ASSERT_TRUE(keys_.Open());
    // The zero at the end is part of the value, so the test also shows that the length is not cut
    // at a terminator.
    const Bytes plain = {'s', '3', 'c', 'r', 'e', 't', 0};
    struct Row {
        const char* name;
        ALG_ID algorithm;
        size_t headerLength;
    };
    for (const Row& row : {Row{"3DES", CALG_3DES, 146}, Row{"AES-256", CALG_AES_256, 282}}) {
        const Bytes header = Header(row.headerLength + 4);  // bytes after the layout are ignored
        const Bytes cipher = keytest::EncryptValue(header, row.algorithm, plain);

        Bytes data = cipher;
        DWORD length = static_cast<DWORD>(data.size());
        ASSERT_NE(keys_.DecryptValue(header.data(), static_cast<DWORD>(row.headerLength), &length,
                                     data.data(), row.algorithm),
                  0)
            << row.name;
        EXPECT_EQ(Bytes(data.begin(), data.begin() + length), plain) << row.name;

        data = cipher;
        length = static_cast<DWORD>(data.size());
        // One byte less than the layout, 145 or 281, has to be refused before the data is touched.
        EXPECT_EQ(keys_.DecryptValue(header.data(), static_cast<DWORD>(row.headerLength - 1),
                                     &length, data.data(), row.algorithm),
                  0)
            << row.name << ": short header";
        EXPECT_EQ(data, cipher) << row.name;
    }
}

// On 5.2 the container is opened under the full provider; AES-256 values
// fail there, both by the version test and by the provider, while 3DES
// values still decrypt.
TEST_F(KeyContainerTest, AesValuesNeedTheAesProvider) {
    detail::SetReportedVersionForTesting(5, 2);
    ASSERT_TRUE(keys_.Open());
    const Bytes plain = {'p', 'w'};
    const Bytes header = Header(282);
    const Bytes aesCipher = keytest::EncryptValue(header, CALG_AES_256, plain);
    // The same 282-byte header serves 3DES too, which reads only its first 146 bytes, by its own
    // offsets.
    const Bytes desCipher = keytest::EncryptValue(header, CALG_3DES, plain);

    Bytes data = aesCipher;
    DWORD length = static_cast<DWORD>(data.size());
    EXPECT_EQ(keys_.DecryptValue(header.data(), 282, &length, data.data(), CALG_AES_256), 0);

    // Raising the version lets the version test pass while the container stays open under the full
    // provider, so this second failure comes from the provider itself.
    detail::SetReportedVersionForTesting(6, 0);
    EXPECT_EQ(keys_.DecryptValue(header.data(), 282, &length, data.data(), CALG_AES_256), 0);

    data = desCipher;
    length = static_cast<DWORD>(data.size());
    ASSERT_NE(keys_.DecryptValue(header.data(), 282, &length, data.data(), CALG_3DES), 0);
    EXPECT_EQ(Bytes(data.begin(), data.begin() + length), plain);
}

// Another algorithm is not read as 3DES: its key is derived for that
// algorithm, which the platform refuses, so even a 3DES value fails, unread.
TEST_F(KeyContainerTest, OtherAlgorithmsFailEvenOnA3desValue) {
    ASSERT_TRUE(keys_.Open());
    const Bytes header = Header(146);
    const Bytes cipher = keytest::EncryptValue(header, CALG_3DES, {'p', 'w'});
    constexpr ALG_ID kRc4 = 0x6801;
    Bytes data = cipher;
    DWORD length = static_cast<DWORD>(data.size());
    // The header is long enough for the 3DES layout, so the refusal comes from deriving the key.
    // That happens before any decryption, which is why the data and length must be unchanged.
    EXPECT_EQ(keys_.DecryptValue(header.data(), 146, &length, data.data(), kRc4), 0);
    EXPECT_EQ(data, cipher);
    EXPECT_EQ(length, cipher.size());
}

}  // namespace
