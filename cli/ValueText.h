// How the wendaro command shows stored values: text when they are text, hex
// digits otherwise, and JSON listings whose strings are wiped once printed
// (listings may hold the user's secrets). Every listing's JSON names its
// members in camelCase and gives null for a value that is absent.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/Time.h"
#include "platform/Types.h"

namespace cli {

// Printable UTF-8 throughout (tabs allowed; no NUL, no other control
// character, no malformed sequence).
bool IsPrintable(const BYTE* data, size_t length);

// Text as the store keeps it: printable UTF-8, then exactly one NUL.
bool IsText(const BYTE* data, size_t length);

// Appends two lower-case hex digits per byte.
void AppendHex(const BYTE* data, size_t length, std::string* out);

// A value as one line: the bytes themselves when IsPrintable, else "hex:"
// and their hex digits.
std::string ShownValue(const BYTE* data, size_t length);

// A text of a JSON listing: null when it is empty, as every listing gives a
// value that is absent (shown as - in a table).
nlohmann::ordered_json TextOrNull(const std::string& text);

// A stored time stamp (local time) as "YYYY-MM-DD hh:mm:ss".
std::string LocalTimeText(const SYSTEMTIME& time);

// Overwrites every string in `value`.
void WipeStrings(nlohmann::ordered_json* value);

// Prints `value` indented, then wipes the printed text and every string in
// `value`.
void PrintJson(nlohmann::ordered_json* value);

// The names of a NUL-separated list that ends at an empty name or after
// `size` bytes.
std::vector<std::string> SplitNames(const char* list, size_t size);

}  // namespace cli
