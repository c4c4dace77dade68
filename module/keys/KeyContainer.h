// The user's provisioning key container and the two decryptions that open an
// instruction: the RSA decryption of the instruction's encrypted key into the
// instruction key header, with a private key blob that the credential store
// holds, and the decryption of each encrypted value with a key derived from
// that header.
//
// The container is "<user name> SSOPROVISIONINGKEYS" (just the blank and the
// word when the user name cannot be had), opened under the AES provider when
// the operating system allows it, else under the enhanced full provider. The
// administrator's side encrypts with the published public blob.
//
// Instruction key header (the plaintext of an instruction's encrypted key):
//
//   offset  3DES  AES-256  content
//   0       2     2        prefix, not interpreted
//   2       8     16       IV of the value cipher
//   10/18   128   256      key material
//   138/274 8     8        salt
//
// 146 bytes for CALG_3DES, 282 for CALG_AES_256; bytes after that are
// ignored. The value key is CryptDeriveKey(algorithm) over SHA-1 of the key
// material and then the salt; values are CBC with PKCS #5 padding under that
// key and the header's IV.
//
// One object per pass, used on the pass's thread only.
#pragma once

#include <array>
#include <cstddef>

#include "module/foundation/SecureBuffer.h"
#include "platform/Crypt.h"
#include "platform/UniqueHandle.h"

class CKeyContainer {
  public:
    // Cleared: not ready, no handles, no blobs.
    CKeyContainer() = default;
    // Closes.
    ~CKeyContainer();
    CKeyContainer(const CKeyContainer&) = delete;
    CKeyContainer& operator=(const CKeyContainer&) = delete;

    // Acquires the container, trying in turn: the user's existing container,
    // a new one among the user's keys, the machine's existing one, a new one
    // among the machine's keys. False (and not ready) when all four fail.
    // Allocates nothing itself (the platform's calls report their own
    // failures), so it never throws.
    bool Open();

    // Whether the operating system is 5.1 or 6.0 and later, where the AES
    // provider exists. Asked afresh on every call.
    bool HasAesProvider() const;

    // Generates a new exportable key-exchange pair of the provider's default
    // length; it replaces the container's pair.
    bool GenerateKeyPair();

    // Export the generated pair's PUBLICKEYBLOB or PRIVATEKEYBLOB into the
    // public or private blob. On failure the blob's previous contents may be
    // gone; its length is unchanged.
    bool ExportPublicKey();
    bool ExportPrivateKey();

    // The exported blobs; NULL and 0 before their export. Owned by this
    // object, valid until the next export or Close.
    const BYTE* PublicBlob() const { return publicBlob_.Data(); }
    DWORD PublicBlobLength() const { return publicBlobLength_; }
    const BYTE* PrivateBlob() const { return privateBlob_.Data(); }
    DWORD PrivateBlobLength() const { return privateBlobLength_; }

    // Decrypts the *length bytes of `data` with the private key blob: block by
    // block, each block of the key's length (and a shorter remainder as one
    // more block) undone by itself with PKCS #1 v1.5. Returns 1 only when
    // every block decrypted: the plaintext then starts `data` and *length is
    // its length. Otherwise returns 0 and leaves `data` and *length as they
    // were, so that another key can be tried on the same bytes. A blob's
    // imported key is kept until Close, so that the pass's later
    // instructions do not import and set up the same key again (up to eight
    // keys; then the oldest goes). Keeping a key allocates nothing but the
    // blob's copy, whose failure returns 0: nothing is thrown.
    BOOL DecryptWithKeyBlob(const BYTE* blob, DWORD blobLength, BYTE* data, DWORD* length);

    // Decrypts the *length bytes of `data` in place with the value key of the
    // instruction key header for `algorithm`, CALG_AES_256 or CALG_3DES. Any
    // other value reads the header in 3DES's layout but derives the value key
    // for that algorithm itself, which the platform refuses, so the call
    // fails. Returns nonzero on success, with *length the plaintext length.
    // Fails (0) when `headerLength` is shorter than the algorithm's header,
    // for CALG_AES_256 when HasAesProvider is false, for an algorithm that
    // CryptDeriveKey refuses, and when the ciphertext does not decrypt.
    BOOL DecryptValue(const BYTE* header, DWORD headerLength, DWORD* length, BYTE* data,
                      ALG_ID algorithm);

    // Destroys the generated pair's handle and the kept imported keys,
    // releases the container, wipes and releases both blobs. The container and its pair persist in
    // the key store.
    void Close();

  private:
    // A private key blob (a copy, wiped on release) and its imported key.
    struct CImportedKey {
        CSecureBuffer blob;
        CCryptKey key;
        DWORD blockLength = 0;
    };

    // The key of `blob`, imported now or earlier in this pass, and its block
    // length in bytes; NULL when the blob does not import.
    const CImportedKey* ImportedKey(const BYTE* blob, DWORD blobLength);

    bool ready_ = false;
    CCryptProvider provider_;
    CCryptKey keyPair_;
    CSecureBuffer publicBlob_;
    DWORD publicBlobLength_ = 0;
    CSecureBuffer privateBlob_;
    DWORD privateBlobLength_ = 0;
    // The pass tries every stored key item on every instruction; few exist.
    // A fixed table, so that keeping a key allocates nothing that could throw
    // out of DecryptWithKeyBlob; slot nextImported_ is reused next.
    static constexpr size_t kMostImportedKeys = 8;
    std::array<CImportedKey, kMostImportedKeys> importedKeys_;
    size_t importedCount_ = 0;
    size_t nextImported_ = 0;
};
