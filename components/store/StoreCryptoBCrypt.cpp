// The Windows side of StoreCrypto.h: the system's BCrypt for AES-GCM,
// HMAC-SHA256, PBKDF2 and random bytes, and scrypt (which BCrypt lacks) over
// BCrypt's PBKDF2 with its mixing function here.
//
// BCrypt is given a pointer for every buffer, also for one of no bytes: Wine
// skips the tag check of an authenticated decryption of no bytes when a
// buffer's pointer is NULL (StoreCrypto_test.cpp tries every change to an
// empty sealed value).
#include "components/store/StoreCrypto.h"
// BCrypt's header, after the platform's types that it builds on.
#include <bcrypt.h>

#include <climits>
#include <cstring>
#include <vector>

#include "platform/SecretBytes.h"
#include "platform/WipingAllocator.h"

namespace store::crypto {

namespace {

bool Succeeded(NTSTATUS status) { return status >= 0; }

// Zeroes an output and returns false, so that callers can end with "ok || Failed(...)": the output
// is wiped just when ok is false, and the expression still gives ok.
bool Failed(BYTE* out, size_t length) {
    if (out != nullptr && length != 0) SecureZeroMemory(out, length);
    return false;
}

// A pointer BCrypt may read `size` bytes at: never NULL.
PUCHAR Input(const void* data, size_t size) {
    // Static, so that the pointer outlives this call; it stands in for a buffer of no bytes.
    static UCHAR none = 0;
    return size == 0 || data == nullptr ? &none : static_cast<PUCHAR>(const_cast<void*>(data));
}

// The algorithm providers, opened once for the life of the library.
class CProviders {
  public:
    CProviders() {
        // The HMAC flag makes hashes of this provider keyed. PBKDF2 uses the same provider, since
        // its pseudorandom function is HMAC. A failed open leaves NULL, which the functions using
        // the handle test for.
        if (!Succeeded(BCryptOpenAlgorithmProvider(&hmac_, BCRYPT_SHA256_ALGORITHM, nullptr,
                                                   BCRYPT_ALG_HANDLE_HMAC_FLAG))) {
            hmac_ = nullptr;
        }
        if (Succeeded(BCryptOpenAlgorithmProvider(&aes_, BCRYPT_AES_ALGORITHM, nullptr, 0))) {
            wchar_t mode[] = BCRYPT_CHAIN_MODE_GCM;
            // The mode is set on the provider, so keys generated from it later are GCM keys. The
            // size is in bytes and includes the terminating NUL.
            if (!Succeeded(BCryptSetProperty(aes_, BCRYPT_CHAINING_MODE,
                                             reinterpret_cast<PUCHAR>(mode), sizeof(mode), 0))) {
                // Without GCM the provider would make keys in BCrypt's default mode, CBC, so it is
                // dropped and SetKey fails instead.
                BCryptCloseAlgorithmProvider(aes_, 0);
                aes_ = nullptr;
            }
        } else {
            aes_ = nullptr;
        }
    }
    ~CProviders() {
        if (hmac_ != nullptr) BCryptCloseAlgorithmProvider(hmac_, 0);
        if (aes_ != nullptr) BCryptCloseAlgorithmProvider(aes_, 0);
    }
    CProviders(const CProviders&) = delete;
    CProviders& operator=(const CProviders&) = delete;

    BCRYPT_ALG_HANDLE Hmac() const { return hmac_; }
    BCRYPT_ALG_HANDLE AesGcm() const { return aes_; }

  private:
    BCRYPT_ALG_HANDLE hmac_ = nullptr;
    BCRYPT_ALG_HANDLE aes_ = nullptr;
};

const CProviders& Providers() {
    // Opened on first use; C++ makes this initialization happen once even when several threads
    // arrive together. A provider that failed to open stays NULL until the library is unloaded.
    static const CProviders providers;
    return providers;
}

// BCrypt takes lengths as 32-bit ULONG. Where size_t has 64 bits, a cast of 4 GiB + 16 would pass
// on just 16, so sizes are tested before they are cast.
bool FitsUlong(size_t size) { return size <= ULONG_MAX; }

}  // namespace

bool HmacSha256(const BYTE* key, size_t keyLength, std::initializer_list<ByteRange> parts,
                BYTE* out) {
    BCRYPT_ALG_HANDLE algorithm = Providers().Hmac();
    BCRYPT_HASH_HANDLE hash = nullptr;
    bool ok = algorithm != nullptr && FitsUlong(keyLength) &&
              Succeeded(BCryptCreateHash(algorithm, &hash, nullptr, 0, Input(key, keyLength),
                                         static_cast<ULONG>(keyLength), 0));
    // The parts are hashed one after another with no separator or length between them: "ab", "c"
    // and "a", "bc" give the same result. A caller that needs them told apart must encode that in
    // the parts. After a failure the remaining parts are skipped.
    for (const ByteRange& part : parts) {
        ok = ok && FitsUlong(part.size) &&
             Succeeded(BCryptHashData(hash, Input(part.data, part.size),
                                      static_cast<ULONG>(part.size), 0));
    }
    ok = ok && Succeeded(BCryptFinishHash(hash, out, kSha256Size, 0));
    // Reached on failure too, so a hash that was created is freed on both paths.
    if (hash != nullptr) BCryptDestroyHash(hash);
    return ok || Failed(out, kSha256Size);
}

bool Pbkdf2HmacSha256(ByteRange password, ByteRange salt, uint32_t iterations, BYTE* out,
                      size_t outLength) {
    BCRYPT_ALG_HANDLE algorithm = Providers().Hmac();
    const bool ok =
        algorithm != nullptr && iterations >= 1 && FitsUlong(password.size) &&
        FitsUlong(salt.size) && FitsUlong(outLength) &&
        Succeeded(BCryptDeriveKeyPBKDF2(algorithm, Input(password.data, password.size),
                                        static_cast<ULONG>(password.size),
                                        Input(salt.data, salt.size), static_cast<ULONG>(salt.size),
                                        iterations, out, static_cast<ULONG>(outLength), 0));
    return ok || Failed(out, outLength);
}

namespace {

using Words = std::vector<uint32_t, ::detail::CWipingAllocator<uint32_t>>;

// REQUIRES: bits from 1 to 31; 0 would shift by 32, which is undefined for a 32-bit value.
uint32_t Rotate(uint32_t value, int bits) { return (value << bits) | (value >> (32 - bits)); }

// Salsa20/8 of the 16 words at `block`, in place.
void Salsa20_8(uint32_t* block) {
    uint32_t x[16];
    std::memcpy(x, block, sizeof(x));
    // Each pass is a double round, first down the columns and then along the rows of the 4 x 4
    // word matrix, so four passes make the eight rounds. The statements must keep their order, as
    // each one uses words that earlier ones have just changed.
    for (int round = 0; round < 8; round += 2) {
        x[4] ^= Rotate(x[0] + x[12], 7), x[8] ^= Rotate(x[4] + x[0], 9);
        x[12] ^= Rotate(x[8] + x[4], 13), x[0] ^= Rotate(x[12] + x[8], 18);
        x[9] ^= Rotate(x[5] + x[1], 7), x[13] ^= Rotate(x[9] + x[5], 9);
        x[1] ^= Rotate(x[13] + x[9], 13), x[5] ^= Rotate(x[1] + x[13], 18);
        x[14] ^= Rotate(x[10] + x[6], 7), x[2] ^= Rotate(x[14] + x[10], 9);
        x[6] ^= Rotate(x[2] + x[14], 13), x[10] ^= Rotate(x[6] + x[2], 18);
        x[3] ^= Rotate(x[15] + x[11], 7), x[7] ^= Rotate(x[3] + x[15], 9);
        x[11] ^= Rotate(x[7] + x[3], 13), x[15] ^= Rotate(x[11] + x[7], 18);
        x[1] ^= Rotate(x[0] + x[3], 7), x[2] ^= Rotate(x[1] + x[0], 9);
        x[3] ^= Rotate(x[2] + x[1], 13), x[0] ^= Rotate(x[3] + x[2], 18);
        x[6] ^= Rotate(x[5] + x[4], 7), x[7] ^= Rotate(x[6] + x[5], 9);
        x[4] ^= Rotate(x[7] + x[6], 13), x[5] ^= Rotate(x[4] + x[7], 18);
        x[11] ^= Rotate(x[10] + x[9], 7), x[8] ^= Rotate(x[11] + x[10], 9);
        x[9] ^= Rotate(x[8] + x[11], 13), x[10] ^= Rotate(x[9] + x[8], 18);
        x[12] ^= Rotate(x[15] + x[14], 7), x[13] ^= Rotate(x[12] + x[15], 9);
        x[14] ^= Rotate(x[13] + x[12], 13), x[15] ^= Rotate(x[14] + x[13], 18);
    }
    // Adding the input back makes the function hard to invert; the rounds alone could be run
    // backwards.
    for (int i = 0; i < 16; ++i) block[i] += x[i];
    SecureZeroMemory(x, sizeof(x));
}

// scryptBlockMix of the 2r 64-byte blocks at `in` into `out`.
void BlockMix(const uint32_t* in, uint32_t* out, uint32_t r) {
    uint32_t x[16];
    // The chain starts from the last input block. Each step mixes the next block into x, so every
    // output block depends on those before it.
    std::memcpy(x, in + (2 * r - 1) * 16, sizeof(x));
    for (uint32_t i = 0; i < 2 * r; ++i) {
        // in and out must not overlap: input blocks are still being read after output has been
        // written. With r = 8, block 3 goes to position 1 * 8 + 1 = 9 and block 4 to 0 * 8 + 2 =
        // 2.
        for (int k = 0; k < 16; ++k) x[k] ^= in[i * 16 + k];
        Salsa20_8(x);
        // Even blocks to the first half of the output, odd ones to the second.
        std::memcpy(out + ((i % 2) * r + i / 2) * 16, x, sizeof(x));
    }
    SecureZeroMemory(x, sizeof(x));
}

// scryptROMix of the 32r words at `block`, in place, with v (32rN words)
// and xy (64r words) as scratch.
void RoMix(uint32_t* block, uint64_t n, uint32_t r, uint32_t* v, uint32_t* xy) {
    const size_t words = 32 * size_t{r};
    // x and y are the two halves of xy. BlockMix cannot work in place, so it writes to y and the
    // pointers are swapped, which leaves the newest state in x without a copy.
    uint32_t* x = xy;
    uint32_t* y = xy + words;
    std::memcpy(x, block, words * 4);
    // Fills v with the n successive states, the first being the input itself. The second loop
    // reads them back in an order that depends on the data, which is what makes scrypt need the
    // memory.
    for (uint64_t i = 0; i < n; ++i) {
        std::memcpy(v + i * words, x, words * 4);
        BlockMix(x, y, r);
        std::swap(x, y);
    }
    for (uint64_t i = 0; i < n; ++i) {
        // Integerify: the first 64 bits of the last block, little-endian;
        // n is a power of two, so its low bits are the remainder.
        const uint64_t j = ((uint64_t{x[words - 15]} << 32) | x[words - 16]) & (n - 1);
        // j is below n, so the read stays inside the 32rn words of v.
        for (size_t k = 0; k < words; ++k) x[k] ^= v[j * words + k];
        BlockMix(x, y, r);
        std::swap(x, y);
    }
    std::memcpy(block, x, words * 4);
}

uint32_t LittleEndianWord(const BYTE* bytes) {
    return uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8 | uint32_t{bytes[2]} << 16 |
           uint32_t{bytes[3]} << 24;
}

}  // namespace

// Stretches the passphrase and salt by one PBKDF2 iteration into p blocks of 128r bytes, runs
// RoMix on each and uses the result as the salt of a second one-iteration PBKDF2, which gives the
// output. The cost lies in RoMix, not in the PBKDF2 calls.
bool Scrypt(ByteRange passphrase, ByteRange salt, uint64_t n, uint32_t r, uint32_t p,
            uint64_t maxMemory, BYTE* out, size_t outLength) {
    // n & (n - 1) clears the lowest set bit, so it is zero just for powers of two: 16 & 15 is 0,
    // 12 & 11 is 8. RoMix relies on this for its mask.
    if (n < 2 || (n & (n - 1)) != 0 || r == 0 || p == 0) return Failed(out, outLength);
    // 128r(N + p + 2) bytes, computed without overflow.
    const uint64_t blockBytes = 128 * uint64_t{r};
    // Each test makes the next one's arithmetic valid: r >= 1 keeps the divisor nonzero, and n at
    // most the quotient keeps the subtraction from wrapping. With r = 8, n = 16384 and p = 1 a
    // block is 1024 bytes and the need is 1024 * 16387 bytes; a maxMemory of 32 MiB allows 32768
    // such blocks. The SIZE_MAX test matters where size_t has 32 bits.
    if (r > maxMemory / 128 || n > maxMemory / blockBytes ||
        uint64_t{p} + 2 > maxMemory / blockBytes - n || blockBytes * (n + p + 2) > SIZE_MAX) {
        return Failed(out, outLength);
    }
    const size_t blockWords = 32 * size_t{r};
    SecretBytes bytes(static_cast<size_t>(p) * blockWords * 4);
    if (!Pbkdf2HmacSha256(passphrase, salt, 1, bytes.data(), bytes.size())) {
        return Failed(out, outLength);
    }
    Words blocks(bytes.size() / 4);
    // The mixing works on 32-bit words that scrypt defines as little-endian, so bytes are
    // converted explicitly here and back after it, whatever the machine's own order.
    for (size_t i = 0; i < blocks.size(); ++i) blocks[i] = LittleEndianWord(&bytes[i * 4]);
    Words v(static_cast<size_t>(n) * blockWords);
    Words xy(2 * blockWords);
    // The p blocks are independent of each other and run in turn, so they can share one v and one
    // xy: RoMix overwrites both before reading them.
    for (uint32_t i = 0; i < p; ++i) RoMix(&blocks[i * blockWords], n, r, v.data(), xy.data());
    for (size_t i = 0; i < blocks.size(); ++i) {
        for (int k = 0; k < 4; ++k) bytes[i * 4 + k] = static_cast<BYTE>(blocks[i] >> (8 * k));
    }
    return Pbkdf2HmacSha256(passphrase, {bytes.data(), bytes.size()}, 1, out, outLength) ||
           Failed(out, outLength);
}

bool RandomBytes(BYTE* out, size_t length) {
    // With no provider handle BCrypt requires this flag, which selects the system's own generator.
    return (FitsUlong(length) && Succeeded(BCryptGenRandom(nullptr, out, static_cast<ULONG>(length),
                                                           BCRYPT_USE_SYSTEM_PREFERRED_RNG))) ||
           Failed(out, length);
}

// The key object BCrypt made from the key; destroying it frees its schedule.
struct CAesGcm::CState {
    BCRYPT_KEY_HANDLE key = nullptr;
    ~CState() {
        if (key != nullptr) BCryptDestroyKey(key);
    }
};

CAesGcm::CAesGcm() = default;
CAesGcm::~CAesGcm() { Clear(); }

bool CAesGcm::SetKey(const BYTE* key) {
    // The old key goes first, so a failure below leaves no key rather than the previous one.
    Clear();
    BCRYPT_ALG_HANDLE algorithm = Providers().AesGcm();
    auto state = std::make_unique<CState>();
    if (algorithm == nullptr ||
        !Succeeded(BCryptGenerateSymmetricKey(algorithm, &state->key, nullptr, 0,
                                              const_cast<PUCHAR>(key), kAesKeySize, 0))) {
        // Keeps the destructor of state from destroying a handle that the failed call did not
        // make.
        state->key = nullptr;
        return false;
    }
    // Stored only once the key exists, so a state_ that is set means a usable key, which is what
    // HasKey reports.
    state_ = std::move(state);
    return true;
}

void CAesGcm::Clear() { state_.reset(); }

bool CAesGcm::HasKey() const { return state_ != nullptr; }

namespace {

// Gathers the GCM parameters for one call. The structure holds only pointers, so the nonce,
// additional data and tag must stay put until BCrypt returns. Callers check additional.size with
// FitsUlong before the cast here. BCrypt writes the tag when encrypting and reads it when
// decrypting.
BCRYPT_AUTHENTICATED_CIPHER_MODE_INFO ModeInfo(const BYTE* nonce, ByteRange additional, BYTE* tag) {
    BCRYPT_AUTHENTICATED_CIPHER_MODE_INFO info;
    BCRYPT_INIT_AUTH_MODE_INFO(info);
    info.pbNonce = const_cast<PUCHAR>(nonce);
    info.cbNonce = kGcmNonceSize;
    info.pbAuthData = Input(additional.data, additional.size);
    info.cbAuthData = static_cast<ULONG>(additional.size);
    info.pbTag = tag;
    info.cbTag = kGcmTagSize;
    return info;
}

}  // namespace

// REQUIRES: a nonce not used before under this key. Repeating one in GCM reveals the XOR of the
// two plaintexts and lets tags be forged; nothing here detects it.
bool CAesGcm::Seal(const BYTE* nonce, ByteRange additional, const BYTE* plain, size_t length,
                   BYTE* cipher, BYTE* tag) {
    if (!state_ || !FitsUlong(length) || !FitsUlong(additional.size)) {
        return Failed(tag, kGcmTagSize);
    }
    BCRYPT_AUTHENTICATED_CIPHER_MODE_INFO info = ModeInfo(nonce, additional, tag);
    UCHAR none = 0;
    ULONG written = 0;
    const bool ok =
        Succeeded(BCryptEncrypt(state_->key, Input(plain, length), static_cast<ULONG>(length),
                                &info, nullptr, 0, length == 0 ? &none : cipher,
                                static_cast<ULONG>(length), &written, 0)) &&
        written == length;
    if (!ok) {
        Failed(cipher, length);
        return Failed(tag, kGcmTagSize);
    }
    return true;
}

bool CAesGcm::Open(const BYTE* nonce, ByteRange additional, const BYTE* cipher, size_t length,
                   const BYTE* tag, BYTE* plain) {
    if (!state_ || !FitsUlong(length) || !FitsUlong(additional.size)) {
        return Failed(plain, length);
    }
    BCRYPT_AUTHENTICATED_CIPHER_MODE_INFO info =
        ModeInfo(nonce, additional, const_cast<BYTE*>(tag));
    UCHAR none = 0;
    ULONG written = 0;
    const bool ok =
        Succeeded(BCryptDecrypt(state_->key, Input(cipher, length), static_cast<ULONG>(length),
                                &info, nullptr, 0, length == 0 ? &none : plain,
                                static_cast<ULONG>(length), &written, 0)) &&
        written == length;
    // A mismatched tag makes BCryptDecrypt fail; wiping plain then keeps unauthenticated bytes
    // from reaching the caller.
    return ok || Failed(plain, length);
}

}  // namespace store::crypto
