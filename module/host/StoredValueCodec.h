// The stored forms of the credential store's plain values, written once for
// every reader and writer of them: the module, the administrator's side, the
// agent, the command and the tests.
//
//   Counter         4 bytes, least significant first; bytes after the fourth
//                   are ignored, a value of fewer bytes holds no count. Read
//                   as a DWORD; a reader that takes it as signed casts.
//   text            its characters, then one NUL; read up to the first NUL
//                   (a value without one ends at its length, StoredValue.h)
//   numbered name   a prefix followed by a number in decimal without leading
//                   zeros, as "%lu" prints it: "ProvItem3", "CfgItem0",
//                   "INSTRUCTIONKEY1", "PublicKey0"
//
// Values are read as StoredValue.h reads them: present when the store gave a
// data pointer. Header-only.
#pragma once

#include <array>
#include <cstring>
#include <string>
#include <string_view>

#include "module/host/ManageStorage.h"
#include "module/host/StoredValue.h"

inline constexpr DWORD kCounterSize = 4;
using CounterBytes = std::array<BYTE, kCounterSize>;

inline CounterBytes EncodeCounter(DWORD counter) {
    return {static_cast<BYTE>(counter), static_cast<BYTE>(counter >> 8),
            static_cast<BYTE>(counter >> 16), static_cast<BYTE>(counter >> 24)};
}

// False when `value` is absent or holds fewer than kCounterSize bytes.
inline bool DecodeCounter(const StoredValue& value, DWORD* counter) {
    if (!value.IsPresent() || value.length < kCounterSize) return false;
    *counter = static_cast<DWORD>(value.data[0]) | static_cast<DWORD>(value.data[1]) << 8 |
               static_cast<DWORD>(value.data[2]) << 16 | static_cast<DWORD>(value.data[3]) << 24;
    return true;
}

// Counter `name` of the current section; false as DecodeCounter.
inline bool ReadStoredCounter(IManageStorage* store, const char* name, DWORD* counter) {
    return DecodeCounter(ReadStoredValue(store, name), counter);
}

// Writes `counter` into the current section, unprotected.
inline HRESULT WriteStoredCounter(IManageStorage* store, const char* name, DWORD counter) {
    const CounterBytes bytes = EncodeCounter(counter);
    return store->WriteValue(name, bytes.data(), kCounterSize, 0);
}

// Text `name` of the current section; false when it is absent.
inline bool ReadStoredText(IManageStorage* store, const char* name, std::string* text) {
    const StoredValue value = ReadStoredValue(store, name);
    if (!value.IsPresent()) return false;
    *text = value.Text();
    return true;
}

// Writes `text` and its NUL into the current section, unprotected.
inline HRESULT WriteStoredText(IManageStorage* store, const char* name, const char* text) {
    return store->WriteValue(name, reinterpret_cast<const BYTE*>(text),
                             static_cast<DWORD>(std::strlen(text) + 1), 0);
}
inline HRESULT WriteStoredText(IManageStorage* store, const char* name, const std::string& text) {
    return store->WriteValue(name, reinterpret_cast<const BYTE*>(text.c_str()),
                             static_cast<DWORD>(text.size() + 1), 0);
}

// The stored bytes of a text and of a Counter, for code that keeps values
// as byte strings (fakes, tests).
inline std::string StoredTextBytes(std::string_view text) {
    std::string bytes(text);
    bytes.push_back('\0');
    return bytes;
}
inline std::string StoredCounterBytes(DWORD counter) {
    const CounterBytes bytes = EncodeCounter(counter);
    return std::string(bytes.begin(), bytes.end());
}

inline std::string NumberedName(const char* prefix, unsigned long number) {
    return prefix + std::to_string(number);
}

// Whether `name` is `prefix` followed by one or more decimal digits
// (case-sensitive): a name NumberedName could have made, or one with leading
// zeros or more digits than a number has.
inline bool IsNumberedName(const char* prefix, const char* name) {
    const std::size_t prefixLength = std::strlen(prefix);
    if (std::strncmp(name, prefix, prefixLength) != 0) return false;
    const char* digits = name + prefixLength;
    if (*digits == '\0') return false;
    for (; *digits != '\0'; ++digits) {
        if (*digits < '0' || *digits > '9') return false;
    }
    return true;
}
