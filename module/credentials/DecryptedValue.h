// CDecryptedValue: one decrypted instruction value (user id, password, third
// or fourth field) or a software token, in a buffer that this system
// allocated. The value is released with WipeAndFree as soon as it has been
// written or compared (Wipe); the destructor wipes what is still held, so an
// exception thrown in between does not leave the secret behind.
#pragma once

#include <cstddef>
#include <utility>

#include "module/foundation/SecureBuffer.h"
#include "module/instructions/InstructionObject.h"

class CDecryptedValue {
  public:
    // One of CInstructionObject's decrypting accessors.
    using Accessor = BYTE* (CInstructionObject::*)(DWORD*, CKeyContainer*) const;

    CDecryptedValue() = default;
    // Adopts `data`: `count` bytes of value followed by `size - count` more
    // (the accessors' terminating zero), all wiped on release. NULL: absent.
    CDecryptedValue(BYTE* data, DWORD count, std::size_t size)
        : data_(data), count_(data != nullptr ? count : 0), size_(data != nullptr ? size : 0) {}
    ~CDecryptedValue() { Wipe(); }
    CDecryptedValue(CDecryptedValue&& other) noexcept
        : data_(std::exchange(other.data_, nullptr)),
          count_(std::exchange(other.count_, 0)),
          size_(std::exchange(other.size_, 0)) {}
    CDecryptedValue& operator=(CDecryptedValue&& other) noexcept {
        if (this != &other) {
            Wipe();
            data_ = std::exchange(other.data_, nullptr);
            count_ = std::exchange(other.count_, 0);
            size_ = std::exchange(other.size_, 0);
        }
        return *this;
    }
    CDecryptedValue(const CDecryptedValue&) = delete;
    CDecryptedValue& operator=(const CDecryptedValue&) = delete;

    // The plaintext of `accessor` on `instruction`; absent when the value is
    // absent, empty or does not decrypt. The buffer holds count + 1 bytes.
    static CDecryptedValue Decrypt(const CInstructionObject& instruction, Accessor accessor,
                                   CKeyContainer* keys) {
        DWORD count = 0;
        BYTE* data = (instruction.*accessor)(&count, keys);
        return CDecryptedValue(data, count, static_cast<std::size_t>(count) + 1);
    }

    bool IsPresent() const { return data_ != nullptr; }
    const BYTE* Data() const { return data_; }
    DWORD Count() const { return count_; }
    // The value as text (up to its first zero byte); NULL when absent. The
    // buffer always ends with a zero byte.
    const char* Text() const { return reinterpret_cast<const char*>(data_); }
    // Present and not starting with a zero byte.
    bool HasText() const { return data_ != nullptr && count_ != 0 && data_[0] != 0; }

    // WipeAndFree over the whole buffer; the value is absent afterwards.
    void Wipe() {
        WipeAndFree(data_, size_);
        count_ = 0;
        size_ = 0;
    }

  private:
    BYTE* data_ = nullptr;
    DWORD count_ = 0;
    std::size_t size_ = 0;
};
