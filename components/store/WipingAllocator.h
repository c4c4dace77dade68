// SecretBytes: a byte vector whose memory is zeroed before it is released,
// also when the vector grows and moves its bytes. Decrypted values, keys and
// key shares live in it.
#pragma once

#include <openssl/crypto.h>

#include <cstddef>
#include <vector>

#include "platform/Types.h"

namespace store {

template <typename T>
struct CWipingAllocator {
    using value_type = T;

    CWipingAllocator() = default;
    template <typename U>
    CWipingAllocator(const CWipingAllocator<U>&) {}

    T* allocate(std::size_t count) { return std::allocator<T>().allocate(count); }
    void deallocate(T* p, std::size_t count) {
        OPENSSL_cleanse(p, count * sizeof(T));
        std::allocator<T>().deallocate(p, count);
    }

    template <typename U>
    bool operator==(const CWipingAllocator<U>&) const {
        return true;
    }
};

using SecretBytes = std::vector<BYTE, CWipingAllocator<BYTE>>;

// Zeroes the bytes in use and empties the vector, keeping its memory.
inline void Wipe(SecretBytes* bytes) {
    OPENSSL_cleanse(bytes->data(), bytes->size());
    bytes->clear();
}

}  // namespace store
