#include "module/foundation/SecureBuffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <utility>

namespace {

TEST(CSecureBuffer, WipeLeavesNoMemoryAndSizeZero) {
    CSecureBuffer buffer(32);
    ASSERT_FALSE(buffer.IsEmpty());
    EXPECT_EQ(buffer.Size(), 32u);
    std::memset(buffer.Data(), 0xA5, buffer.Size());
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
