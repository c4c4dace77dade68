// CryptoAPI: key containers, RSA key-exchange pairs and their blobs, SHA-1
// hashes, key derivation, and RSA, 3DES and AES-256 encryption, over OpenSSL.
//
// Two provider types share one container store: PROV_RSA_FULL ("Microsoft
// Enhanced Cryptographic Provider v1.0") and PROV_RSA_AES (the AES provider;
// only it derives AES keys). Containers persist under the home folder, the
// user's in keys/user and the machine's in keys/machine, two separate
// namespaces; each container is one file of mode 0600 in a folder of mode
// 0700, replaced atomically. A container file holds public keys only: no
// private key material is kept at rest (see CryptGenKey).
//
// Every function returns nonzero on success. On failure it returns FALSE,
// leaves its out-parameters and buffers as they were (unless stated) and sets
// the last error to the platform's code. Handles are checked against the live
// handles of their kind: a stale or made-up handle fails with NTE_BAD_UID
// (provider), NTE_BAD_KEY (key) or NTE_BAD_HASH (hash). Functions may be
// called from any thread; one key or hash handle is used by one thread at a
// time. Key material is wiped when its handle is destroyed.
//
// RSA ciphertext blocks are in the platform's byte order, least significant
// byte first; PKCS #1 v1.5 decryption with a wrong key always fails.
// Symmetric keys use CBC with PKCS #5 padding. Encryption and decryption are
// done in one final call (Final = TRUE); this stand-in keeps no chaining state
// between calls.
#pragma once

#include "platform/Types.h"

#ifndef _WIN32  // Windows: the real headers' declarations (Types.h).
using HCRYPTPROV = ULONG_PTR;
using HCRYPTKEY = ULONG_PTR;
using HCRYPTHASH = ULONG_PTR;
using ALG_ID = unsigned int;

// Provider types and names.
inline constexpr DWORD PROV_RSA_FULL = 1;
inline constexpr DWORD PROV_RSA_AES = 24;
inline constexpr char MS_ENHANCED_PROV_A[] = "Microsoft Enhanced Cryptographic Provider v1.0";
inline constexpr char MS_ENH_RSA_AES_PROV_A[] =
    "Microsoft Enhanced RSA and AES Cryptographic Provider";

// CryptAcquireContextA flags.
inline constexpr DWORD CRYPT_NEWKEYSET = 0x8;
inline constexpr DWORD CRYPT_DELETEKEYSET = 0x10;
inline constexpr DWORD CRYPT_MACHINE_KEYSET = 0x20;
inline constexpr DWORD CRYPT_SILENT = 0x40;
inline constexpr DWORD CRYPT_VERIFYCONTEXT = 0xF0000000;

// Key specs, algorithm identifiers and key flags.
inline constexpr DWORD AT_KEYEXCHANGE = 1;
inline constexpr ALG_ID CALG_RSA_KEYX = 0xA400;
inline constexpr ALG_ID CALG_SHA1 = 0x8004;
inline constexpr ALG_ID CALG_3DES = 0x6603;
inline constexpr ALG_ID CALG_AES_256 = 0x6610;
inline constexpr DWORD CRYPT_EXPORTABLE = 0x1;
inline constexpr DWORD CRYPT_NO_SALT = 0x10;

// Key blobs.
inline constexpr BYTE PUBLICKEYBLOB = 0x6;
inline constexpr BYTE PRIVATEKEYBLOB = 0x7;
inline constexpr BYTE PLAINTEXTKEYBLOB = 0x8;
inline constexpr BYTE CUR_BLOB_VERSION = 2;

// Key and hash parameters.
inline constexpr DWORD KP_IV = 1;
inline constexpr DWORD KP_BLOCKLEN = 8;
inline constexpr DWORD HP_ALGID = 0x1;
inline constexpr DWORD HP_HASHVAL = 0x2;
inline constexpr DWORD HP_HASHSIZE = 0x4;

// Error codes, set as the last error.
inline constexpr HRESULT NTE_BAD_UID = static_cast<HRESULT>(0x80090001);
inline constexpr HRESULT NTE_BAD_HASH = static_cast<HRESULT>(0x80090002);
inline constexpr HRESULT NTE_BAD_KEY = static_cast<HRESULT>(0x80090003);
inline constexpr HRESULT NTE_BAD_LEN = static_cast<HRESULT>(0x80090004);
inline constexpr HRESULT NTE_BAD_DATA = static_cast<HRESULT>(0x80090005);
inline constexpr HRESULT NTE_BAD_VER = static_cast<HRESULT>(0x80090007);
inline constexpr HRESULT NTE_BAD_ALGID = static_cast<HRESULT>(0x80090008);
inline constexpr HRESULT NTE_BAD_FLAGS = static_cast<HRESULT>(0x80090009);
inline constexpr HRESULT NTE_BAD_TYPE = static_cast<HRESULT>(0x8009000A);
inline constexpr HRESULT NTE_BAD_KEY_STATE = static_cast<HRESULT>(0x8009000B);
inline constexpr HRESULT NTE_BAD_HASH_STATE = static_cast<HRESULT>(0x8009000C);
inline constexpr HRESULT NTE_NO_KEY = static_cast<HRESULT>(0x8009000D);
inline constexpr HRESULT NTE_NO_MEMORY = static_cast<HRESULT>(0x8009000E);
inline constexpr HRESULT NTE_EXISTS = static_cast<HRESULT>(0x8009000F);
inline constexpr HRESULT NTE_BAD_KEYSET = static_cast<HRESULT>(0x80090016);
inline constexpr HRESULT NTE_PROV_TYPE_NOT_DEF = static_cast<HRESULT>(0x80090017);
inline constexpr HRESULT NTE_KEYSET_NOT_DEF = static_cast<HRESULT>(0x80090019);
inline constexpr HRESULT NTE_PROV_TYPE_NO_MATCH = static_cast<HRESULT>(0x8009001B);
inline constexpr HRESULT NTE_BAD_KEYSET_PARAM = static_cast<HRESULT>(0x8009001F);
inline constexpr HRESULT NTE_FAIL = static_cast<HRESULT>(0x80090020);

// The first 8 bytes of every key blob.
struct BLOBHEADER {
    BYTE bType;
    BYTE bVersion;  // CUR_BLOB_VERSION
    WORD reserved;  // 0
    ALG_ID aiKeyAlg;
};
using PUBLICKEYSTRUC = BLOBHEADER;
static_assert(sizeof(BLOBHEADER) == 8);

// Follows the BLOBHEADER of an RSA blob. magic is "RSA1" (public) or "RSA2"
// (private) read as a little-endian DWORD. The numbers come next, least
// significant byte first: modulus (bitlen/8); in a private blob then prime1,
// prime2, exponent1, exponent2, coefficient (bitlen/16 each) and the private
// exponent (bitlen/8). PUBLICKEYBLOB of 1024 bits: 148 bytes; PRIVATEKEYBLOB:
// 596 bytes.
struct RSAPUBKEY {
    DWORD magic;
    DWORD bitlen;
    DWORD pubexp;
};
static_assert(sizeof(RSAPUBKEY) == 12);

// Opens (flags 0), creates (CRYPT_NEWKEYSET) or deletes (CRYPT_DELETEKEYSET)
// the named container of the user, or of the machine with
// CRYPT_MACHINE_KEYSET; CRYPT_VERIFYCONTEXT gives a provider without a
// container (name NULL or ""). A NULL or empty name names the user's default
// container, called after the user. provider: NULL for the type's provider, or
// its name (MS_ENHANCED_PROV_A for PROV_RSA_FULL, MS_ENH_RSA_AES_PROV_A for
// PROV_RSA_AES). Errors: container absent NTE_BAD_KEYSET; creating an existing
// one NTE_EXISTS; CRYPT_NEWKEYSET with CRYPT_DELETEKEYSET, a name with
// CRYPT_VERIFYCONTEXT or an unknown flag NTE_BAD_FLAGS; unknown type
// NTE_PROV_TYPE_NOT_DEF; unknown provider name NTE_KEYSET_NOT_DEF, a name of
// the other type NTE_PROV_TYPE_NO_MATCH; a name over MAX_PATH characters
// NTE_BAD_KEYSET_PARAM; key folder unusable NTE_BAD_KEYSET (open) or NTE_FAIL
// (create). After a successful deletion *provider is 0.
extern "C" BOOL CryptAcquireContextA(HCRYPTPROV* provider, LPCSTR container, LPCSTR providerName,
                                     DWORD providerType, DWORD flags);

// Releases the provider handle. Keys and hashes made from it stay usable
// until destroyed. Nonzero flags: FALSE with NTE_BAD_FLAGS, yet the handle is
// released.
extern "C" BOOL CryptReleaseContext(HCRYPTPROV provider, DWORD flags);

// Fills the `length` bytes at `buffer` from the cryptographic random number
// generator (any provider, a verification context included). length 0 does
// nothing and succeeds. Errors: a NULL buffer with a nonzero length
// ERROR_INVALID_PARAMETER; the generator failing NTE_FAIL, with the buffer's
// contents unspecified.
extern "C" BOOL CryptGenRandom(HCRYPTPROV provider, DWORD length, BYTE* buffer);

// Generates an RSA key-exchange pair (AT_KEYEXCHANGE or CALG_RSA_KEYX). flags:
// CRYPT_EXPORTABLE and the modulus length in the upper 16 bits (0: 1024; else a
// multiple of 16 from 512 to 16384: OpenSSL 3 makes no RSA key below 512 bits,
// so the lengths from 384 to 496 that the platform's provider accepts are
// refused here, as a bad length in the flags). The pair replaces the container's
// exchange pair: its public half is stored in the container file before the
// call returns (not for a CRYPT_VERIFYCONTEXT provider). Its private half is
// never written anywhere: it lives in memory only, in the returned key handle
// and in `provider` (for CryptGetUserKey on the same handle), and is wiped
// when both are gone. Errors: other algorithms NTE_BAD_ALGID, other flags or
// lengths NTE_BAD_FLAGS, storing fails NTE_FAIL.
extern "C" BOOL CryptGenKey(HCRYPTPROV provider, ALG_ID algorithm, DWORD flags, HCRYPTKEY* key);

// The container's exchange key (AT_KEYEXCHANGE): the pair that CryptGenKey
// generated through this same provider handle, private half included; else
// the public half stored in the container, which encrypts and exports its
// PUBLICKEYBLOB, while PRIVATEKEYBLOB export and decryption fail with
// NTE_BAD_KEY (the key has no private half). NTE_NO_KEY when the container
// has none.
extern "C" BOOL CryptGetUserKey(HCRYPTPROV provider, DWORD keySpec, HCRYPTKEY* key);

// Exports a key without wrapping (exchangeKey 0, flags 0): an RSA key as
// PUBLICKEYBLOB, an exportable RSA pair as PRIVATEKEYBLOB, an exportable
// symmetric key as PLAINTEXTKEYBLOB (BLOBHEADER, key length DWORD, key bytes).
// data NULL asks for the size (*length set, TRUE). A buffer shorter than the
// blob: FALSE, ERROR_MORE_DATA, *length = the size. Errors: a key not marked
// exportable NTE_BAD_KEY_STATE; a blob type the key cannot give NTE_BAD_KEY,
// an unknown type NTE_BAD_TYPE.
extern "C" BOOL CryptExportKey(HCRYPTKEY key, HCRYPTKEY exchangeKey, DWORD blobType, DWORD flags,
                               BYTE* data, DWORD* length);

// Imports a PUBLICKEYBLOB or PRIVATEKEYBLOB of an RSA key-exchange key
// (wrappingKey 0). flags: CRYPT_EXPORTABLE, CRYPT_NO_SALT (no effect for RSA).
// The key is not stored in the container. Never reads past `length`. Errors:
// a truncated or inconsistent blob NTE_BAD_DATA, another blob type
// NTE_BAD_TYPE, a version other than 2 NTE_BAD_VER, another algorithm
// NTE_BAD_ALGID.
extern "C" BOOL CryptImportKey(HCRYPTPROV provider, const BYTE* data, DWORD length,
                               HCRYPTKEY wrappingKey, DWORD flags, HCRYPTKEY* key);

// KP_BLOCKLEN: a DWORD, the block length in bits (the modulus length for RSA,
// 64 for 3DES, 128 for AES). data NULL asks for the size; a short buffer gives
// ERROR_MORE_DATA. Other parameters NTE_BAD_TYPE.
extern "C" BOOL CryptGetKeyParam(HCRYPTKEY key, DWORD parameter, BYTE* data, DWORD* length,
                                 DWORD flags);

// KP_IV of a symmetric key: reads one block length of bytes from data. Other
// parameters, or an RSA key, NTE_BAD_TYPE.
extern "C" BOOL CryptSetKeyParam(HCRYPTKEY key, DWORD parameter, const BYTE* data, DWORD flags);

extern "C" BOOL CryptDestroyKey(HCRYPTKEY key);

// A CALG_SHA1 hash (key 0, flags 0); other algorithms NTE_BAD_ALGID.
extern "C" BOOL CryptCreateHash(HCRYPTPROV provider, ALG_ID algorithm, HCRYPTKEY key, DWORD flags,
                                HCRYPTHASH* hash);

// Adds bytes; after the value was read or a key derived: NTE_BAD_HASH_STATE.
extern "C" BOOL CryptHashData(HCRYPTHASH hash, const BYTE* data, DWORD length, DWORD flags);

// HP_ALGID and HP_HASHSIZE (DWORDs) and HP_HASHVAL (the value; reading it
// finishes the hash). data NULL asks for the size; a short buffer gives
// ERROR_MORE_DATA.
extern "C" BOOL CryptGetHashParam(HCRYPTHASH hash, DWORD parameter, BYTE* data, DWORD* length,
                                  DWORD flags);

extern "C" BOOL CryptDestroyHash(HCRYPTHASH hash);

// Derives a CALG_3DES (192-bit) or CALG_AES_256 (256-bit) key from a finished
// or unfinished hash, which is finished by the call. When the key is longer
// than the hash value H, it is the start of SHA1(64 x 0x36 ^ H) | SHA1(64 x
// 0x5C ^ H). flags: CRYPT_EXPORTABLE, CRYPT_NO_SALT, the key length in bits in
// the upper 16 bits (0 or the algorithm's length). The IV starts zeroed.
// Errors: another algorithm, or CALG_AES_256 under PROV_RSA_FULL,
// NTE_BAD_ALGID; other flags NTE_BAD_FLAGS.
extern "C" BOOL CryptDeriveKey(HCRYPTPROV provider, ALG_ID algorithm, HCRYPTHASH hash, DWORD flags,
                               HCRYPTKEY* key);

// Encrypts *length bytes in place (hash 0, Final TRUE, flags 0); *length
// becomes the ciphertext length. RSA: at most modulus length - 11 bytes
// (else NTE_BAD_LEN), one PKCS #1 v1.5 block of the modulus length out. A
// symmetric key pads to the next whole block (a whole block is added to a
// block multiple). data NULL asks for the ciphertext length; when it exceeds
// bufferLength: FALSE, ERROR_MORE_DATA, *length = the length needed. A
// symmetric ciphertext longer than 0x7FFFFFF0 bytes: FALSE, NTE_BAD_LEN.
extern "C" BOOL CryptEncrypt(HCRYPTKEY key, HCRYPTHASH hash, BOOL final, DWORD flags, BYTE* data,
                             DWORD* length, DWORD bufferLength);

// Decrypts *length bytes in place (hash 0, Final TRUE, flags 0); *length
// becomes the plaintext length. RSA: exactly one block of the modulus length,
// PKCS #1 v1.5. Symmetric: a whole number of blocks ending in valid PKCS #5
// padding. Anything else, a wrong key included, fails with NTE_BAD_DATA and
// leaves data and *length unchanged; symmetric data longer than 0x7FFFFFF0
// bytes fails with NTE_BAD_LEN, unread.
extern "C" BOOL CryptDecrypt(HCRYPTKEY key, HCRYPTHASH hash, BOOL final, DWORD flags, BYTE* data,
                             DWORD* length);
#endif  // _WIN32
