// ComPtr<T>: a counted reference to a COM interface.
//
// Copying adds a reference, destruction releases one. Attach adopts a
// reference without adding one; Detach gives it up without releasing it.
#pragma once

#include <utility>

#include "platform/Com.h"

template <typename T>
class ComPtr {
public:
    ComPtr() = default;
    ComPtr(std::nullptr_t) {}
    // Adds a reference to `p` (if not NULL).
    explicit ComPtr(T* p) : ptr_(p) {
        if (ptr_ != nullptr) ptr_->AddRef();
    }
    ComPtr(const ComPtr& other) : ComPtr(other.ptr_) {}
    ComPtr(ComPtr&& other) noexcept : ptr_(std::exchange(other.ptr_, nullptr)) {}
    ~ComPtr() { Reset(); }

    ComPtr& operator=(const ComPtr& other) {
        ComPtr(other).Swap(*this);
        return *this;
    }
    ComPtr& operator=(ComPtr&& other) noexcept {
        ComPtr(std::move(other)).Swap(*this);
        return *this;
    }
    ComPtr& operator=(std::nullptr_t) {
        Reset();
        return *this;
    }

    T* Get() const { return ptr_; }
    T* operator->() const { return ptr_; }
    explicit operator bool() const { return ptr_ != nullptr; }

    // Releases the held reference, if any.
    void Reset() {
        if (T* old = std::exchange(ptr_, nullptr)) old->Release();
    }
    // Adopts `p` without adding a reference; the held one is released first.
    void Attach(T* p) {
        Reset();
        ptr_ = p;
    }
    // Gives up the reference without releasing it; the caller owns it.
    [[nodiscard]] T* Detach() { return std::exchange(ptr_, nullptr); }
    // Releases the held reference, then returns the slot for an out parameter.
    T** ReleaseAndGetAddressOf() {
        Reset();
        return &ptr_;
    }
    void Swap(ComPtr& other) noexcept { std::swap(ptr_, other.ptr_); }

    // QueryInterface for `iid` into `out` (released first). Returns the
    // HRESULT of the query.
    template <typename U>
    HRESULT QueryTo(REFIID iid, ComPtr<U>* out) const {
        if (ptr_ == nullptr) return E_POINTER;
        return ptr_->QueryInterface(iid, reinterpret_cast<void**>(out->ReleaseAndGetAddressOf()));
    }

private:
    T* ptr_ = nullptr;
};
