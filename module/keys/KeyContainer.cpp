/*
 * Opens a CryptoAPI key container for the current user, makes and exports an RSA key pair, and
 * decrypts in two stages. DecryptWithKeyBlob uses an imported key blob to open an instruction's
 * key header; DecryptValue then derives a symmetric key from that plain header and decrypts one
 * value. Open must succeed first, because the other operations return failure while ready_ is
 * false, and GenerateKeyPair must precede the exports. Imported keys stay cached between calls
 * until Close drops them along with the pair, the provider and the blobs.
 */
#include "module/keys/KeyContainer.h"

#include <algorithm>
#include <cstring>

#include "module/host/InstructionKeyFormat.h"
#include "platform/Version.h"

namespace {

constexpr char kContainerWord[] = "SSOPROVISIONINGKEYS";

// The AES provider exists from version 5.1 on (5.2 excepted).
constexpr DWORD kAesMajorVersion = 5;
constexpr DWORD kAesMinorVersion = 1;

// Tried in order until one succeeds: open the user's existing container, create it, then the same
// two steps in the machine's key store. Opening comes before creating because CRYPT_NEWKEYSET
// fails on a container that exists.
constexpr DWORD kAcquireFlags[] = {
    0,
    CRYPT_NEWKEYSET,
    CRYPT_MACHINE_KEYSET,
    CRYPT_MACHINE_KEYSET | CRYPT_NEWKEYSET,
};

// Header parts, in order.
using namespace instruction_key;

bool CopyPart(const BYTE* header, DWORD offset, DWORD length, CSecureBuffer& part) {
    if (!part.Allocate(length)) return false;
    std::memcpy(part.Data(), header + offset, length);
    return true;
}

// The first call, without a buffer, only asks for the size; the second fills the blob. blobLength
// changes only on full success.
bool Export(HCRYPTKEY key, DWORD blobType, CSecureBuffer& blob, DWORD& blobLength) {
    DWORD size = 0;
    if (!CryptExportKey(key, 0, blobType, 0, nullptr, &size)) return false;
    if (!blob.Allocate(size)) return false;
    DWORD written = size;
    if (!CryptExportKey(key, 0, blobType, 0, blob.Data(), &written)) return false;
    blobLength = written;
    return true;
}

}  // namespace

CKeyContainer::~CKeyContainer() { Close(); }

bool CKeyContainer::HasAesProvider() const {
    OSVERSIONINFOEXA wanted{};
    wanted.dwOSVersionInfoSize = sizeof wanted;
    wanted.dwMajorVersion = kAesMajorVersion;
    wanted.dwMinorVersion = kAesMinorVersion;
    // The minor version counts only when the major versions are equal: 5.1 passes, 5.2 fails the
    // EQUAL test, and 6.0 passes on its major version alone.
    DWORDLONG conditions = VerSetConditionMask(0, VER_MAJORVERSION, VER_GREATER_EQUAL);
    conditions = VerSetConditionMask(conditions, VER_MINORVERSION, VER_EQUAL);
    return VerifyVersionInfoA(&wanted, VER_MAJORVERSION | VER_MINORVERSION, conditions) != FALSE;
}

bool CKeyContainer::Open() {
    ready_ = true;
    const bool aes = HasAesProvider();
    const DWORD providerType = aes ? PROV_RSA_AES : PROV_RSA_FULL;
    const char* providerName = aes ? nullptr : MS_ENHANCED_PROV_A;

    // The name is built in place: no allocation, so running out of memory
    // cannot throw out of here.
    char container[UNLEN + 1 + sizeof kContainerWord] = {};
    // Holds the capacity including the NUL. The separating space later replaces that NUL, and
    // sizeof kContainerWord counts the final one, so even a name of UNLEN characters fits exactly.
    // User "bob" gives "bob SSOPROVISIONINGKEYS".
    DWORD size = UNLEN + 1;
    if (!GetUserNameA(container, &size)) container[0] = '\0';
    const size_t userLength = std::strlen(container);
    container[userLength] = ' ';
    std::memcpy(container + userLength + 1, kContainerWord, sizeof kContainerWord);

    for (const DWORD flags : kAcquireFlags) {
        if (CryptAcquireContextA(provider_.Put(), container, providerName, providerType, flags)) {
            return true;
        }
    }
    ready_ = false;
    return false;
}

bool CKeyContainer::GenerateKeyPair() {
    if (!ready_) return false;
    // CRYPT_EXPORTABLE is what lets ExportPrivateKey succeed later. Put drops an earlier pair, but
    // blobs already exported keep the old keys until both exports are called again.
    return CryptGenKey(provider_.Get(), AT_KEYEXCHANGE, CRYPT_EXPORTABLE, keyPair_.Put()) != FALSE;
}

bool CKeyContainer::ExportPublicKey() {
    if (!ready_) return false;
    return Export(keyPair_.Get(), PUBLICKEYBLOB, publicBlob_, publicBlobLength_);
}

bool CKeyContainer::ExportPrivateKey() {
    if (!ready_) return false;
    return Export(keyPair_.Get(), PRIVATEKEYBLOB, privateBlob_, privateBlobLength_);
}

// Returns the cached key for this blob, importing it on first use. The pointer refers to a cache
// slot, so it holds only until that slot is reused or Close is called.
const CKeyContainer::CImportedKey* CKeyContainer::ImportedKey(const BYTE* blob, DWORD blobLength) {
    for (size_t i = 0; i < importedCount_; ++i) {
        const CImportedKey& imported = importedKeys_[i];
        if (imported.blob.Size() == blobLength &&
            std::memcmp(imported.blob.Data(), blob, blobLength) == 0) {
            return &imported;
        }
    }
    // Built in a local first, so a failed import leaves the cached keys as they were.
    CImportedKey imported;
    if (!CryptImportKey(provider_.Get(), blob, blobLength, 0, CRYPT_NO_SALT, imported.key.Put())) {
        return nullptr;
    }
    // KP_BLOCKLEN is given in bits; a 1024-bit RSA key yields 1024 / 8 = 128 bytes per block.
    DWORD blockBits = 0;
    DWORD size = sizeof blockBits;
    if (!CryptGetKeyParam(imported.key.Get(), KP_BLOCKLEN, reinterpret_cast<BYTE*>(&blockBits),
                          &size, 0) ||
        blockBits / 8 == 0 || !imported.blob.Allocate(blobLength)) {
        return nullptr;
    }
    std::memcpy(imported.blob.Data(), blob, blobLength);
    imported.blockLength = blockBits / 8;
    // The slots are reused in turn, so that the oldest key goes first.
    CImportedKey& slot = importedKeys_[nextImported_];
    // The move assignment closes the key handle the slot held before.
    slot = std::move(imported);
    nextImported_ = (nextImported_ + 1) % kMostImportedKeys;
    if (importedCount_ < kMostImportedKeys) ++importedCount_;
    return &slot;
}

BOOL CKeyContainer::DecryptWithKeyBlob(const BYTE* blob, DWORD blobLength, BYTE* data,
                                       DWORD* length) {
    if (!ready_ || blob == nullptr || data == nullptr || length == nullptr) return 0;
    const CImportedKey* imported = ImportedKey(blob, blobLength);
    if (imported == nullptr) return 0;
    const HCRYPTKEY key = imported->key.Get();
    const DWORD blockLength = imported->blockLength;

    const DWORD cipherLength = *length;
    CSecureBuffer block(blockLength);
    CSecureBuffer plain(cipherLength);
    if (block.IsEmpty() || plain.IsEmpty()) return 0;

    // Every block must decrypt: a failure anywhere means the key is not the
    // one the data was made for, and the caller's bytes stay untouched. A
    // remainder shorter than a block (or a ciphertext shorter than one) is
    // decrypted as one more block, which fails.
    DWORD plainLength = 0;
    DWORD offset = 0;
    // Each block was encrypted separately with its own padding, hence the final flag TRUE every
    // time and a pieceLength that shrinks. With 128-byte blocks, 256 bytes of ciphertext holding a
    // 146-byte header can yield 117 and then 29 bytes, packed together in plain.
    do {
        DWORD pieceLength = std::min(blockLength, cipherLength - offset);
        std::memcpy(block.Data(), data + offset, pieceLength);
        offset += pieceLength;
        if (!CryptDecrypt(key, 0, TRUE, 0, block.Data(), &pieceLength)) return 0;
        std::memcpy(plain.Data() + plainLength, block.Data(), pieceLength);
        plainLength += pieceLength;
    } while (offset < cipherLength);

    std::memcpy(data, plain.Data(), plainLength);
    *length = plainLength;
    return 1;
}

// Decrypts data in place with a key derived from the header, whose layout is prefix, IV, material,
// salt. Algorithms other than CALG_AES_256 use the 3DES part lengths. On success *length becomes
// the plaintext length.
BOOL CKeyContainer::DecryptValue(const BYTE* header, DWORD headerLength, DWORD* length, BYTE* data,
                                 ALG_ID algorithm) {
    if (!ready_ || header == nullptr || length == nullptr) return 0;
    DWORD ivLength = k3desIvLength;
    DWORD materialLength = k3desMaterialLength;
    if (algorithm == CALG_AES_256) {
        // Open chose the provider type by this same test, so without it the open provider has no
        // AES.
        if (!HasAesProvider()) return 0;
        ivLength = kAesIvLength;
        materialLength = kAesMaterialLength;
    }
    // A header shorter than its algorithm's layout would be read past its end.
    if (headerLength < kPrefixLength + ivLength + materialLength + kSaltLength) return 0;

    CSecureBuffer prefix, iv, material, salt;
    DWORD offset = 0;
    // The || operators run left to right, so each += moves offset past the part just copied before
    // the next one is read.
    if (!CopyPart(header, offset, kPrefixLength, prefix) ||
        !CopyPart(header, offset += kPrefixLength, ivLength, iv) ||
        !CopyPart(header, offset += ivLength, materialLength, material) ||
        !CopyPart(header, offset += materialLength, kSaltLength, salt)) {
        return 0;
    }

    CCryptHash hash;
    CCryptKey valueKey;
    // The chain stops at the first failure. Material must be hashed before salt, as the order
    // changes the derived key, and the IV can be set only once that key exists.
    const BOOL result = CryptCreateHash(provider_.Get(), CALG_SHA1, 0, 0, hash.Put()) &&
                        CryptHashData(hash.Get(), material.Data(), materialLength, 0) &&
                        CryptHashData(hash.Get(), salt.Data(), kSaltLength, 0) &&
                        CryptDeriveKey(provider_.Get(), algorithm, hash.Get(), 0, valueKey.Put()) &&
                        CryptSetKeyParam(valueKey.Get(), KP_IV, iv.Data(), 0) &&
                        CryptDecrypt(valueKey.Get(), 0, TRUE, 0, data, length);
    // The platform's reason for a failure is not reported.
    if (!result) (void)GetLastError();
    return result;
}

// Keys are destroyed before the provider is released, because their handles belong to its context.
// Clearing ready_ makes later calls fail until Open succeeds again.
void CKeyContainer::Close() {
    for (CImportedKey& imported : importedKeys_) imported = CImportedKey();
    importedCount_ = 0;
    nextImported_ = 0;
    keyPair_.Reset();
    provider_.Reset();
    ready_ = false;
    privateBlob_.Wipe();
    privateBlobLength_ = 0;
    publicBlob_.Wipe();
    publicBlobLength_ = 0;
}
