// The instruction key header, the plaintext of an instruction's encrypted
// key: written by the administrator's side, read by the key container.
//
//   offset  3DES  AES-256  content
//   0       2     2        prefix, not interpreted
//   2       8     16       IV of the value cipher
//   10/18   128   256      key material
//   138/274 8     8        salt
#pragma once

#include "platform/Types.h"

namespace instruction_key {

inline constexpr DWORD kPrefixLength = 2;
inline constexpr DWORD kSaltLength = 8;
inline constexpr DWORD k3desIvLength = 8;
inline constexpr DWORD k3desMaterialLength = 128;
inline constexpr DWORD kAesIvLength = 16;
inline constexpr DWORD kAesMaterialLength = 256;

}  // namespace instruction_key
