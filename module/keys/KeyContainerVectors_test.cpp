// Known answers from an independent CryptoAPI implementation
// (testdata/cryptoapi.json): the key container and the stand-in must read
// and write exactly the bytes the administrator's side reads and writes.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "module/keys/KeyContainer.h"
#include "platform/testing/TemporaryHome.h"
#include "platform/testing/VersionTesting.h"
#include "tests/support/KeyTesting.h"

namespace {

using keytest::Bytes;
using keytest::FromHex;
using nlohmann::json;

// Parses the answers file on the first call and keeps it for the whole run, since the static local
// is initialized once. The parse callers get back may be a discarded value, so SetUp tests for
// that before any test indexes into it.
const json& Vectors() {
    static const json vectors = [] {
        // Without the variable the path is relative to the working directory, so the tests then
        // have to be started from the source root.
        const char* source = std::getenv("WENDARO_SOURCE_DIR");
        std::ifstream file(std::string(source ? source : ".") +
                           "/module/keys/testdata/cryptoapi.json");
        // The false turns parse exceptions off: a missing or malformed file gives a discarded
        // value instead of throwing out of the static initializer.
        return json::parse(file, nullptr, false);
    }();
    return vectors;
}

// Every name other than "CALG_AES_256" maps to 3DES, so a vector for a further algorithm needs a
// new case here or it would be tested as 3DES.
ALG_ID Algorithm(const json& entry) {
    return entry.at("alg").get<std::string>() == "CALG_AES_256" ? CALG_AES_256 : CALG_3DES;
}

DWORD ProviderType(const std::string& name) {
    return name == "PROV_RSA_FULL" ? PROV_RSA_FULL : PROV_RSA_AES;
}

// Reads the code as hexadecimal, with or without a 0x prefix. A JSON null is not a string and
// would throw, so callers whose entry may hold null test for that first.
DWORD ErrorCode(const json& failure) {
    return static_cast<DWORD>(
        std::stoul(failure.at("cryptoapi_error").get<std::string>(), nullptr, 16));
}

// Loads the vectors' key pairs by id before each test and undoes the version override after it.
// The tests use containers of their own, which go out of scope before home_ is destroyed.
class VectorsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running, so the bodies can index the
        // vectors without checking them again.
        ASSERT_FALSE(Vectors().is_discarded()) << "testdata/cryptoapi.json not readable";
        for (const json& pair : Vectors().at("key_pairs")) {
            publicBlobs_[pair.at("id")] = FromHex(pair.at("public_blob"));
            privateBlobs_[pair.at("id")] = FromHex(pair.at("private_blob"));
        }
    }
    void TearDown() override { detail::ResetReportedVersionForTesting(); }

    // A container opened under `type`: the AES provider where the version
    // allows it, the full provider on 5.2.
    void OpenUnder(CKeyContainer& keys, DWORD type) {
        // Gives version 6.2 or 5.2. The version has to be set before Open, which picks the
        // provider by it, and it stays in force afterwards because DecryptValue asks for it again.
        detail::SetReportedVersionForTesting(type == PROV_RSA_AES ? 6 : 5, 2);
        ASSERT_TRUE(keys.Open());
        ASSERT_EQ(keys.HasAesProvider(), type == PROV_RSA_AES);
    }

    // Decrypts `data` in place with the private blob of the vector pair `pair`; an unknown id
    // throws from at(). *length is the ciphertext length going in and, after a success, the
    // plaintext length coming out.
    BOOL DecryptWith(CKeyContainer& keys, const std::string& pair, Bytes& data, DWORD* length) {
        const Bytes& blob = privateBlobs_.at(pair);
        return keys.DecryptWithKeyBlob(blob.data(), static_cast<DWORD>(blob.size()), data.data(),
                                       length);
    }

    detail::TemporaryHome home_;
    std::map<std::string, Bytes> publicBlobs_;
    std::map<std::string, Bytes> privateBlobs_;
};

TEST_F(VectorsTest, KeyPairsImportAndExportByteIdentical) {
    for (const json& pair : Vectors().at("key_pairs")) {
        const std::string id = pair.at("id");
        // Comparing the decoded sizes with the recorded ones first separates a damaged vector from
        // a fault in import or export.
        ASSERT_EQ(publicBlobs_[id].size(), pair.at("public_blob_len").get<size_t>());
        ASSERT_EQ(privateBlobs_[id].size(), pair.at("private_blob_len").get<size_t>());
        for (const DWORD type : {PROV_RSA_AES, PROV_RSA_FULL}) {
            const CCryptProvider provider = keytest::VerifyContext(type);
            for (const auto& [blob, exportType] :
                 {std::pair{publicBlobs_[id], DWORD{PUBLICKEYBLOB}},
                  std::pair{privateBlobs_[id], DWORD{PRIVATEKEYBLOB}}}) {
                CCryptKey key;
                // CRYPT_EXPORTABLE is needed for the private blob: a provider does not give out a
                // private key that was imported without it.
                ASSERT_TRUE(CryptImportKey(provider.Get(), blob.data(),
                                           static_cast<DWORD>(blob.size()), 0,
                                           CRYPT_NO_SALT | CRYPT_EXPORTABLE, key.Put()))
                    << id << " type " << type;
                // The buffer has exactly the original's size, so a longer export fails the call,
                // and a shorter one leaves zeros at the end for the comparison to find.
                Bytes exported(blob.size());
                DWORD length = static_cast<DWORD>(exported.size());
                ASSERT_TRUE(CryptExportKey(key.Get(), 0, exportType, 0, exported.data(), &length));
                EXPECT_EQ(exported, blob) << id << " blob type " << exportType;
            }
        }
    }
}

// Blobs made here have the layout of the vectors' blobs, and what the
// administrator's side encrypts with a vector's public blob opens with its
// private blob.
TEST_F(VectorsTest, GeneratedBlobsMatchTheLayout) {
    CKeyContainer keys;
    OpenUnder(keys, PROV_RSA_AES);
    ASSERT_TRUE(keys.GenerateKeyPair());
    ASSERT_TRUE(keys.ExportPublicKey());
    ASSERT_TRUE(keys.ExportPrivateKey());
    const Bytes& vectorPublic = publicBlobs_.at("A");
    const Bytes& vectorPrivate = privateBlobs_.at("A");
    // The sizes are asserted before the comparisons below, which read 20 bytes from each blob.
    ASSERT_EQ(keys.PublicBlobLength(), vectorPublic.size());
    ASSERT_EQ(keys.PrivateBlobLength(), vectorPrivate.size());
    // The first 20 bytes are the 8-byte blob header and the 12-byte RSA public key header: type,
    // algorithm, magic, bit length and exponent. They agree for any two pairs of the same length
    // and exponent; the modulus that follows differs per pair, so the comparison stops there.
    EXPECT_TRUE(std::equal(vectorPublic.begin(), vectorPublic.begin() + 20, keys.PublicBlob()));
    EXPECT_TRUE(std::equal(vectorPrivate.begin(), vectorPrivate.begin() + 20, keys.PrivateBlob()));

    const Bytes header = FromHex(Vectors().at("headers").at(0).at("header"));
    Bytes data = keytest::EncryptForBlob(vectorPublic, header);
    DWORD length = static_cast<DWORD>(data.size());
    // The container holds a generated pair of its own here, so success also shows that the key
    // comes from the blob passed in and not from that pair.
    ASSERT_EQ(DecryptWith(keys, "A", data, &length), 1);
    EXPECT_EQ(Bytes(data.begin(), data.begin() + length), header);
}

TEST_F(VectorsTest, HeadersDecryptDeriveAndOpenEveryValue) {
    for (const json& entry : Vectors().at("headers")) {
        const std::string id = entry.at("id");
        const ALG_ID algorithm = Algorithm(entry);
        const Bytes header = FromHex(entry.at("header"));
        const Bytes cipher = FromHex(entry.at("header_cipher"));
        ASSERT_EQ(header.size(), entry.at("header_len").get<size_t>()) << id;
        for (const json& providerName : entry.at("providers")) {
            const DWORD type = ProviderType(providerName);
            CKeyContainer keys;
            OpenUnder(keys, type);

            // Decryption overwrites its buffer, and the same ciphertext is needed again for the
            // next provider, so each round works on a copy.
            Bytes data = cipher;
            DWORD length = static_cast<DWORD>(data.size());
            ASSERT_EQ(DecryptWith(keys, entry.at("key_pair"), data, &length), 1) << id;
            // The buffer keeps the ciphertext's size after decryption; only its first `length`
            // bytes are plaintext.
            EXPECT_EQ(Bytes(data.begin(), data.begin() + length), header) << id;

            // The hash and the derived key, as the peer exported them.
            const CCryptProvider provider = keytest::VerifyContext(type);
            const CCryptKey valueKey = keytest::ValueKey(provider, header, algorithm);
            Bytes blob(64);
            DWORD blobLength = static_cast<DWORD>(blob.size());
            ASSERT_TRUE(
                CryptExportKey(valueKey.Get(), 0, PLAINTEXTKEYBLOB, 0, blob.data(), &blobLength));
            // A PLAINTEXTKEYBLOB has an 8-byte header and a 4-byte key size before the key itself,
            // hence the 12. The 64 bytes suffice for both algorithms: 12 + 32 = 44 for AES-256 and
            // 12 + 24 = 36 for 3DES.
            EXPECT_EQ(Bytes(blob.begin() + 12, blob.begin() + blobLength),
                      FromHex(entry.at("derived_key")))
                << id;
            const size_t ivLength = algorithm == CALG_AES_256 ? 16 : 8;
            const size_t materialLength = algorithm == CALG_AES_256 ? 256 : 128;
            CCryptHash hash;
            ASSERT_TRUE(CryptCreateHash(provider.Get(), CALG_SHA1, 0, 0, hash.Put()));
            // Key material and salt lie next to each other, so one call hashes both in the
            // required order: bytes 18 to 281 for AES-256 (264 bytes) and 10 to 145 for 3DES (136
            // bytes). Checking the digest apart from the derived key tells a wrong header offset
            // from a wrong derivation.
            ASSERT_TRUE(CryptHashData(hash.Get(), header.data() + 2 + ivLength,
                                      static_cast<DWORD>(materialLength + 8), 0));
            Bytes digest(20);
            DWORD digestLength = 20;
            ASSERT_TRUE(CryptGetHashParam(hash.Get(), HP_HASHVAL, digest.data(), &digestLength, 0));
            EXPECT_EQ(digest, FromHex(entry.at("sha1_material_salt"))) << id;

            for (const json& value : entry.at("values")) {
                const Bytes plain = FromHex(value.at("plaintext"));
                const Bytes valueCipher = FromHex(value.at("ciphertext"));
                Bytes buffer = valueCipher;
                buffer.push_back(0);  // the accessor's extra zero byte
                // The count leaves out the extra zero byte. Including it would make the length no
                // multiple of the cipher's block, and the decryption would fail.
                DWORD count = static_cast<DWORD>(valueCipher.size());
                ASSERT_NE(keys.DecryptValue(header.data(), static_cast<DWORD>(header.size()),
                                            &count, buffer.data(), algorithm),
                          0)
                    << id << ": " << value.at("checks");
                EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + count), plain)
                    << id << ": " << value.at("checks");
                // The opposite direction can be compared byte for byte because CBC with the
                // header's IV and PKCS #5 padding has no random part. The header's RSA ciphertext
                // has random padding, so it is only ever decrypted here.
                EXPECT_EQ(keytest::EncryptValue(header, algorithm, plain), valueCipher)
                    << id << ": " << value.at("checks");
            }
        }
    }
}

// The header ciphertexts are made of blocks with the plaintext pieces the
// vectors name (117 + 29, 100 + 100 + 82, ...).
TEST_F(VectorsTest, HeaderBlocksCarryTheNamedPieces) {
    const CCryptProvider provider = keytest::VerifyContext();
    for (const json& entry : Vectors().at("headers")) {
        const Bytes& blob = privateBlobs_.at(entry.at("key_pair"));
        CCryptKey key;
        ASSERT_TRUE(CryptImportKey(provider.Get(), blob.data(), static_cast<DWORD>(blob.size()), 0,
                                   CRYPT_NO_SALT, key.Put()));
        const Bytes cipher = FromHex(entry.at("header_cipher"));
        size_t index = 0;
        for (const json& piece : entry.at("plaintext_pieces")) {
            // Each 128-byte RSA block is decrypted alone, and the length left after removing its
            // padding must be the named piece. A 146-byte header split as 117 + 29 thus takes two
            // blocks, 256 bytes of ciphertext.
            Bytes block(cipher.begin() + 128 * index, cipher.begin() + 128 * (index + 1));
            DWORD length = 128;
            ASSERT_TRUE(CryptDecrypt(key.Get(), 0, TRUE, 0, block.data(), &length));
            EXPECT_EQ(length, piece.get<DWORD>()) << entry.at("id") << " block " << index;
            ++index;
        }
        // The pieces have to account for the whole ciphertext, so a further block that no piece
        // names fails here.
        EXPECT_EQ(128 * index, cipher.size());
    }
}

TEST_F(VectorsTest, FailuresFailWithTheirErrors) {
    for (const json& failure : Vectors().at("failures")) {
        const std::string id = failure.at("id");
        const std::string operation = failure.at("operation");
        CKeyContainer keys;
        OpenUnder(keys, PROV_RSA_AES);
        // Opening the container can leave an error from one of its attempts. Clearing it makes the
        // code read below belong to the operation under test, and lets zero mean that no call
        // failed.
        SetLastError(0);
        if (operation == "DecryptWithKeyBlob") {
            const Bytes cipher = FromHex(failure.at("ciphertext"));
            Bytes data = cipher;
            DWORD length = static_cast<DWORD>(data.size());
            EXPECT_EQ(DecryptWith(keys, failure.at("key_pair"), data, &length), 0) << id;
            // The code has to survive whatever DecryptWithKeyBlob cleans up before returning, and
            // it is read before another platform call can replace it.
            EXPECT_EQ(GetLastError(), ErrorCode(failure)) << id;
            EXPECT_EQ(length, cipher.size()) << id;
            EXPECT_EQ(data, cipher) << id;
            if (failure.contains("right_key_pair")) {
                // Neither `data` nor `length` is reset: the failed attempt must have left both fit
                // for the next key.
                ASSERT_EQ(DecryptWith(keys, failure.at("right_key_pair"), data, &length), 1) << id;
                EXPECT_EQ(Bytes(data.begin(), data.begin() + length),
                          FromHex(failure.at("right_header")))
                    << id;
            }
            if (failure.contains("whole_blocks_header")) {
                data = cipher;
                // Rounds down to whole blocks, for example 261 bytes to 256. Success on the same
                // bytes without the remainder shows that the partial block alone caused the
                // failure. `data` is restored first because a successful decryption may have
                // overwritten it.
                length = static_cast<DWORD>(data.size() / 128 * 128);
                ASSERT_EQ(DecryptWith(keys, failure.at("key_pair"), data, &length), 1) << id;
                EXPECT_EQ(Bytes(data.begin(), data.begin() + length),
                          FromHex(failure.at("whole_blocks_header")))
                    << id;
            }
        } else if (operation == "DecryptValue") {
            const Bytes header = FromHex(failure.at("header"));
            const Bytes cipher = FromHex(failure.at("ciphertext"));
            Bytes data = cipher;
            DWORD length = static_cast<DWORD>(data.size());
            EXPECT_EQ(keys.DecryptValue(header.data(), static_cast<DWORD>(header.size()), &length,
                                        data.data(), Algorithm(failure)),
                      0)
                << id;
            // Without an error code the failure came before any CryptoAPI call.
            EXPECT_EQ(GetLastError(),
                      failure.at("cryptoapi_error").is_null() ? 0 : ErrorCode(failure))
                << id;
        } else {
            // An operation the branches above do not know stops the test here instead of being run
            // as a key derivation.
            ASSERT_EQ(operation, "CryptDeriveKey") << id;
            const json* source = nullptr;
            for (const json& entry : Vectors().at("headers")) {
                // The failure entry names its header by id instead of repeating it, so the id is
                // looked up among the regular headers.
                if (entry.at("id") == failure.at("header_of")) source = &entry;
            }
            ASSERT_NE(source, nullptr) << id;
            const Bytes header = FromHex(source->at("header"));
            // This branch calls the platform directly under the provider the vector names; the
            // container opened above plays no part in it.
            const CCryptProvider provider =
                keytest::VerifyContext(ProviderType(failure.at("provider")));
            CCryptHash hash;
            ASSERT_TRUE(CryptCreateHash(provider.Get(), CALG_SHA1, 0, 0, hash.Put()));
            // Key material and salt of an AES-256 header.
            ASSERT_TRUE(CryptHashData(hash.Get(), header.data() + 18, 256 + 8, 0));
            CCryptKey key;
            EXPECT_FALSE(
                CryptDeriveKey(provider.Get(), Algorithm(failure), hash.Get(), 0, key.Put()))
                << id;
            EXPECT_EQ(GetLastError(), ErrorCode(failure)) << id;
        }
    }
}

}  // namespace
