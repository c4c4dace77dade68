// SharedPointer: shared ownership of one object whose memory comes from the
// support library's allocator (support_allocator). Copies share the object;
// the last copy to go destroys it and frees its memory with SupportFree.
#pragma once

#include <cstddef>
#include <memory>
#include <new>
#include <utility>

#include "module/host/SupportLibrary.h"

template <typename T>
struct support_allocator {
    using value_type = T;

    support_allocator() = default;
    template <typename U>
    support_allocator(const support_allocator<U>&) {}

    // Throws std::bad_alloc when the library has no memory left. Binds the
    // free call too, which the last copy's destructor makes.
    T* allocate(std::size_t count) {
        BindSupportFree();
        void* block = SupportAlloc(count * sizeof(T));
        if (block == nullptr) throw std::bad_alloc();
        return static_cast<T*>(block);
    }
    void deallocate(T* block, std::size_t) { SupportFree(block); }

    template <typename U>
    bool operator==(const support_allocator<U>&) const {
        return true;
    }
};

template <typename T, typename Allocator = support_allocator<T>>
class SharedPointer {
  public:
    // An empty handle.
    SharedPointer() = default;

    // A new T made from `args`, in memory from Allocator. Throws
    // std::bad_alloc when that memory cannot be had.
    template <typename... Args>
    static SharedPointer Make(Args&&... args) {
        SharedPointer made;
        made.object_ = std::allocate_shared<T>(Allocator(), std::forward<Args>(args)...);
        return made;
    }

    T* Get() const { return object_.get(); }
    T* operator->() const { return object_.get(); }
    T& operator*() const { return *object_; }
    explicit operator bool() const { return object_ != nullptr; }

  private:
    std::shared_ptr<T> object_;
};
