#include "platform/SecretBytes.h"

#include <gtest/gtest.h>

#include <string_view>

namespace {

TEST(SecretBytesTest, WipeZeroesTheBytesInUseAndKeepsTheBlock) {
    SecretBytes secret = MakeSecretBytes(std::string_view("pa\0ss", 5));
    ASSERT_EQ(5u, secret.size());
    EXPECT_EQ(0, secret[2]) << "a zero byte inside is kept";
    const BYTE* block = secret.data();
    const std::size_t capacity = secret.capacity();

    Wipe(&secret);
    EXPECT_TRUE(secret.empty());
    // The block stays allocated (the allocator wipes it again when it goes),
    // so the bytes it held can still be looked at.
    ASSERT_EQ(capacity, secret.capacity());
    ASSERT_EQ(block, secret.data());
    for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(0, block[i]) << "byte " << i;
}

}  // namespace
