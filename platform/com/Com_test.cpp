/*
 * Checks the GUID helpers and the task allocator without creating any COM object. Known ids go
 * from text to bytes and back to text, malformed texts must be refused with the output left alone,
 * and the allocator is tried at its two edges, size zero and NULL.
 */
#include "platform/Com.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

TEST(Guid, InMemoryLayoutAndTextForm) {
    struct Row {
        const char* name;
        const char* text;
        BYTE bytes[16];
    };
    const Row rows[] = {
        {"IID_IUnknown",
         "{00000000-0000-0000-C000-000000000046}",
         {0, 0, 0, 0, 0, 0, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46}},
        {"IID_IClassFactory",
         "{00000001-0000-0000-C000-000000000046}",
         {1, 0, 0, 0, 0, 0, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46}},
        {"view class",
         "{1A435B20-EC13-11D0-9D82-0000C0235DDA}",
         {0x20, 0x5B, 0x43, 0x1A, 0x13, 0xEC, 0xD0, 0x11, 0x9D, 0x82, 0x00, 0x00, 0xC0, 0x23, 0x5D,
          0xDA}},
    };
    for (const Row& row : rows) {
        GUID parsed{};
        ASSERT_TRUE(detail::GuidFromString(row.text, &parsed)) << row.name;
        // The first three fields are stored low byte first, so 1A435B20 becomes 20 5B 43 1A, while
        // the last eight bytes keep the order of the text.
        EXPECT_EQ(std::memcmp(&parsed, row.bytes, sizeof(GUID)), 0) << row.name;
        EXPECT_EQ(detail::GuidToString(parsed), row.text) << row.name;
    }
}

TEST(Guid, ParsingAcceptsLowerCaseAndRefusesOtherForms) {
    GUID parsed{};
    ASSERT_TRUE(detail::GuidFromString("{1a435b20-ec13-11d0-9d82-0000c0235dda}", &parsed));
    EXPECT_EQ(detail::GuidToString(parsed), "{1A435B20-EC13-11D0-9D82-0000C0235DDA}");

    struct Row {
        const char* name;
        const char* text;
    };
    const Row refused[] = {
        {"no braces", "1A435B20-EC13-11D0-9D82-0000C0235DDA"},
        {"missing closing brace", "{1A435B20-EC13-11D0-9D82-0000C0235DDA"},
        {"non-hex digit", "{1A435B20-EC13-11D0-9D82-0000C0235DDG}"},
        {"dash moved", "{1A435B2-0EC13-11D0-9D82-0000C0235DDA}"},
        {"too long", "{1A435B20-EC13-11D0-9D82-0000C0235DDA}}"},
        {"empty", ""},
        {"NULL", nullptr},
    };
    for (const Row& row : refused) {
        // Holds a known value beforehand, so the comparison below shows that a refused text writes
        // nothing, not even the fields parsed before the error.
        GUID untouched = IID_IClassFactory;
        EXPECT_FALSE(detail::GuidFromString(row.text, &untouched)) << row.name;
        EXPECT_TRUE(IsEqualGUID(untouched, IID_IClassFactory)) << row.name;
    }
}

TEST(CoTaskMem, ZeroSizeIsAValidBlockAndNullFreesNothing) {
    void* block = CoTaskMemAlloc(0);
    EXPECT_NE(block, nullptr);
    CoTaskMemFree(block);
    CoTaskMemFree(nullptr);
}

}  // namespace
