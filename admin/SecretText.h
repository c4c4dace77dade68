// SecretText: the plaintext of a credential value as the administrator types
// it. A byte vector, not a std::string: a short string lives inside the
// string object itself, where no allocator sees it to wipe it. The allocator
// zeroes every block before releasing it, also when the vector grows and
// moves its bytes.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/Types.h"

namespace admin {

template <typename T>
struct CWipingAllocator {
    using value_type = T;

    CWipingAllocator() = default;
    template <typename U>
    CWipingAllocator(const CWipingAllocator<U>&) {}

    T* allocate(std::size_t count) { return std::allocator<T>().allocate(count); }
    void deallocate(T* p, std::size_t count) {
        SecureZeroMemory(p, count * sizeof(T));
        std::allocator<T>().deallocate(p, count);
    }

    template <typename U>
    bool operator==(const CWipingAllocator<U>&) const {
        return true;
    }
};

}  // namespace admin

using SecretText = std::vector<BYTE, admin::CWipingAllocator<BYTE>>;

// The bytes of `text` (any bytes, zero bytes included) as a SecretText.
inline SecretText MakeSecretText(std::string_view text) {
    return SecretText(text.begin(), text.end());
}
