// SecretBytes: a byte vector whose memory is zeroed before it is released,
// also when the vector grows and moves its bytes. Decrypted values, keys and
// key shares live in it.
#pragma once

#include <vector>

#include "platform/Types.h"
#include "platform/WipingAllocator.h"

namespace store {

template <typename T>
using CWipingAllocator = ::detail::CWipingAllocator<T>;

using SecretBytes = std::vector<BYTE, CWipingAllocator<BYTE>>;

// Zeroes the bytes in use and empties the vector, keeping its memory.
inline void Wipe(SecretBytes* bytes) {
    SecureZeroMemory(bytes->data(), bytes->size());
    bytes->clear();
}

}  // namespace store
