// SecretBytes: the one type for secret bytes outside the module (keys, key
// shares, passphrases, decrypted values, the plaintexts an administrator
// types). A byte vector, not a std::string: a short string lives inside the
// string object itself, where no allocator sees it to wipe it. Over the
// wiping allocator every block is zeroed before it is released, also when
// the vector grows and moves its bytes, and when a copy goes. Not a platform
// type: a helper of this stand-in's kit, beside the allocator.
#pragma once

#include <string_view>
#include <vector>

#include "platform/Types.h"
#include "platform/WipingAllocator.h"

using SecretBytes = std::vector<BYTE, detail::CWipingAllocator<BYTE>>;

// The bytes of `text` (any bytes, zero bytes included).
inline SecretBytes MakeSecretBytes(std::string_view text) {
    return SecretBytes(text.begin(), text.end());
}

// Zeroes the bytes in use and empties the vector, keeping its memory (the
// allocator wipes that when it is released).
inline void Wipe(SecretBytes* bytes) {
    SecureZeroMemory(bytes->data(), bytes->size());
    bytes->clear();
}
