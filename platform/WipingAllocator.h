// An allocator that zeroes every block with SecureZeroMemory before it
// releases it. A std::vector over it wipes its old block also when it grows
// and moves its bytes, so that no copy of a secret stays behind in freed
// memory. Not a platform call: a helper of this stand-in for the code that
// keeps secrets in vectors.
#pragma once

#include <cstddef>
#include <memory>

#include "platform/Types.h"

namespace detail {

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

}  // namespace detail
