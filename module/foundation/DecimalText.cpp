/*
 * Reads the text once from left to right: blanks, one optional sign, then digits gathered into a
 * 64-bit magnitude. The sign and the limits are applied only at the end, so both ends of the range
 * share one loop.
 */
#include "module/foundation/DecimalText.h"

#include <cstdint>

namespace {

constexpr std::int64_t kLargest = 2147483647;
constexpr std::int64_t kSmallest = -2147483647 - 1;

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

}  // namespace

long DecimalPrefix(std::string_view text) {
    std::size_t position = 0;
    while (position < text.size() && IsBlank(text[position])) ++position;
    bool negative = false;
    if (position < text.size() && (text[position] == '+' || text[position] == '-')) {
        negative = text[position] == '-';
        ++position;
    }
    // The magnitude stops growing once it passes the range: further digits
    // cannot bring it back.
    std::int64_t magnitude = 0;
    for (; position < text.size() && text[position] >= '0' && text[position] <= '9'; ++position) {
        // The largest value that still grows is 2147483648, which becomes at most 21474836489, far
        // inside 64 bits.
        if (magnitude <= kLargest + 1) magnitude = magnitude * 10 + (text[position] - '0');
    }
    const std::int64_t value = negative ? -magnitude : magnitude;
    if (value > kLargest) return static_cast<long>(kLargest);
    if (value < kSmallest) return static_cast<long>(kSmallest);
    return static_cast<long>(value);
}
