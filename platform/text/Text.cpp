#include "platform/Text.h"

namespace {

int Sign(int difference) { return difference < 0 ? -1 : (difference > 0 ? 1 : 0); }

// Orders by the folded bytes, so that letters sort alphabetically before case
// counts. Returns 0 when the folded texts are equal.
int CompareFolded(const unsigned char* a, const unsigned char* b) {
    for (;; ++a, ++b) {
        const int difference = detail::LowerCase1252(*a) - detail::LowerCase1252(*b);
        if (difference != 0 || *a == 0) return Sign(difference);
    }
}

// NULL sorts before every text; two NULLs are equal. Returns 2 when both are
// texts.
int CompareNull(LPCSTR a, LPCSTR b) {
    if (a == nullptr) return b == nullptr ? 0 : -1;
    if (b == nullptr) return 1;
    return 2;
}

}  // namespace

extern "C" int lstrcmpA(LPCSTR a, LPCSTR b) {
    if (const int nulls = CompareNull(a, b); nulls != 2) return nulls;
    const auto* left = reinterpret_cast<const unsigned char*>(a);
    const auto* right = reinterpret_cast<const unsigned char*>(b);
    if (const int folded = CompareFolded(left, right); folded != 0) return folded;
    // Texts that differ only in case: the lower-case one sorts first, and the
    // lower-case letter of each pair has the larger byte.
    for (; *left != 0 && *left == *right; ++left, ++right) {
    }
    return Sign(static_cast<int>(*right) - static_cast<int>(*left));
}

extern "C" int lstrcmpiA(LPCSTR a, LPCSTR b) {
    if (const int nulls = CompareNull(a, b); nulls != 2) return nulls;
    return CompareFolded(reinterpret_cast<const unsigned char*>(a),
                         reinterpret_cast<const unsigned char*>(b));
}

extern "C" int lstrlenA(LPCSTR text) {
    if (text == nullptr) return 0;
    int length = 0;
    while (text[length] != 0) ++length;
    return length;
}
