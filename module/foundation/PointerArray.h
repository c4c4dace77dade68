// A growable array of pointers, for the instruction queue and the pending and
// deferred lists. Capacity is 1 at the first append and doubles whenever it
// is full. The array does not own what its pointers point to: the pass owns
// its instructions, the lists only borrow them. (An instruction's target
// list holds names, not pointers: a std::vector in CInstructionObject.)
#pragma once

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstring>
#include <new>
#include <utility>

#include "module/foundation/HResultException.h"

template <typename T>
class CPointerArray {
  public:
    CPointerArray() = default;
    ~CPointerArray() { delete[] items_; }

    CPointerArray(const CPointerArray&) = delete;
    CPointerArray& operator=(const CPointerArray&) = delete;
    CPointerArray(CPointerArray&& other) noexcept
        : items_(std::exchange(other.items_, nullptr)),
          size_(std::exchange(other.size_, 0)),
          capacity_(std::exchange(other.capacity_, 0)) {}
    CPointerArray& operator=(CPointerArray&& other) noexcept {
        CPointerArray(std::move(other)).Swap(*this);
        return *this;
    }

    // Appends `item` (not owned). Throws CHResultException(E_OUTOFMEMORY)
    // when the array cannot grow; it is then unchanged.
    void Append(T* item) {
        if (size_ == capacity_) Grow();
        items_[size_++] = item;
    }

    // Forgets every pointer; the capacity stays.
    void Clear() { size_ = 0; }

    // Orders the pointers by `compare(a, b)`, which returns a negative number,
    // zero or a positive number as *a orders before, equal to or after *b.
    // Pointers that compare equal keep no particular order.
    template <typename Compare>
    void Sort(Compare compare) {
        std::sort(begin(), end(), [&](T* a, T* b) { return compare(a, b) < 0; });
    }

    std::size_t Size() const { return size_; }
    std::size_t Capacity() const { return capacity_; }
    bool IsEmpty() const { return size_ == 0; }

    // REQUIRES: index < Size().
    T* operator[](std::size_t index) const {
        assert(index < size_);
        return items_[index];
    }

    T** begin() { return items_; }
    T** end() { return items_ + size_; }
    T* const* begin() const { return items_; }
    T* const* end() const { return items_ + size_; }

    void Swap(CPointerArray& other) noexcept {
        std::swap(items_, other.items_);
        std::swap(size_, other.size_);
        std::swap(capacity_, other.capacity_);
    }

  private:
    void Grow() {
        if (capacity_ > kMaxCapacity / 2) throw CHResultException(E_OUTOFMEMORY);
        const std::size_t capacity = capacity_ == 0 ? 1 : capacity_ * 2;
        T** items = new (std::nothrow) T*[capacity];
        if (items == nullptr) throw CHResultException(E_OUTOFMEMORY);
        if (size_ != 0) std::memcpy(items, items_, size_ * sizeof(T*));
        delete[] items_;
        items_ = items;
        capacity_ = capacity;
    }

    static constexpr std::size_t kMaxCapacity = static_cast<std::size_t>(-1) / sizeof(T*);

    T** items_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};
