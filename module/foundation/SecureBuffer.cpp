/*
 * Owns byte blocks that are zeroed before release. The destructor, move assignment and Allocate go
 * through Wipe, which leaves the buffer empty and can be repeated.
 */
#include "module/foundation/SecureBuffer.h"

#include <new>
#include <utility>

// Size 0 still allocates one byte, so a null pointer means failure or emptiness and not a request
// for nothing.
CSecureBuffer::CSecureBuffer(DWORD size) : data_(new (std::nothrow) BYTE[size == 0 ? 1 : size]) {
    size_ = data_ != nullptr ? size : 0;
}

CSecureBuffer::~CSecureBuffer() { Wipe(); }

CSecureBuffer::CSecureBuffer(CSecureBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

CSecureBuffer& CSecureBuffer::operator=(CSecureBuffer&& other) noexcept {
    // Without this test a self-move would wipe the bytes it is meant to keep.
    if (this != &other) {
        Wipe();
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

bool CSecureBuffer::Allocate(DWORD size) {
    Wipe();
    data_ = new (std::nothrow) BYTE[size == 0 ? 1 : size]();
    if (data_ == nullptr) return false;
    size_ = size;
    return true;
}

void CSecureBuffer::Wipe() {
    if (data_ != nullptr) {
        // Needs the old size, so size_ is reset only afterwards.
        SecureZeroMemory(data_, size_);
        delete[] data_;
        data_ = nullptr;
    }
    size_ = 0;
}

void WipeAndFree(BYTE*& buffer, std::size_t length) {
    if (buffer == nullptr) return;
    SecureZeroMemory(buffer, length);
    delete[] buffer;
    buffer = nullptr;
}

void WipeAndFree(char*& buffer, std::size_t length) {
    if (buffer == nullptr) return;
    SecureZeroMemory(buffer, length);
    delete[] buffer;
    buffer = nullptr;
}
