/*
 * Checks SHA-1 hashing, the keys derived from hashes and symmetric encryption through the public
 * API, from a known digest to lengths at the edge of 32 bits. The fixture opens one provider with
 * AES and one without; HashOf feeds data to a new hash and Derive turns a fixed text into a key,
 * so repeated runs use the same keys. Reading the value or deriving a key closes a hash to further
 * data, which is why the order of calls matters in several tests. Encryption and decryption work
 * in place, and refused calls are checked for leaving length and data alone.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/Crypt.h"

namespace {

using Bytes = std::vector<BYTE>;

// GetLastError returns an unsigned DWORD while the NTE codes are signed HRESULTs, so the
// conversion keeps the comparisons between equal types.
DWORD Code(HRESULT error) { return static_cast<DWORD>(error); }

Bytes FromText(const char* text) { return Bytes(text, text + std::strlen(text)); }

// Both contexts are opened without a name, so these tests need no container. Of the two derivable
// algorithms, full_ offers just 3DES.
class CryptHashTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(
            CryptAcquireContextA(&aes_, nullptr, nullptr, PROV_RSA_AES, CRYPT_VERIFYCONTEXT));
        ASSERT_TRUE(CryptAcquireContextA(&full_, nullptr, MS_ENHANCED_PROV_A, PROV_RSA_FULL,
                                         CRYPT_VERIFYCONTEXT));
    }
    void TearDown() override {
        CryptReleaseContext(aes_, 0);
        CryptReleaseContext(full_, 0);
    }

    // Returns the hash still open for more data; the caller destroys it.
    HCRYPTHASH HashOf(HCRYPTPROV provider, const Bytes& data) {
        HCRYPTHASH hash = 0;
        EXPECT_TRUE(CryptCreateHash(provider, CALG_SHA1, 0, 0, &hash));
        EXPECT_TRUE(CryptHashData(hash, data.data(), static_cast<DWORD>(data.size()), 0));
        return hash;
    }

    // A key derived from SHA-1("key material") under `provider`.
    HCRYPTKEY Derive(HCRYPTPROV provider, ALG_ID algorithm, DWORD flags = 0) {
        const HCRYPTHASH hash = HashOf(provider, FromText("key material"));
        HCRYPTKEY key = 0;
        EXPECT_TRUE(CryptDeriveKey(provider, algorithm, hash, flags, &key))
            << std::hex << GetLastError();
        // The hash goes away as soon as the key exists, so the tests that use Derive also show
        // that a key doesn't depend on its hash.
        CryptDestroyHash(hash);
        return key;
    }

    HCRYPTPROV aes_ = 0;
    HCRYPTPROV full_ = 0;
};

TEST_F(CryptHashTest, Sha1ValueAndParameters) {
    // Splitting "abc" over two calls shows that the digest runs on across calls; the result must
    // equal the hash of the whole text.
    const HCRYPTHASH hash = HashOf(aes_, FromText("ab"));
    ASSERT_TRUE(CryptHashData(hash, reinterpret_cast<const BYTE*>("c"), 1, 0));
    DWORD number = 0, length = sizeof number;
    ASSERT_TRUE(CryptGetHashParam(hash, HP_ALGID, reinterpret_cast<BYTE*>(&number), &length, 0));
    EXPECT_EQ(number, CALG_SHA1);
    ASSERT_TRUE(CryptGetHashParam(hash, HP_HASHSIZE, reinterpret_cast<BYTE*>(&number), &length, 0));
    EXPECT_EQ(number, 20u);

    // A null buffer asks for the size alone and succeeds, without closing the hash.
    ASSERT_TRUE(CryptGetHashParam(hash, HP_HASHVAL, nullptr, &length, 0));
    EXPECT_EQ(length, 20u);
    Bytes value(20);
    length = 19;
    EXPECT_FALSE(CryptGetHashParam(hash, HP_HASHVAL, value.data(), &length, 0));
    EXPECT_EQ(GetLastError(), ERROR_MORE_DATA);
    // The failed read did not finish the hash.
    ASSERT_TRUE(CryptHashData(hash, nullptr, 0, 0));
    length = 20;
    ASSERT_TRUE(CryptGetHashParam(hash, HP_HASHVAL, value.data(), &length, 0));
    const Bytes expected = {0xa9, 0x99, 0x3e, 0x36, 0x47, 0x06, 0x81, 0x6a, 0xba, 0x3e,
                            0x25, 0x71, 0x78, 0x50, 0xc2, 0x6c, 0x9c, 0xd0, 0xd8, 0x9d};
    EXPECT_EQ(value, expected);  // SHA-1("abc")

    // Reading the value has closed the hash, so even one more byte is refused.
    EXPECT_FALSE(CryptHashData(hash, value.data(), 1, 0));
    EXPECT_EQ(GetLastError(), Code(NTE_BAD_HASH_STATE));
    EXPECT_TRUE(CryptDestroyHash(hash));

    HCRYPTHASH other = 0;
    EXPECT_FALSE(CryptCreateHash(aes_, 0x8003, 0, 0, &other));
    EXPECT_EQ(GetLastError(), Code(NTE_BAD_ALGID));
}

TEST_F(CryptHashTest, DerivationArgumentsAndProviders) {
    const HCRYPTHASH hash = HashOf(full_, FromText("x"));
    HCRYPTKEY key = 0;
    EXPECT_FALSE(CryptDeriveKey(full_, CALG_AES_256, hash, 0, &key));
    EXPECT_EQ(GetLastError(), Code(NTE_BAD_ALGID));
    EXPECT_FALSE(CryptDeriveKey(aes_, 0x6601, hash, 0, &key));  // single DES
    EXPECT_EQ(GetLastError(), Code(NTE_BAD_ALGID));
    // 3DES takes 192 bits here, so a request for 128 is refused. The hash stays open after the
    // refusals, and the next call derives from it.
    EXPECT_FALSE(CryptDeriveKey(aes_, CALG_3DES, hash, 128u << 16, &key));
    EXPECT_EQ(GetLastError(), Code(NTE_BAD_FLAGS));
    ASSERT_TRUE(CryptDeriveKey(aes_, CALG_3DES, hash, 192u << 16, &key));
    DWORD length = 0;
    // The key was derived without CRYPT_EXPORTABLE, so even asking for the blob's size is refused.
    EXPECT_FALSE(CryptExportKey(key, 0, PLAINTEXTKEYBLOB, 0, nullptr, &length));
    EXPECT_EQ(GetLastError(), Code(NTE_BAD_KEY_STATE));
    CryptDestroyKey(key);
    // Deriving finished the hash.
    EXPECT_FALSE(CryptHashData(hash, reinterpret_cast<const BYTE*>("y"), 1, 0));
    EXPECT_EQ(GetLastError(), Code(NTE_BAD_HASH_STATE));
    CryptDestroyHash(hash);
}

TEST_F(CryptHashTest, PlaintextBlobAndBlockLengths) {
    struct Row {
        ALG_ID algorithm;
        DWORD keyBytes;
        DWORD blockBits;
    };
    for (const Row& row : {Row{CALG_3DES, 24, 64}, Row{CALG_AES_256, 32, 128}}) {
        const HCRYPTKEY key = Derive(aes_, row.algorithm, CRYPT_EXPORTABLE);
        DWORD length = 0;
        ASSERT_TRUE(CryptExportKey(key, 0, PLAINTEXTKEYBLOB, 0, nullptr, &length));
        Bytes blob(length);
        ASSERT_TRUE(CryptExportKey(key, 0, PLAINTEXTKEYBLOB, 0, blob.data(), &length));
        // The blob starts with an 8-byte BLOBHEADER and a 4-byte key length, giving 36 bytes for
        // 3DES and 44 for AES-256.
        ASSERT_EQ(length, 12 + row.keyBytes);
        BLOBHEADER header;
        std::memcpy(&header, blob.data(), sizeof header);
        EXPECT_EQ(header.bType, PLAINTEXTKEYBLOB);
        EXPECT_EQ(header.bVersion, 2);
        EXPECT_EQ(header.aiKeyAlg, row.algorithm);
        DWORD keyLength = 0;
        std::memcpy(&keyLength, blob.data() + 8, sizeof keyLength);
        EXPECT_EQ(keyLength, row.keyBytes);

        DWORD bits = 0;
        length = sizeof bits;
        ASSERT_TRUE(CryptGetKeyParam(key, KP_BLOCKLEN, reinterpret_cast<BYTE*>(&bits), &length, 0));
        EXPECT_EQ(bits, row.blockBits);
        CryptDestroyKey(key);
    }
}

TEST_F(CryptHashTest, SymmetricRoundTripsAndLengths) {
    for (const ALG_ID algorithm : {CALG_3DES, CALG_AES_256}) {
        const HCRYPTKEY key = Derive(aes_, algorithm);
        DWORD block = 0, length = sizeof block;
        ASSERT_TRUE(
            CryptGetKeyParam(key, KP_BLOCKLEN, reinterpret_cast<BYTE*>(&block), &length, 0));
        // KP_BLOCKLEN is reported in bits, while the lengths below count bytes.
        block /= 8;
        for (const DWORD plainLength :
             {DWORD{0}, DWORD{1}, block - 1, block, block + 1, 3 * block}) {
            // One spare block is enough, since padding adds between 1 byte and a whole block.
            Bytes data(plainLength + block);
            for (DWORD i = 0; i < plainLength; ++i) data[i] = static_cast<BYTE>(0xC0 + i);
            const Bytes plain(data.begin(), data.begin() + plainLength);
            // A length that is already a multiple still gains a block: with 8-byte blocks, 7
            // becomes 8, 8 becomes 16, and 0 becomes 8.
            const DWORD padded = (plainLength / block + 1) * block;

            length = plainLength;
            ASSERT_TRUE(CryptEncrypt(key, 0, TRUE, 0, nullptr, &length, 0));
            EXPECT_EQ(length, padded);
            length = plainLength;
            // One byte too little room must report the needed length and leave the plaintext as it
            // was, because the next call encrypts the same buffer.
            EXPECT_FALSE(CryptEncrypt(key, 0, TRUE, 0, data.data(), &length, padded - 1));
            EXPECT_EQ(GetLastError(), ERROR_MORE_DATA);
            EXPECT_EQ(length, padded);

            length = plainLength;
            ASSERT_TRUE(CryptEncrypt(key, 0, TRUE, 0, data.data(), &length,
                                     static_cast<DWORD>(data.size())));
            ASSERT_EQ(length, padded);
            ASSERT_TRUE(CryptDecrypt(key, 0, TRUE, 0, data.data(), &length));
            EXPECT_EQ(Bytes(data.begin(), data.begin() + length), plain)
                << "algorithm " << algorithm << " length " << plainLength;
        }
        CryptDestroyKey(key);
    }
}

// Lengths whose padded form passes 2^31 are refused before a byte is read:
// the padding must not wrap a length near 2^32 to a small one, and OpenSSL
// takes lengths as int. (The 64-byte buffer is never touched.)
TEST_F(CryptHashTest, LengthsNearTwoToThe32AreRefused) {
    const HCRYPTKEY key = Derive(aes_, CALG_3DES);
    Bytes data(64, 0x5A);
    // With 8-byte blocks, 0xFFFFFFF8 and 0xFFFFFFF9 both pad to 2^32, which is 0 in a DWORD.
    // 0x7FFFFFF8 is itself a valid int, but pads to 0x80000000, one past the largest.
    const struct {
        const char* name;
        DWORD length;
    } rows[] = {
        {"wraps to 0 when padded", 0xFFFFFFF8}, {"wraps to 0 from an odd length", 0xFFFFFFF9},
        {"largest length", 0xFFFFFFFF},         {"negative as an int", 0x80000000},
        {"just past the largest block multiple", 0x7FFFFFF8},
    };
    for (const auto& row : rows) {
        DWORD length = row.length;
        SetLastError(0);
        EXPECT_FALSE(CryptEncrypt(key, 0, TRUE, 0, nullptr, &length, 0)) << row.name;
        EXPECT_EQ(GetLastError(), Code(NTE_BAD_LEN)) << row.name;
        EXPECT_EQ(length, row.length) << row.name;
        SetLastError(0);
        EXPECT_FALSE(CryptEncrypt(key, 0, TRUE, 0, data.data(), &length, 64)) << row.name;
        EXPECT_EQ(GetLastError(), Code(NTE_BAD_LEN)) << row.name;
        EXPECT_EQ(length, row.length) << row.name;
        // Rounded down to a multiple of 8, so that the check for whole blocks can't be what
        // refuses the call.
        length = row.length & ~7u;
        SetLastError(0);
        EXPECT_FALSE(CryptDecrypt(key, 0, TRUE, 0, data.data(), &length)) << row.name;
        EXPECT_EQ(length, row.length & ~7u) << row.name;
    }
    EXPECT_EQ(data, Bytes(64, 0x5A));
    // A length below the limit still passes: it pads to 0x7FFFFFF0. With a null buffer this is a
    // size query, so no such amount of memory is needed.
    DWORD largest = 0x7FFFFFEF;
    EXPECT_TRUE(CryptEncrypt(key, 0, TRUE, 0, nullptr, &largest, 0));
    EXPECT_EQ(largest, 0x7FFFFFF0u);
    CryptDestroyKey(key);
}

TEST_F(CryptHashTest, IvChangesTheCiphertext) {
    const HCRYPTKEY key = Derive(aes_, CALG_3DES);
    // Equal plaintext in both buffers, 8 zero bytes each, with room for the block of padding. The
    // IV is then the one input that the test changes between the two encryptions.
    Bytes first(16, 0), second(16, 0);
    DWORD length = 8;
    ASSERT_TRUE(CryptEncrypt(key, 0, TRUE, 0, first.data(), &length, 16));
    const BYTE iv[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    ASSERT_TRUE(CryptSetKeyParam(key, KP_IV, iv, 0));
    length = 8;
    ASSERT_TRUE(CryptEncrypt(key, 0, TRUE, 0, second.data(), &length, 16));
    EXPECT_NE(first, second);
    CryptDestroyKey(key);
}

TEST_F(CryptHashTest, SymmetricDecryptionFailuresLeaveTheDataAlone) {
    const HCRYPTKEY key = Derive(aes_, CALG_AES_256);
    const HCRYPTKEY other = Derive(full_, CALG_3DES);
    // Sixteen zero bytes gain a full block of padding, so the ciphertext is two AES blocks long.
    Bytes cipher(32, 0);
    DWORD length = 16;
    ASSERT_TRUE(CryptEncrypt(key, 0, TRUE, 0, cipher.data(), &length, 32));
    struct Row {
        const char* name;
        HCRYPTKEY key;
        DWORD length;
        BOOL final;
        HRESULT error;
    };
    // Length 16 decrypts the first block alone, which gives back zero bytes, and 0 is not a valid
    // padding count. For the 3DES key, 32 is a whole number of blocks too, so that row gets past
    // the length check and fails on the padding.
    const Row rows[] = {
        {"not a block multiple", key, 31, TRUE, NTE_BAD_DATA},
        {"empty", key, 0, TRUE, NTE_BAD_DATA},
        {"last block alone has no valid padding", key, 16, TRUE, NTE_BAD_DATA},
        {"other key", other, 32, TRUE, NTE_BAD_DATA},
        {"not final", key, 32, FALSE, NTE_BAD_FLAGS},
    };
    for (const Row& row : rows) {
        // A fresh copy for each row, compared with the ciphertext afterwards, shows that a failed
        // decryption writes nothing back.
        Bytes data = cipher;
        length = row.length;
        EXPECT_FALSE(CryptDecrypt(row.key, 0, row.final, 0, data.data(), &length)) << row.name;
        EXPECT_EQ(GetLastError(), Code(row.error)) << row.name;
        EXPECT_EQ(length, row.length) << row.name;
        EXPECT_EQ(data, cipher) << row.name;
    }
    CryptDestroyKey(other);
    CryptDestroyKey(key);
}

}  // namespace
