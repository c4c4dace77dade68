// The JSON text of an import file, parsed without letting the file decide
// how deep anything recurses. The file holds the administrator's passwords,
// so a failure says where it happened (a byte offset), never what the text
// there was; and the parser's own texts, which quote the token they stopped
// at, are not used.
//
// nlohmann-json's parser is iterative, but a document it builds is walked
// by recursive code afterwards (the wipe of its strings, a dump): a file
// nested some 50,000 levels deep would overflow the stack there. Nesting is
// therefore limited while parsing, before any of it is built.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>

#include "platform/SecretBytes.h"

namespace cli {

// Arrays and objects nested deeper than this are refused. An import file
// needs two levels (an array of objects of strings).
inline constexpr std::size_t kLargestImportDepth = 16;

// Parses `text` into *document. False with one line in *why (the byte
// offset of the fault, or the nesting limit) and *document null when `text`
// is not JSON, holds a number out of range, or nests deeper than
// kLargestImportDepth. Each string is copied out of the parser's buffer,
// which is wiped right after.
bool ParseImportJson(const SecretBytes& text, nlohmann::ordered_json* document, std::string* why);

}  // namespace cli
