/*
 * Converts text between code page 1252, UTF-8 and UTF-16, with UTF-16 as the form in the middle.
 * Single bytes pass through one table in both directions, and surrogate pairs are recognized by
 * the same two range tests wherever UTF-16 is read. Decoding UTF-8 is strict and reports failure,
 * while the conversions out of UTF-16 replace what they cannot express. Case folding builds on
 * these steps: it decodes a name, then sends each unit through its code page byte and back.
 */
#include "platform/text/Unicode.h"

#include "platform/Text.h"

namespace detail {

namespace {

// UTF-16 units of the bytes 80-9F; the rest of the code page is Latin-1.
constexpr char16_t kHighControls[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Only 80 to 9F need the table: 80 becomes 20AC, while E9 stays 00E9.
char16_t ByteToUnit(unsigned char byte) {
    return byte >= 0x80 && byte <= 0x9F ? kHighControls[byte - 0x80] : char16_t{byte};
}

// The code page byte of a unit, or -1 when it has none.
int UnitToByte(char16_t unit) {
    // Units 80 to 9F are not passed straight through. U+0081 is found in the table and gives 81,
    // but U+0080 is not there and gives -1.
    if (unit < 0x80 || (unit >= 0xA0 && unit <= 0xFF)) return unit;
    for (int i = 0; i < 32; ++i) {
        if (kHighControls[i] == unit) return 0x80 + i;
    }
    return -1;
}

bool IsHighSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLowSurrogate(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// Expects a code up to 10FFFF that is no surrogate, which Utf16ToUtf8 ensures. The lead byte
// carries the top bits and each later byte six more: 20AC becomes E2 82 AC.
void AppendUtf8(char32_t code, std::string* out) {
    if (code < 0x80) {
        *out += static_cast<char>(code);
    } else if (code < 0x800) {
        *out += static_cast<char>(0xC0 | (code >> 6));
        *out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        *out += static_cast<char>(0xE0 | (code >> 12));
        *out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        *out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        *out += static_cast<char>(0xF0 | (code >> 18));
        *out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        *out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        *out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

}  // namespace

std::u16string AnsiToUtf16(std::string_view ansi) {
    std::u16string text;
    text.reserve(ansi.size());
    for (char c : ansi) text += ByteToUnit(static_cast<unsigned char>(c));
    return text;
}

std::string Utf16ToAnsi(std::u16string_view text) {
    std::string ansi;
    ansi.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // Moves on to the low surrogate, which has no byte either, so the pair yields one '?' and
        // not two.
        if (IsHighSurrogate(text[i]) && i + 1 < text.size() && IsLowSurrogate(text[i + 1])) ++i;
        const int byte = UnitToByte(text[i]);
        ansi += byte < 0 ? '?' : static_cast<char>(byte);
    }
    return ansi;
}

bool Utf8ToUtf16(std::string_view utf8, std::u16string* text) {
    text->clear();
    // Enough for any input: up to three bytes make one unit, and four bytes make two.
    text->reserve(utf8.size());
    for (size_t i = 0; i < utf8.size();) {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        int extra = 0;
        char32_t code = 0;
        // The smallest code that needs this many bytes. C0 80 decodes to 0, below 80, and is
        // refused as overlong.
        char32_t minimum = 0;
        if (lead < 0x80) {
            code = lead;
        } else if ((lead & 0xE0) == 0xC0) {
            extra = 1, code = lead & 0x1F, minimum = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            extra = 2, code = lead & 0x0F, minimum = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            extra = 3, code = lead & 0x07, minimum = 0x10000;
        } else {
            // A continuation byte (80 to BF) or F8 and above cannot start a character.
            return false;
        }
        // The sequence must end inside the input. E2 82 alone has i = 0, extra = 2 and size 2, so
        // it fails here before the loop could read past the end.
        if (i + extra >= utf8.size()) return false;
        for (int k = 1; k <= extra; ++k) {
            const auto next = static_cast<unsigned char>(utf8[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            code = (code << 6) | (next & 0x3F);
        }
        if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
        if (code >= 0x10000) {
            // Splits the 20 bits left into two halves: 1F600 gives F600, then D83D and DE00.
            code -= 0x10000;
            *text += static_cast<char16_t>(0xD800 + (code >> 10));
            *text += static_cast<char16_t>(0xDC00 + (code & 0x3FF));
        } else {
            *text += static_cast<char16_t>(code);
        }
        i += extra + 1;
    }
    return true;
}

std::string Utf16ToUtf8(std::u16string_view text) {
    std::string utf8;
    utf8.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char32_t code = text[i];
        if (IsHighSurrogate(text[i]) && i + 1 < text.size() && IsLowSurrogate(text[i + 1])) {
            // Joins the two halves again: D83D and DE00 give 10000 + F400 + 200 = 1F600.
            code = 0x10000 + ((code - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (IsHighSurrogate(text[i]) || IsLowSurrogate(text[i])) {
            code = 0xFFFD;
        }
        AppendUtf8(code, &utf8);
    }
    return utf8;
}

bool IsWellFormedUtf16(std::u16string_view text) {
    for (size_t i = 0; i < text.size(); ++i) {
        // The pair is tested first, so a surrogate that reaches the next branch is a lone one.
        if (IsHighSurrogate(text[i]) && i + 1 < text.size() && IsLowSurrogate(text[i + 1])) {
            ++i;
        } else if (IsHighSurrogate(text[i]) || IsLowSurrogate(text[i])) {
            return false;
        }
    }
    return true;
}

std::u16string FoldCase(std::string_view utf8) {
    std::u16string text;
    // After a failure text may hold a decoded beginning, so it is replaced as a whole.
    if (!Utf8ToUtf16(utf8, &text)) text = AnsiToUtf16(utf8);
    for (char16_t& unit : text) {
        const int byte = UnitToByte(unit);
        // The detour through the byte folds letters whose units lie far apart: U+0178 is byte 9F,
        // folds to FF and becomes U+00FF. Units without a byte, such as Greek letters, keep their
        // case.
        if (byte >= 0) unit = ByteToUnit(LowerCase1252(static_cast<unsigned char>(byte)));
    }
    return text;
}

std::vector<BYTE> Utf16ToLittleEndian(std::u16string_view text) {
    std::vector<BYTE> bytes;
    bytes.reserve(text.size() * 2);
    for (char16_t unit : text) {
        // Splitting by value gives the same order on every machine: 20AC is stored as AC 20. No
        // terminator is added.
        bytes.push_back(static_cast<BYTE>(unit & 0xFF));
        bytes.push_back(static_cast<BYTE>(unit >> 8));
    }
    return bytes;
}

std::u16string Utf16FromLittleEndian(const std::vector<BYTE>& bytes) {
    std::u16string text;
    text.reserve(bytes.size() / 2);
    // Written as i + 1 < size because size - 1 would wrap around for an empty vector.
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
        text += static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8));
    }
    return text;
}

}  // namespace detail
