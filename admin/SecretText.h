// SecretText: the plaintext of a credential value as the administrator types
// it. A byte vector, not a std::string: a short string lives inside the
// string object itself, where no allocator sees it to wipe it. The
// platform's wiping allocator zeroes every block before releasing it, also
// when the vector grows and moves its bytes.
#pragma once

#include <string_view>
#include <vector>

#include "platform/Types.h"
#include "platform/WipingAllocator.h"

using SecretText = std::vector<BYTE, detail::CWipingAllocator<BYTE>>;

// The bytes of `text` (any bytes, zero bytes included) as a SecretText.
inline SecretText MakeSecretText(std::string_view text) {
    return SecretText(text.begin(), text.end());
}
