// Conversions between the ANSI code page (1252), UTF-16 and UTF-8, for the
// parts of the platform that keep text in Unicode and hand it to the narrow
// ("A") functions.
//
// Code page 1252 maps every byte to one UTF-16 unit: the five bytes the code
// page leaves undefined (81, 8D, 8F, 90, 9D) map to the control characters
// of the same number, as the platform's own conversion does, so that bytes
// survive a trip through UTF-16 unchanged. A character the code page lacks
// becomes '?'.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/Types.h"

namespace detail {

std::u16string AnsiToUtf16(std::string_view ansi);

// One byte per character; '?' for each character (a surrogate pair counts as
// one) that code page 1252 cannot represent, and for each lone surrogate.
std::string Utf16ToAnsi(std::u16string_view text);

// False when `utf8` is not well-formed UTF-8 (overlong forms, surrogates and
// values above U+10FFFF included); *text is then unspecified.
bool Utf8ToUtf16(std::string_view utf8, std::u16string* text);

// Lone surrogates become U+FFFD.
std::string Utf16ToUtf8(std::u16string_view text);

// True when every surrogate in `text` belongs to a pair.
bool IsWellFormedUtf16(std::u16string_view text);

// The UTF-16 form of a UTF-8 name with case folded as lstrcmpiA folds it
// (ASCII and the letter pairs of code page 1252); two names are equal
// ignoring case when their folded forms are equal. Ill-formed input folds
// byte by byte as code page 1252.
std::u16string FoldCase(std::string_view utf8);

// UTF-16 text as little-endian bytes, as the registry stores it, and back;
// an odd last byte is dropped.
std::vector<BYTE> Utf16ToLittleEndian(std::u16string_view text);
std::u16string Utf16FromLittleEndian(const std::vector<BYTE>& bytes);

}  // namespace detail
