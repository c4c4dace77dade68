// The known answers that every side of StoreCrypto.h must give: the same
// table runs against OpenSSL on Linux and against BCrypt on Windows, so that
// a store sealed on one opens on the other.
#include "components/store/StoreCrypto.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace store::crypto {
namespace {

using Bytes = std::vector<BYTE>;

// Checks the hash, key derivation, cipher and random functions against published answers and
// against inputs that must be refused. Each known-answer test walks a table whose rows hold inputs
// and the expected output as hex; the helpers turn text and hex into bytes and results back into
// hex. Output buffers are often filled with 0x55 first, so that zeroes after a refusal prove a
// wipe. The row's name is added to failure messages, and an ASSERT ends the test where later
// checks would have nothing valid to work on.
Bytes FromHex(const std::string& hex) {
    Bytes bytes;
    // Takes two digits at a time; the bound i + 1 keeps a lone last digit from being read as a
    // byte.
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes.push_back(static_cast<BYTE>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

// Gives lower-case digits, as the tables have them, since the comparison is between strings.
std::string Hex(const BYTE* bytes, size_t length) {
    std::string text;
    for (size_t i = 0; i < length; ++i) {
        // The high half comes first: 0xb0 gives 'b', then '0'.
        text += "0123456789abcdef"[bytes[i] >> 4];
        text += "0123456789abcdef"[bytes[i] & 15];
    }
    return text;
}

std::string Hex(const Bytes& bytes) { return Hex(bytes.data(), bytes.size()); }

// Copies the characters without a terminating zero, so "Jefe" is a key of 4 bytes.
Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }

// The range only points into the vector, which must outlive its use.
ByteRange Range(const Bytes& bytes) { return {bytes.data(), bytes.size()}; }

// RFC 4231, test cases 1-4, 6 and 7 (case 5 truncates the output).
TEST(StoreCryptoTest, HmacSha256KnownAnswers) {
    const struct {
        const char* name;
        Bytes key;
        Bytes data;
        const char* mac;
    } rows[] = {
        {"case 1", Bytes(20, 0x0b), Text("Hi There"),
         "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
        {"case 2: a key shorter than the output", Text("Jefe"),
         Text("what do ya want for nothing?"),
         "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        {"case 3", Bytes(20, 0xaa), Bytes(50, 0xdd),
         "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
        {"case 4", FromHex("0102030405060708090a0b0c0d0e0f10111213141516171819"), Bytes(50, 0xcd),
         "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
        {"case 6: a key longer than a block", Bytes(131, 0xaa),
         Text("Test Using Larger Than Block-Size Key - Hash Key First"),
         "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
        {"case 7: key and data longer than a block", Bytes(131, 0xaa),
         Text("This is a test using a larger than block-size key and a larger than block-size "
              "data. The key needs to be hashed before being used by the HMAC algorithm."),
         "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
    };
    for (const auto& row : rows) {
        BYTE mac[kSha256Size] = {};
        ASSERT_TRUE(HmacSha256(row.key.data(), row.key.size(), {Range(row.data)}, mac)) << row.name;
        // Hex returns a std::string, so this compares the text and not two pointers.
        EXPECT_EQ(row.mac, Hex(mac, sizeof(mac))) << row.name;
        // The data in parts gives the same MAC as in one piece.
        const size_t half = row.data.size() / 2;
        // "Hi There" is split into 4 and 4 bytes. The empty part between the halves has a null
        // pointer and must add nothing to the MAC.
        BYTE parted[kSha256Size] = {};
        ASSERT_TRUE(HmacSha256(row.key.data(), row.key.size(),
                               {{row.data.data(), half},
                                {nullptr, 0},
                                {row.data.data() + half, row.data.size() - half}},
                               parted))
            << row.name;
        EXPECT_EQ(row.mac, Hex(parted, sizeof(parted))) << row.name;
    }
}

// RFC 7914, section 11 (PBKDF2-HMAC-SHA256) and section 12 (scrypt), but for
// scrypt's last vector, which takes a gigabyte.
TEST(StoreCryptoTest, Pbkdf2AndScryptKnownAnswers) {
    // The expected keys are 64 bytes, two SHA-256 outputs long, so the derivation has to go beyond
    // its first block.
    const struct {
        const char* name;
        std::string password;
        std::string salt;
        uint32_t iterations;
        const char* key;
    } pbkdf2[] = {
        {"one iteration", "passwd", "salt", 1,
         "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc49ca9cccf179b645991664b3"
         "9d77ef317c71b845b1e30bd509112041d3a19783"},
        {"80000 iterations", "Password", "NaCl", 80000,
         "4ddcd8f60b98be21830cee5ef22701f9641a4418d04c0414aeff08876b34ab56a1d425a1225833549adb841b"
         "51c9b3176a272bdebba1d078478f62b397f33c8d"},
    };
    for (const auto& row : pbkdf2) {
        // The size asked for must match the expected hex: 64 bytes make 128 digits.
        Bytes key(64);
        ASSERT_TRUE(Pbkdf2HmacSha256({row.password.data(), row.password.size()},
                                     {row.salt.data(), row.salt.size()}, row.iterations, key.data(),
                                     key.size()))
            << row.name;
        EXPECT_EQ(row.key, Hex(key)) << row.name;
    }

    // The first row also shows that an empty passphrase and an empty salt are accepted.
    const struct {
        const char* name;
        std::string passphrase;
        std::string salt;
        uint64_t n;
        uint32_t r;
        uint32_t p;
        const char* key;
    } scrypt[] = {
        {"empty passphrase and salt", "", "", 16, 1, 1,
         "77d6576238657b203b19ca42c18a0497f16b4844e3074ae8dfdffa3fede21442fcd0069ded0948f8326a753a"
         "0fc81f17e8d3e0fb2e0d3628cf35e20c38d18906"},
        {"N 1024, r 8, p 16", "password", "NaCl", 1024, 8, 16,
         "fdbabe1c9d3472007856e7190d01e9fe7c6ad7cbc8237830e77376634b3731622eaf30d92e22a3886ff10927"
         "9d9830dac727afb94a83ee6d8360cbdfa2cc0640"},
        {"N 16384, r 8, p 1", "pleaseletmein", "SodiumChloride", 16384, 8, 1,
         "7023bdcb3afd7348461c06cd81fd38ebfda8fbba904f8e3ea9b543f6545da1f2d5432955613f0fcf62d49705"
         "242a9af9e61e85dc0d651e40dfcf017b45575887"},
    };
    // 64 MiB is ample for these rows: the largest needs about 128 * r * N = 128 * 8 * 16384 bytes,
    // which is 16 MiB.
    const uint64_t maxMemory = 64ull << 20;
    for (const auto& row : scrypt) {
        Bytes key(64);
        ASSERT_TRUE(Scrypt({row.passphrase.data(), row.passphrase.size()},
                           {row.salt.data(), row.salt.size()}, row.n, row.r, row.p, maxMemory,
                           key.data(), key.size()))
            << row.name;
        EXPECT_EQ(row.key, Hex(key)) << row.name;
    }
    // A cost beyond the memory allowed is refused, and the output zeroed.
    Bytes key(32, 0x55);
    // With r = 8 a block takes 128 * 8 = 1024 bytes, so N = 1024 needs 1048576 bytes, and two
    // further blocks make 1050624. The limit is one byte below that.
    EXPECT_FALSE(
        Scrypt({"x", 1}, {"y", 1}, 1024, 8, 1, 128 * 8 * 1026 - 1, key.data(), key.size()));
    // The buffer held 0x55 before the call, so zeroes can only come from the failure path.
    EXPECT_EQ(Bytes(32, 0), key);
}

// The AES-256 cases of NIST's published GCM test vectors (test cases 13
// to 16); then every kind of change to a sealed value must fail to open,
// an empty one too, and leave nothing of the plaintext.
TEST(StoreCryptoTest, AesGcmKnownAnswersAndTamperedInputs) {
    const Bytes zeroKey(32, 0);
    // The same 16 bytes twice, making the 32 that AES-256 needs.
    const Bytes key = FromHex("feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308");
    // 64 bytes, four whole AES blocks; case 16 takes only the first 60, three blocks and 12 bytes.
    const Bytes plain = FromHex(
        "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449"
        "a6b525b16aedf5aa0de657ba637b391aafd255");
    // Ciphertext is as long as the plaintext, so the empty value of case 13 has an empty
    // ciphertext and only a tag to check.
    const struct {
        const char* name;
        Bytes key;
        Bytes nonce;
        Bytes plain;
        Bytes additional;
        const char* cipher;
        const char* tag;
    } rows[] = {
        {"case 13: nothing to encrypt",
         zeroKey,
         Bytes(12, 0),
         {},
         {},
         "",
         "530f8afbc74536b9a963b4f1c4cb738b"},
        {"case 14: one zero block",
         zeroKey,
         Bytes(12, 0),
         Bytes(16, 0),
         {},
         "cea7403d4d606b6e074ec5d3baf39d18",
         "d0d1c8a799996bf0265b98b5d48ab919"},
        {"case 15: four blocks",
         key,
         FromHex("cafebabefacedbaddecaf888"),
         plain,
         {},
         "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b10"
         "56828838c5f61e6393ba7a0abcc9f662898015ad",
         "b094dac5d93471bdec1a502270e3cc6c"},
        {"case 16: a part block and additional data", key, FromHex("cafebabefacedbaddecaf888"),
         Bytes(plain.begin(), plain.begin() + 60),
         FromHex("feedfacedeadbeeffeedfacedeadbeefabaddad2"),
         "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b10"
         "56828838c5f61e6393ba7a0abcc9f662",
         "76fc6ece0f4e1768cddf8853bb2d551b"},
    };
    // Each row gets a fresh object, so no key or nonce carries over from the row before.
    for (const auto& row : rows) {
        CAesGcm gcm;
        EXPECT_FALSE(gcm.HasKey());
        ASSERT_TRUE(gcm.SetKey(row.key.data())) << row.name;
        EXPECT_TRUE(gcm.HasKey());
        Bytes cipher(row.plain.size());
        BYTE tag[kGcmTagSize] = {};
        // Encrypts with the row's fixed nonce, which is fine only because the answer is known in
        // advance; real values need a new one each time.
        ASSERT_TRUE(gcm.Seal(row.nonce.data(), Range(row.additional), row.plain.data(),
                             row.plain.size(), cipher.data(), tag))
            << row.name;
        EXPECT_EQ(row.cipher, Hex(cipher)) << row.name;
        EXPECT_EQ(row.tag, Hex(tag, sizeof(tag))) << row.name;

        // Starts as 0x55, so a match with the plaintext shows that Open wrote every byte.
        Bytes opened(row.plain.size(), 0x55);
        ASSERT_TRUE(gcm.Open(row.nonce.data(), Range(row.additional), cipher.data(), cipher.size(),
                             tag, opened.data()))
            << row.name;
        EXPECT_EQ(row.plain, opened) << row.name;

        // A changed tag, nonce, ciphertext or additional data: refused.
        const auto refused = [&](const char* change, Bytes nonce, Bytes additional, Bytes body,
                                 Bytes changedTag) {
            // Filled with 0x55 so that the check below can tell a wiped buffer from an untouched
            // one. For case 13 it is empty, and only the refusal itself counts.
            Bytes out(body.size(), 0x55);
            EXPECT_FALSE(gcm.Open(nonce.data(), Range(additional), body.data(), body.size(),
                                  changedTag.data(), out.data()))
                << row.name << ": " << change;
            EXPECT_EQ(Bytes(body.size(), 0), out) << row.name << ": " << change;
        };
        const Bytes rightTag(tag, tag + sizeof(tag));
        Bytes wrongTag = rightTag;
        // Flips one bit in the last byte, so a comparison that stopped short of the full 16 bytes
        // would be caught: in case 13 the final 8b becomes 8a.
        wrongTag[15] ^= 1;
        Bytes wrongNonce = row.nonce;
        // Flips the top bit of the first byte: 0xca becomes 0x4a, and 0x00 becomes 0x80.
        wrongNonce[0] ^= 0x80;
        Bytes moreData = row.additional;
        // GCM pads additional data with zeroes to a whole block before hashing, so the 20 bytes of
        // case 16 and these 21 pad to the same 32. Only the length, which is hashed as well, tells
        // them apart.
        moreData.push_back(0);
        refused("tag", row.nonce, row.additional, cipher, wrongTag);
        refused("nonce", wrongNonce, row.additional, cipher, rightTag);
        refused("additional data", row.nonce, moreData, cipher, rightTag);
        // An empty ciphertext has no last byte to change, and back() on an empty vector is
        // undefined.
        if (!cipher.empty()) {
            Bytes wrongCipher = cipher;
            wrongCipher.back() ^= 1;
            refused("ciphertext", row.nonce, row.additional, wrongCipher, rightTag);
        }
        // The right value still opens after the failures.
        ASSERT_TRUE(gcm.Open(row.nonce.data(), Range(row.additional), cipher.data(), cipher.size(),
                             tag, opened.data()))
            << row.name;
        // Drops the key and both contexts; from here the object must act as it did before SetKey.
        gcm.Clear();
        EXPECT_FALSE(gcm.HasKey());
        // The same input opened a moment ago, so the refusal can come only from the missing key.
        EXPECT_FALSE(gcm.Open(row.nonce.data(), Range(row.additional), cipher.data(), cipher.size(),
                              tag, opened.data()))
            << row.name << ": without a key";
    }
}

// The random generator gives bytes, different ones each time.
TEST(StoreCryptoTest, RandomBytesDiffer) {
    // Both buffers start as zeroes, so the last check can tell whether the generator wrote
    // anything.
    Bytes first(32, 0);
    Bytes second(32, 0);
    ASSERT_TRUE(RandomBytes(first.data(), first.size()));
    ASSERT_TRUE(RandomBytes(second.data(), second.size()));
    // Two runs of 32 random bytes agree by chance once in 2^256, so a match means the generator
    // repeats itself.
    EXPECT_NE(first, second);
    EXPECT_NE(Bytes(32, 0), first);
}

}  // namespace
}  // namespace store::crypto
