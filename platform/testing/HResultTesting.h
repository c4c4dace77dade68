// The check macros of every test of an HRESULT: a failure shows both codes
// in hexadecimal ("0x80070002" and the like) and the expression checked.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "platform/Types.h"

#define EXPECT_HR(expected, expression) \
    EXPECT_EQ(::detail::HrText(expected), ::detail::HrText(expression)) << #expression
#define ASSERT_HR(expected, expression) \
    ASSERT_EQ(::detail::HrText(expected), ::detail::HrText(expression)) << #expression

namespace detail {

// "0x80070002" and the like.
inline std::string HrText(HRESULT hr) {
    char text[16];
    std::snprintf(text, sizeof(text), "0x%08X", static_cast<unsigned>(hr));
    return text;
}

}  // namespace detail
