// Buffers for secrets: key blobs, cipher work buffers, instruction keys and
// decrypted values. Their bytes are zeroed before the memory is released,
// with a call the compiler cannot drop.
#pragma once

#include <cstddef>

#include "platform/Types.h"

// A byte buffer that wipes itself. Move-only.
class CSecureBuffer {
  public:
    // Empty: no memory, size 0.
    CSecureBuffer() = default;
    // `size` bytes, not initialised. If the memory cannot be had the buffer
    // stays empty (Data() NULL, Size() 0).
    explicit CSecureBuffer(DWORD size);
    ~CSecureBuffer();

    CSecureBuffer(const CSecureBuffer&) = delete;
    CSecureBuffer& operator=(const CSecureBuffer&) = delete;
    CSecureBuffer(CSecureBuffer&& other) noexcept;
    CSecureBuffer& operator=(CSecureBuffer&& other) noexcept;

    // Wipes what the buffer held, then allocates `size` zero-filled bytes.
    // Returns false, leaving the buffer empty, when the memory cannot be had.
    bool Allocate(DWORD size);

    // Zeroes every byte, releases the memory, sets the size to 0.
    void Wipe();

    BYTE* Data() { return data_; }
    const BYTE* Data() const { return data_; }
    DWORD Size() const { return size_; }
    bool IsEmpty() const { return data_ == nullptr; }

  private:
    BYTE* data_ = nullptr;
    DWORD size_ = 0;
};

// Zeroes `length` bytes of `buffer`, frees it with delete[] and sets the
// pointer to NULL. A NULL buffer is left alone.
void WipeAndFree(BYTE*& buffer, std::size_t length);
void WipeAndFree(char*& buffer, std::size_t length);
