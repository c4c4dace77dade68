// RSA key blobs: PUBLICKEYBLOB and PRIVATEKEYBLOB (layout at RSAPUBKEY in
// platform/Crypt.h) to and from OpenSSL keys. Used by import and export and
// by the container files, which store the exchange pair as its private blob.
//
// Internal to the CryptoAPI stand-in.
#pragma once

#include "platform/crypt/CryptObjects.h"

namespace detail {

// Smallest and largest modulus, in bits; lengths are multiples of 16 so that
// every number of a private blob is a whole number of bytes.
inline constexpr DWORD kRsaMinimumBits = 384;
inline constexpr DWORD kRsaMaximumBits = 16384;

// Bytes of a blob of `blobType` for a `bits`-bit modulus.
DWORD RsaBlobSize(BYTE blobType, DWORD bits);

// Parses `length` bytes of an RSA key-exchange blob, reading no further. On
// success *isPrivate tells which blob it was. On failure returns NULL with
// *error set: NTE_BAD_DATA (short, malformed or inconsistent), NTE_BAD_TYPE,
// NTE_BAD_VER, NTE_BAD_ALGID.
UniqueEvpPkey RsaKeyFromBlob(const BYTE* data, DWORD length, bool* isPrivate, HRESULT* error);

// Writes `key` as a blob of `blobType` (PUBLICKEYBLOB, or PRIVATEKEYBLOB for
// a key with its private numbers). False when the key cannot give it.
bool RsaKeyToBlob(EVP_PKEY* key, BYTE blobType, SecretBytes& blob);

}  // namespace detail
