// Owners of platform handles and a scope guard.
//
// CUniqueHandle<Handle, Close, Empty> owns one handle and closes it with
// Close(handle) when it is reset or destroyed; the close call's result is
// dropped (nothing useful can be done with a failed close of a handle being
// given up). Move-only. `Empty` says which values hold nothing: those are
// never closed, and an owner that holds nothing holds Empty::Value().
//
// Each kind of handle is one alias below. A close call that takes more than
// the handle gets a one-argument adapter (CryptReleaseContext(h, 0)).
#pragma once

#include <utility>

#include "platform/Com.h"
#include "platform/Crypt.h"
#include "platform/Loader.h"
#include "platform/Registry.h"
#include "platform/Synch.h"
#include "platform/Types.h"

// Empty is the one value `kEmpty`.
template <typename Handle, Handle kEmpty>
struct CEmptyIs {
    static constexpr Handle Value() { return kEmpty; }
    static constexpr bool IsEmpty(Handle handle) { return handle == kEmpty; }
};

// Kernel handles: functions that open one return NULL or INVALID_HANDLE_VALUE
// on failure, depending on the function, so both count as empty; the empty
// owner holds NULL.
struct CKernelHandleEmpty {
    static HANDLE Value() { return nullptr; }
    static bool IsEmpty(HANDLE handle) {
        return handle == nullptr || handle == INVALID_HANDLE_VALUE;
    }
};

template <typename Handle, auto Close, typename Empty = CEmptyIs<Handle, Handle{}>>
class CUniqueHandle {
  public:
    CUniqueHandle() = default;
    // Adopts `handle` (may be empty).
    explicit CUniqueHandle(Handle handle) : handle_(handle) {}
    ~CUniqueHandle() { Reset(); }

    CUniqueHandle(const CUniqueHandle&) = delete;
    CUniqueHandle& operator=(const CUniqueHandle&) = delete;
    CUniqueHandle(CUniqueHandle&& other) noexcept : handle_(other.Release()) {}
    CUniqueHandle& operator=(CUniqueHandle&& other) noexcept {
        if (this != &other) Reset(other.Release());
        return *this;
    }

    Handle Get() const { return handle_; }
    explicit operator bool() const { return !Empty::IsEmpty(handle_); }

    // Closes the held handle, if any, and adopts `handle`.
    void Reset(Handle handle = Empty::Value()) {
        const Handle old = std::exchange(handle_, handle);
        if (!Empty::IsEmpty(old)) (void)Close(old);
    }

    // Closes the held handle, then returns the slot for an out parameter, so
    // that an owner reused for a second call cannot leak the first handle.
    Handle* Put() {
        Reset();
        return &handle_;
    }

    // Gives up ownership without closing; the caller owns the result.
    [[nodiscard]] Handle Release() { return std::exchange(handle_, Empty::Value()); }

  private:
    Handle handle_ = Empty::Value();
};

namespace detail {
inline BOOL ReleaseProviderContext(HCRYPTPROV provider) { return CryptReleaseContext(provider, 0); }
}  // namespace detail

namespace detail {
using CRegistryKey = CUniqueHandle<HKEY, RegCloseKey>;
}  // namespace detail
using CCryptProvider = CUniqueHandle<HCRYPTPROV, detail::ReleaseProviderContext>;
using CCryptKey = CUniqueHandle<HCRYPTKEY, CryptDestroyKey>;
using CCryptHash = CUniqueHandle<HCRYPTHASH, CryptDestroyHash>;
using CLibrary = CUniqueHandle<HMODULE, FreeLibrary>;
// A block of the task allocator, as a typed pointer.
template <typename T>
using CCoTaskMem = CUniqueHandle<T*, CoTaskMemFree>;
// Kernel handles (mutexes, events): empty as NULL or INVALID_HANDLE_VALUE.
// Closing a mutex handle does not release a thread's ownership of the
// mutex: an owner releases it before the reset.
using CHandle = CUniqueHandle<HANDLE, CloseHandle, CKernelHandleEmpty>;

// Runs a function when it leaves scope, unless released first. Neither
// copied nor moved: make it with MakeScopeExit.
template <typename Function>
class CScopeExit {
  public:
    explicit CScopeExit(Function function) : function_(std::move(function)) {}
    ~CScopeExit() { Reset(); }
    CScopeExit(const CScopeExit&) = delete;
    CScopeExit& operator=(const CScopeExit&) = delete;

    // Cancels the call (the work it would undo was committed).
    void Release() { armed_ = false; }
    // Runs the call now instead of at the end of the scope (once).
    void Reset() {
        if (std::exchange(armed_, false)) function_();
    }

  private:
    Function function_;
    bool armed_ = true;
};

template <typename Function>
[[nodiscard]] CScopeExit<Function> MakeScopeExit(Function function) {
    return CScopeExit<Function>(std::move(function));
}
