// Owners of CryptoAPI handles: provider, key and hash. Each closes its handle
// when it is reset or destroyed; 0 is the empty handle. Move-only.
#pragma once

#include <utility>

#include "platform/Crypt.h"

template <typename Handle, BOOL (*Close)(Handle)>
class CCryptHandle {
  public:
    CCryptHandle() = default;
    // Adopts `handle`.
    explicit CCryptHandle(Handle handle) : handle_(handle) {}
    ~CCryptHandle() { Reset(); }

    CCryptHandle(const CCryptHandle&) = delete;
    CCryptHandle& operator=(const CCryptHandle&) = delete;
    CCryptHandle(CCryptHandle&& other) noexcept : handle_(std::exchange(other.handle_, 0)) {}
    CCryptHandle& operator=(CCryptHandle&& other) noexcept {
        if (this != &other) Reset(std::exchange(other.handle_, 0));
        return *this;
    }

    Handle Get() const { return handle_; }
    explicit operator bool() const { return handle_ != 0; }

    // Closes the held handle (the close call's result is of no use to a
    // handle being given up) and adopts `handle`.
    void Reset(Handle handle = 0) {
        if (handle_ != 0) (void)Close(handle_);
        handle_ = handle;
    }

    // Closes the held handle and returns the address to receive a new one.
    Handle* Put() {
        Reset();
        return &handle_;
    }

  private:
    Handle handle_ = 0;
};

namespace detail {
inline BOOL ReleaseProvider(HCRYPTPROV provider) { return CryptReleaseContext(provider, 0); }
}  // namespace detail

using CCryptProvider = CCryptHandle<HCRYPTPROV, detail::ReleaseProvider>;
using CCryptKey = CCryptHandle<HCRYPTKEY, CryptDestroyKey>;
using CCryptHash = CCryptHandle<HCRYPTHASH, CryptDestroyHash>;
