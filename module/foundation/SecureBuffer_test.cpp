#include "module/foundation/SecureBuffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <new>
#include <utility>

namespace {

// The block whose release a test watches: its bytes are looked at as it is
// given back, while it is still the program's memory.
struct Watch {
    const void* block = nullptr;
    std::size_t size = 0;
    bool released = false;
    bool zeroAtRelease = false;
};
Watch g_watch;

void WatchRelease(const void* block, std::size_t size) { g_watch = Watch{block, size}; }

void LookAtRelease(const void* block) noexcept {
    if (block == nullptr || block != g_watch.block) return;
    const BYTE* bytes = static_cast<const BYTE*>(block);
    g_watch.zeroAtRelease =
        std::all_of(bytes, bytes + g_watch.size, [](BYTE byte) { return byte == 0; });
    g_watch.released = true;
    g_watch.block = nullptr;
}

}  // namespace

// The secure buffers allocate with new[] and release with delete[]. This
// executable's array forms hand every block to the scalar ones and look at it
// first, so that the tests below see what a released block held.
void* operator new[](std::size_t size) { return ::operator new(size); }
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
    return ::operator new(size, tag);
}
void operator delete[](void* block) noexcept {
    LookAtRelease(block);
    ::operator delete(block);
}
void operator delete[](void* block, std::size_t) noexcept {
    LookAtRelease(block);
    ::operator delete(block);
}
void operator delete[](void* block, const std::nothrow_t&) noexcept {
    LookAtRelease(block);
    ::operator delete(block);
}

namespace {

constexpr DWORD kSize = 32;

// Every way a buffer's bytes go zeroes them before the memory is released.
TEST(CSecureBuffer, EveryReleaseZeroesTheBytesFirst) {
    // Fills a buffer of kSize bytes with 0xA5 and watches its block.
    using Fill = std::function<void(CSecureBuffer*)>;
    const Fill fill = [](CSecureBuffer* buffer) {
        ASSERT_EQ(buffer->Size(), kSize);
        std::memset(buffer->Data(), 0xA5, buffer->Size());
        WatchRelease(buffer->Data(), buffer->Size());
    };
    // Each row releases a block of kSize bytes of 0xA5.
    const struct {
        const char* name;
        std::function<void(const Fill&)> release;
    } rows[] = {
        {"Wipe",
         [](const Fill& fill) {
             CSecureBuffer buffer(kSize);
             fill(&buffer);
             buffer.Wipe();
         }},
        {"the destructor",
         [](const Fill& fill) {
             CSecureBuffer buffer(kSize);
             fill(&buffer);
         }},
        {"Allocate over held bytes",
         [](const Fill& fill) {
             CSecureBuffer buffer(kSize);
             fill(&buffer);
             ASSERT_TRUE(buffer.Allocate(8));
         }},
        {"a move over held bytes",
         [](const Fill& fill) {
             CSecureBuffer buffer(kSize);
             fill(&buffer);
             buffer = CSecureBuffer(8);
         }},
        {"WipeAndFree of bytes",
         [](const Fill&) {
             BYTE* bytes = new BYTE[kSize];
             std::memset(bytes, 0xA5, kSize);
             WatchRelease(bytes, kSize);
             WipeAndFree(bytes, kSize);
         }},
        {"WipeAndFree of text",
         [](const Fill&) {
             char* text = new char[kSize];
             std::memset(text, 0xA5, kSize);
             WatchRelease(text, kSize);
             WipeAndFree(text, kSize);
         }},
    };
    for (const auto& row : rows) {
        row.release(fill);
        EXPECT_TRUE(g_watch.released) << row.name;
        EXPECT_TRUE(g_watch.zeroAtRelease) << row.name;
        g_watch = Watch{};
    }
}

TEST(CSecureBuffer, WipeLeavesNoMemoryAndSizeZero) {
    CSecureBuffer buffer(32);
    ASSERT_FALSE(buffer.IsEmpty());
    EXPECT_EQ(buffer.Size(), 32u);
    buffer.Wipe();
    EXPECT_TRUE(buffer.IsEmpty());
    EXPECT_EQ(buffer.Data(), nullptr);
    EXPECT_EQ(buffer.Size(), 0u);
    buffer.Wipe();
    EXPECT_TRUE(buffer.IsEmpty());
}

TEST(CSecureBuffer, AllocateZeroFillsAndReplacesTheOldContents) {
    CSecureBuffer buffer;
    EXPECT_TRUE(buffer.IsEmpty());
    ASSERT_TRUE(buffer.Allocate(16));
    std::memset(buffer.Data(), 0xFF, buffer.Size());
    ASSERT_TRUE(buffer.Allocate(64));
    ASSERT_EQ(buffer.Size(), 64u);
    for (DWORD i = 0; i < buffer.Size(); ++i) EXPECT_EQ(buffer.Data()[i], 0) << "byte " << i;

    ASSERT_TRUE(buffer.Allocate(0));
    EXPECT_EQ(buffer.Size(), 0u);
}

TEST(CSecureBuffer, MoveHandsOverTheBytes) {
    CSecureBuffer source;
    ASSERT_TRUE(source.Allocate(8));
    source.Data()[0] = 7;
    const BYTE* bytes = source.Data();

    CSecureBuffer moved(std::move(source));
    EXPECT_EQ(moved.Data(), bytes);
    EXPECT_EQ(moved.Size(), 8u);
    EXPECT_TRUE(source.IsEmpty());
    EXPECT_EQ(source.Size(), 0u);

    CSecureBuffer target(4);
    target = std::move(moved);
    EXPECT_EQ(target.Data(), bytes);
    EXPECT_EQ(target.Data()[0], 7);
    EXPECT_TRUE(moved.IsEmpty());
}

TEST(WipeAndFree, ClearsThePointerAndLeavesNullAlone) {
    BYTE* bytes = new BYTE[4]{1, 2, 3, 4};
    WipeAndFree(bytes, 4);
    EXPECT_EQ(bytes, nullptr);
    WipeAndFree(bytes, 4);
    EXPECT_EQ(bytes, nullptr);

    char* text = new char[6]{'s', 'e', 'c', 'r', 't', '\0'};
    WipeAndFree(text, 6);
    EXPECT_EQ(text, nullptr);
}

}  // namespace
