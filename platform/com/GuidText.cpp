/*
 * Converts a GUID to its braced, hyphenated hexadecimal text and back. Parsing moves one position
 * through the string: each small reader checks the characters there and steps past them, and the
 * first mismatch ends the whole parse. Output is uppercase, while input may use either case.
 */
#include <cstdio>
#include <cstring>

#include "platform/Com.h"

namespace detail {

std::string GuidToString(REFGUID guid) {
    // Holds 32 digits, 4 hyphens, 2 braces and the terminating zero.
    char text[39];
    std::snprintf(text, sizeof(text), "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                  static_cast<unsigned>(guid.Data1), guid.Data2, guid.Data3, guid.Data4[0],
                  guid.Data4[1], guid.Data4[2], guid.Data4[3], guid.Data4[4], guid.Data4[5],
                  guid.Data4[6], guid.Data4[7]);
    return text;
}

namespace {

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Reads `digits` hex digits at text[*pos], advancing *pos.
bool ReadHex(const char* text, size_t* pos, int digits, unsigned long* value) {
    unsigned long result = 0;
    for (int i = 0; i < digits; ++i) {
        int v = HexValue(text[*pos]);
        if (v < 0) return false;
        // Each digit shifts in four bits: "1F" gives 1, then 0x1F. Callers ask for at most eight
        // digits, so 32 bits are enough.
        result = (result << 4) | static_cast<unsigned long>(v);
        ++*pos;
    }
    *value = result;
    return true;
}

bool Expect(const char* text, size_t* pos, char c) {
    if (text[*pos] != c) return false;
    ++*pos;
    return true;
}

}  // namespace

bool GuidFromString(const char* text, GUID* guid) {
    if (text == nullptr || guid == nullptr || std::strlen(text) != 38) return false;
    // Filled locally, so a failed parse leaves the caller's *guid unchanged.
    GUID parsed{};
    size_t pos = 0;
    unsigned long value = 0;
    if (!Expect(text, &pos, '{') || !ReadHex(text, &pos, 8, &value)) return false;
    parsed.Data1 = static_cast<DWORD>(value);
    if (!Expect(text, &pos, '-') || !ReadHex(text, &pos, 4, &value)) return false;
    parsed.Data2 = static_cast<WORD>(value);
    if (!Expect(text, &pos, '-') || !ReadHex(text, &pos, 4, &value)) return false;
    parsed.Data3 = static_cast<WORD>(value);
    if (!Expect(text, &pos, '-')) return false;
    for (int i = 0; i < 8; ++i) {
        // The last hyphen falls after the second byte of Data4, as in "-0123-456789ABCDEF".
        if (i == 2 && !Expect(text, &pos, '-')) return false;
        if (!ReadHex(text, &pos, 2, &value)) return false;
        parsed.Data4[i] = static_cast<BYTE>(value);
    }
    if (!Expect(text, &pos, '}')) return false;
    *guid = parsed;
    return true;
}

}  // namespace detail
