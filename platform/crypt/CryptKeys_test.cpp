/*
 * Checks RSA key handles through the public CryptoAPI calls: generation, blob export and import,
 * encryption, parameters, and the refusal of stale or wrong-kind handles. A fixture acquires a
 * provider and generates an exportable 1024-bit pair before a test runs, and blobs exported from
 * that pair are the raw material of the import, truncation and corruption tests. A refusal is
 * judged by the FALSE result together with the last error, which has to be read before another
 * call can overwrite it. Further keys that a test creates are destroyed by the test itself.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "platform/Crypt.h"
#include "platform/testing/KeyBlobTesting.h"

namespace {

using Bytes = std::vector<BYTE>;

// The 20 bytes that come before the modulus. The private header below differs from these only at
// offsets 0 and 11.
constexpr BYTE kPublicHeader[] = {0x06, 0x02, 0x00, 0x00, 0x00, 0xA4, 0x00, 0x00, 'R',  'S',
                                  'A',  '1',  0x00, 0x04, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00};
constexpr BYTE kPrivateHeader[] = {0x07, 0x02, 0x00, 0x00, 0x00, 0xA4, 0x00, 0x00, 'R',  'S',
                                   'A',  '2',  0x00, 0x04, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00};

using detail::ExportKeyBlob;

DWORD LastError() { return GetLastError(); }
// HRESULT is signed while GetLastError returns a DWORD, so NTE_* codes are cast before comparing.
// Win32 codes such as ERROR_MORE_DATA are compared directly.
DWORD Code(HRESULT error) { return static_cast<DWORD>(error); }

// Every test gets a verification context and one exportable 1024-bit pair.
class CryptKeysTest : public ::testing::Test {
  protected:
    // A failed assertion here keeps the test body from running, but TearDown still runs; a handle
    // left at 0 is never live, so destroying it merely fails.
    void SetUp() override {
        ASSERT_TRUE(
            CryptAcquireContextA(&provider_, nullptr, nullptr, PROV_RSA_AES, CRYPT_VERIFYCONTEXT));
        ASSERT_TRUE(CryptGenKey(provider_, AT_KEYEXCHANGE, CRYPT_EXPORTABLE, &pair_));
    }
    void TearDown() override {
        CryptDestroyKey(pair_);
        CryptReleaseContext(provider_, 0);
    }

    // Imports `blob` from a heap copy of exactly its length, so that a read
    // past the end is caught by the address sanitizer.
    BOOL Import(const Bytes& blob, HCRYPTKEY* key, DWORD flags = CRYPT_NO_SALT) {
        std::unique_ptr<BYTE[]> exact(new BYTE[blob.empty() ? 1 : blob.size()]);
        if (!blob.empty()) std::memcpy(exact.get(), blob.data(), blob.size());
        // With the default flags the imported key is not exportable; a test that wants the private
        // blob back must pass CRYPT_EXPORTABLE.
        return CryptImportKey(provider_, exact.get(), static_cast<DWORD>(blob.size()), 0, flags,
                              key);
    }

    HCRYPTPROV provider_ = 0;
    HCRYPTKEY pair_ = 0;
};

TEST_F(CryptKeysTest, ExportedBlobsHaveThePlatformLayout) {
    const Bytes publicBlob = ExportKeyBlob(pair_, PUBLICKEYBLOB);
    const Bytes privateBlob = ExportKeyBlob(pair_, PRIVATEKEYBLOB);
    // The modulus of a 1024-bit key takes 128 bytes, giving 20 + 128 = 148. The private blob adds
    // five numbers of 64 bytes and the 128-byte private exponent: 148 + 320 + 128 = 596.
    ASSERT_EQ(publicBlob.size(), 148u);
    ASSERT_EQ(privateBlob.size(), 596u);
    EXPECT_EQ(Bytes(publicBlob.begin(), publicBlob.begin() + 20),
              Bytes(std::begin(kPublicHeader), std::end(kPublicHeader)));
    EXPECT_EQ(Bytes(privateBlob.begin(), privateBlob.begin() + 20),
              Bytes(std::begin(kPrivateHeader), std::end(kPrivateHeader)));
    // Same modulus in both, most significant byte last and with its top bit set.
    EXPECT_TRUE(std::equal(publicBlob.begin() + 20, publicBlob.end(), privateBlob.begin() + 20));
    EXPECT_NE(publicBlob[147] & 0x80, 0);
}

TEST_F(CryptKeysTest, ExportSizeRules) {
    DWORD length = 0;
    // A null buffer makes this a size query, which succeeds although the capacity passed in is 0.
    ASSERT_TRUE(CryptExportKey(pair_, 0, PRIVATEKEYBLOB, 0, nullptr, &length));
    EXPECT_EQ(length, 596u);
    // One byte short of the 596 needed. The fill pattern shows that a refused export writes no
    // part of the blob.
    Bytes shortBuffer(595, 0xAB);
    length = 595;
    EXPECT_FALSE(CryptExportKey(pair_, 0, PRIVATEKEYBLOB, 0, shortBuffer.data(), &length));
    EXPECT_EQ(LastError(), ERROR_MORE_DATA);
    EXPECT_EQ(length, 596u);
    EXPECT_EQ(shortBuffer, Bytes(595, 0xAB));

    // An unknown blob type is refused before the size rules apply, so even a size query fails.
    EXPECT_FALSE(CryptExportKey(pair_, 0, 0x42, 0, nullptr, &length));
    EXPECT_EQ(LastError(), Code(NTE_BAD_TYPE));
}

TEST_F(CryptKeysTest, PrivateExportNeedsAnExportableKey) {
    HCRYPTKEY sealed = 0;
    ASSERT_TRUE(CryptGenKey(provider_, AT_KEYEXCHANGE, 0, &sealed));
    DWORD length = 0;
    // The missing export right already shows in a size query, since it is checked before the
    // buffer.
    EXPECT_FALSE(CryptExportKey(sealed, 0, PRIVATEKEYBLOB, 0, nullptr, &length));
    EXPECT_EQ(LastError(), Code(NTE_BAD_KEY_STATE));
    EXPECT_EQ(ExportKeyBlob(sealed, PUBLICKEYBLOB).size(), 148u);

    HCRYPTKEY imported = 0;
    // The source pair is exportable, but Import's default flags do not ask for that, so the new
    // key is sealed even though its blob held the private half.
    ASSERT_TRUE(Import(ExportKeyBlob(pair_, PRIVATEKEYBLOB), &imported));
    EXPECT_FALSE(CryptExportKey(imported, 0, PRIVATEKEYBLOB, 0, nullptr, &length));
    EXPECT_EQ(LastError(), Code(NTE_BAD_KEY_STATE));
    CryptDestroyKey(imported);
    CryptDestroyKey(sealed);
}

TEST_F(CryptKeysTest, ImportedBlobsExportByteIdentical) {
    const Bytes privateBlob = ExportKeyBlob(pair_, PRIVATEKEYBLOB);
    const Bytes publicBlob = ExportKeyBlob(pair_, PUBLICKEYBLOB);
    HCRYPTKEY key = 0;
    ASSERT_TRUE(Import(privateBlob, &key, CRYPT_EXPORTABLE));
    // Comparing whole blobs shows that import and export keep the private numbers unchanged and in
    // place, not merely the modulus.
    EXPECT_EQ(ExportKeyBlob(key, PRIVATEKEYBLOB), privateBlob);
    EXPECT_EQ(ExportKeyBlob(key, PUBLICKEYBLOB), publicBlob);
    CryptDestroyKey(key);

    // A key from a public blob has no private half, so the private export below fails with
    // NTE_BAD_KEY rather than the NTE_BAD_KEY_STATE of a sealed pair.
    ASSERT_TRUE(Import(publicBlob, &key));
    EXPECT_EQ(ExportKeyBlob(key, PUBLICKEYBLOB), publicBlob);
    DWORD length = 0;
    EXPECT_FALSE(CryptExportKey(key, 0, PRIVATEKEYBLOB, 0, nullptr, &length));
    EXPECT_EQ(LastError(), Code(NTE_BAD_KEY));
    CryptDestroyKey(key);
}

TEST_F(CryptKeysTest, TruncatedBlobsAreRefused) {
    for (const DWORD type : {DWORD{PUBLICKEYBLOB}, DWORD{PRIVATEKEYBLOB}}) {
        const Bytes blob = ExportKeyBlob(pair_, type);
        // Tries each proper prefix, the empty one included: 148 public and 596 private ones. A
        // private blob cut to 148 bytes still holds a whole modulus but must fail, as its type
        // promises the private numbers.
        for (size_t length = 0; length < blob.size(); ++length) {
            HCRYPTKEY key = 0;
            EXPECT_FALSE(Import(Bytes(blob.begin(), blob.begin() + length), &key))
                << "type " << type << " length " << length;
            EXPECT_EQ(LastError(), Code(NTE_BAD_DATA)) << "type " << type << " length " << length;
        }
    }
}

struct CorruptionRow {
    const char* name;
    // Counted in the 1024-bit private blob, where the modulus fills offsets 20 to 147 and the
    // first prime starts at 148.
    size_t offset;
    std::vector<BYTE> bytes;  // written at offset
    HRESULT error;
};

TEST_F(CryptKeysTest, MalformedBlobsAreRefused) {
    // Multi-byte values are little-endian: 0xF8, 0x03 is 1016 bits, which leaves 8 when divided by
    // 16, and 0x00, 0x08 is 2048 bits, more than the blob has room for.
    const CorruptionRow rows[] = {
        {"blob type", 0, {0x01}, NTE_BAD_TYPE},
        {"version", 1, {0x03}, NTE_BAD_VER},
        {"signature algorithm", 4, {0x00, 0x24}, NTE_BAD_ALGID},
        {"public magic in a private blob", 11, {'1'}, NTE_BAD_DATA},
        {"bit length not a multiple of 16", 12, {0xF8, 0x03}, NTE_BAD_DATA},
        {"bit length longer than the blob", 12, {0x00, 0x08}, NTE_BAD_DATA},
        {"bit length below the minimum", 12, {0x00, 0x01}, NTE_BAD_DATA},
        {"even public exponent", 16, {0x00, 0x00, 0x01, 0x00}, NTE_BAD_DATA},
        {"modulus shorter than its bit length", 147, {0x00}, NTE_BAD_DATA},
        {"primes that do not match the modulus", 148, {0x00, 0x11, 0x22}, NTE_BAD_DATA},
    };
    const Bytes original = ExportKeyBlob(pair_, PRIVATEKEYBLOB);
    for (const CorruptionRow& row : rows) {
        // Starting from a fresh copy keeps one row's damage out of the next, so the error belongs
        // to that row alone.
        Bytes blob = original;
        std::copy(row.bytes.begin(), row.bytes.end(), blob.begin() + row.offset);
        HCRYPTKEY key = 0;
        EXPECT_FALSE(Import(blob, &key)) << row.name;
        EXPECT_EQ(LastError(), Code(row.error)) << row.name;
    }
    HCRYPTKEY key = 0;
    // The blob is intact here, so the unknown flag is the only reason for the refusal.
    EXPECT_FALSE(Import(original, &key, 0x4));
    EXPECT_EQ(LastError(), Code(NTE_BAD_FLAGS));
}

TEST_F(CryptKeysTest, RsaEncryptionRules) {
    // The longest plaintext for a 128-byte modulus: PKCS #1 v1.5 padding needs at least 11 bytes,
    // and 128 - 11 = 117.
    DWORD length = 117;
    ASSERT_TRUE(CryptEncrypt(pair_, 0, TRUE, 0, nullptr, &length, 0));
    EXPECT_EQ(length, 128u);

    Bytes buffer(128, 0x5A);
    // One byte too many for the padding, with a buffer that would hold the result, so the length
    // itself is what gets refused.
    length = 118;
    EXPECT_FALSE(CryptEncrypt(pair_, 0, TRUE, 0, buffer.data(), &length, 128));
    EXPECT_EQ(LastError(), Code(NTE_BAD_LEN));

    length = 117;
    // A valid plaintext with room for only 127 of the 128 output bytes: the needed size comes back
    // in length and the buffer keeps its fill.
    EXPECT_FALSE(CryptEncrypt(pair_, 0, TRUE, 0, buffer.data(), &length, 127));
    EXPECT_EQ(LastError(), ERROR_MORE_DATA);
    EXPECT_EQ(length, 128u);
    EXPECT_EQ(buffer, Bytes(128, 0x5A));

    for (const DWORD plainLength : {0u, 1u, 29u, 117u}) {
        // Encryption works in place, so the buffer has the size of the ciphertext even for an
        // empty plaintext.
        Bytes data(128);
        // As 7 is odd, the values do not repeat within 256 bytes, so shifted or reversed output
        // would not match.
        for (DWORD i = 0; i < plainLength; ++i) data[i] = static_cast<BYTE>(i * 7 + 1);
        const Bytes plain(data.begin(), data.begin() + plainLength);
        // length goes in as the plaintext length and comes out as 128; CryptDecrypt then takes
        // that as its input length and sets it back to the plaintext length.
        length = plainLength;
        ASSERT_TRUE(CryptEncrypt(pair_, 0, TRUE, 0, data.data(), &length, 128)) << plainLength;
        ASSERT_EQ(length, 128u);
        ASSERT_TRUE(CryptDecrypt(pair_, 0, TRUE, 0, data.data(), &length)) << plainLength;
        EXPECT_EQ(Bytes(data.begin(), data.begin() + length), plain) << plainLength;
    }
}

TEST_F(CryptKeysTest, RsaDecryptionFailuresLeaveTheDataAlone) {
    HCRYPTKEY other = 0;
    ASSERT_TRUE(CryptGenKey(provider_, AT_KEYEXCHANGE, 0, &other));
    Bytes cipher(128, 0);
    DWORD length = 100;
    ASSERT_TRUE(CryptEncrypt(pair_, 0, TRUE, 0, cipher.data(), &length, 128));

    struct Row {
        const char* name;
        HCRYPTKEY key;
        DWORD length;
    };
    const Row rows[] = {
        {"wrong key", other, 128},
        {"short block", pair_, 127},
        {"empty block", pair_, 0},
    };
    for (const Row& row : rows) {
        // A fresh copy for each row, so that the comparison at the end shows whether this call
        // changed the data.
        Bytes data = cipher;
        length = row.length;
        EXPECT_FALSE(CryptDecrypt(row.key, 0, TRUE, 0, data.data(), &length)) << row.name;
        EXPECT_EQ(LastError(), Code(NTE_BAD_DATA)) << row.name;
        // The length is an in-out argument too, and a failed decryption must leave it as passed.
        EXPECT_EQ(length, row.length) << row.name;
        EXPECT_EQ(data, cipher) << row.name;
    }

    // A public key cannot decrypt.
    HCRYPTKEY publicOnly = 0;
    // The ciphertext was made for this very modulus, so only the missing private half stands in
    // the way.
    ASSERT_TRUE(Import(ExportKeyBlob(pair_, PUBLICKEYBLOB), &publicOnly));
    length = 128;
    EXPECT_FALSE(CryptDecrypt(publicOnly, 0, TRUE, 0, cipher.data(), &length));
    EXPECT_EQ(LastError(), Code(NTE_BAD_KEY));
    CryptDestroyKey(publicOnly);
    CryptDestroyKey(other);
}

TEST_F(CryptKeysTest, BlockLength) {
    DWORD bits = 0, length = 0;
    // The size query reports the 4 bytes of a DWORD, not the parameter's value.
    ASSERT_TRUE(CryptGetKeyParam(pair_, KP_BLOCKLEN, nullptr, &length, 0));
    EXPECT_EQ(length, 4u);
    length = 3;
    EXPECT_FALSE(CryptGetKeyParam(pair_, KP_BLOCKLEN, reinterpret_cast<BYTE*>(&bits), &length, 0));
    EXPECT_EQ(LastError(), ERROR_MORE_DATA);
    length = sizeof bits;
    ASSERT_TRUE(CryptGetKeyParam(pair_, KP_BLOCKLEN, reinterpret_cast<BYTE*>(&bits), &length, 0));
    // For an RSA key the block length is the modulus length in bits.
    EXPECT_EQ(bits, 1024u);
    EXPECT_FALSE(CryptGetKeyParam(pair_, 0x99, reinterpret_cast<BYTE*>(&bits), &length, 0));
    EXPECT_EQ(LastError(), Code(NTE_BAD_TYPE));
    const BYTE iv[16] = {};
    // An RSA key has no IV, so KP_IV is refused like an unknown parameter.
    EXPECT_FALSE(CryptSetKeyParam(pair_, KP_IV, iv, 0));
    EXPECT_EQ(LastError(), Code(NTE_BAD_TYPE));
}

TEST_F(CryptKeysTest, GenerationArguments) {
    HCRYPTKEY key = 0;
    EXPECT_FALSE(CryptGenKey(provider_, CALG_3DES, 0, &key));
    EXPECT_EQ(LastError(), Code(NTE_BAD_ALGID));
    // The upper 16 bits are 0, which selects the default length, so the unknown low flag alone
    // causes the refusal.
    EXPECT_FALSE(CryptGenKey(provider_, AT_KEYEXCHANGE, 0x4, &key));
    EXPECT_EQ(LastError(), Code(NTE_BAD_FLAGS));
}

// The modulus length in the upper 16 bits of the flags: 0 or a multiple of 16
// from 512 to 16384. The largest length is accepted but not generated here:
// generating a 16384-bit pair takes over a minute.
TEST_F(CryptKeysTest, GenerationKeyLengths) {
    struct Row {
        const char* name;
        DWORD bits;
        DWORD modulusBytes;  // 0: refused with NTE_BAD_FLAGS
    };
    // Accepted lengths give bits / 8 modulus bytes, so 528 gives 66. 496 is the last multiple of
    // 16 below 512, which leaves the minimum as its only fault.
    const Row rows[] = {
        {"default", 0, 128},
        {"platform minimum, below OpenSSL's", 384, 0},
        {"largest below 512", 496, 0},
        {"minimum", 512, 64},
        {"a multiple of 8, not of 16", 520, 0},
        {"a multiple of 16", 528, 66},
        {"above the maximum", 16384 + 16, 0},
        {"far above", 0xFFFF, 0},
    };
    for (const Row& row : rows) {
        HCRYPTKEY key = 0;
        // Clears the code of an earlier row, which would otherwise let a refusal that sets no
        // error pass.
        SetLastError(0);
        const BOOL made = CryptGenKey(provider_, CALG_RSA_KEYX, row.bits << 16, &key);
        if (row.modulusBytes == 0) {
            EXPECT_FALSE(made) << row.name;
            EXPECT_EQ(LastError(), Code(NTE_BAD_FLAGS)) << row.name;
            // A refused call must not write the handle.
            EXPECT_EQ(key, 0u) << row.name;
            continue;
        }
        ASSERT_TRUE(made) << row.name << ": " << std::hex << LastError();
        // The pair is not exportable, but its public blob is still available and shows the real
        // modulus size: 20 + 66 = 86 bytes for 528 bits.
        EXPECT_EQ(ExportKeyBlob(key, PUBLICKEYBLOB).size(), 20u + row.modulusBytes) << row.name;
        CryptDestroyKey(key);
    }
}

// Stale and made-up handles fail with the code of their kind and never crash.
TEST_F(CryptKeysTest, InvalidHandles) {
    HCRYPTKEY stale = 0;
    ASSERT_TRUE(CryptGenKey(provider_, AT_KEYEXCHANGE, 0, &stale));
    // Handle values are never reused, so this one stays dead whatever is created later.
    ASSERT_TRUE(CryptDestroyKey(stale));
    BYTE buffer[256] = {};
    DWORD length = sizeof buffer;
    HCRYPTKEY key = 0;
    HCRYPTHASH hash = 0;
    struct Row {
        const char* name;
        // Wraps calls with different parameters behind one signature. The lambdas capture the
        // locals by reference and run only inside this test.
        std::function<BOOL()> call;
        HRESULT error;
    };
    // Handles of all kinds come from one counter starting at 0x10000. A provider handle is
    // therefore not found among the keys, and small values such as 0x1234 or 7 are never live.
    const Row rows[] = {
        {"destroy stale key", [&] { return CryptDestroyKey(stale); }, NTE_BAD_KEY},
        {"export made-up key",
         [&] { return CryptExportKey(0x1234, 0, PUBLICKEYBLOB, 0, buffer, &length); }, NTE_BAD_KEY},
        {"decrypt with stale key", [&] { return CryptDecrypt(stale, 0, TRUE, 0, buffer, &length); },
         NTE_BAD_KEY},
        {"encrypt with key 0",
         [&] { return CryptEncrypt(0, 0, TRUE, 0, buffer, &length, sizeof buffer); }, NTE_BAD_KEY},
        {"key parameter of a provider handle",
         [&] { return CryptGetKeyParam(provider_, KP_BLOCKLEN, buffer, &length, 0); }, NTE_BAD_KEY},
        {"generate on made-up provider",
         [&] { return CryptGenKey(0x99999, AT_KEYEXCHANGE, 0, &key); }, NTE_BAD_UID},
        {"import on key handle",
         [&] { return CryptImportKey(pair_, buffer, sizeof buffer, 0, 0, &key); }, NTE_BAD_UID},
        {"hash a key handle", [&] { return CryptHashData(pair_, buffer, 1, 0); }, NTE_BAD_HASH},
        {"destroy made-up hash", [&] { return CryptDestroyHash(0x4242); }, NTE_BAD_HASH},
        {"derive from made-up hash",
         [&] { return CryptDeriveKey(provider_, CALG_3DES, 0x4242, 0, &key); }, NTE_BAD_HASH},
        {"create hash on made-up provider",
         [&] { return CryptCreateHash(7, CALG_SHA1, 0, 0, &hash); }, NTE_BAD_UID},
    };
    for (const Row& row : rows) {
        SetLastError(0);
        EXPECT_FALSE(row.call()) << row.name;
        EXPECT_EQ(LastError(), Code(row.error)) << row.name;
    }
}

}  // namespace
