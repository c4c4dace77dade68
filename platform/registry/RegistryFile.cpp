/*
 * Turns registry export text into a RegistryKey tree and writes such a tree back as text. Reading
 * has two stages: DecodeLines brings the bytes to UTF-8 lines, then Parser walks them once,
 * changing the tree as it goes and stopping at the first error. A key line sets the path that the
 * value lines after it write to, so line order matters. Writing walks the tree recursively, and
 * PlainText decides which strings can be quoted and which must go out as hex bytes to survive
 * being read again.
 */
#include "platform/registry/RegistryFile.h"

#include <cstdio>

#include "platform/Registry.h"
#include "platform/text/Unicode.h"

namespace detail {

namespace {

constexpr std::string_view kVersion5 = "Windows Registry Editor Version 5.00";
constexpr std::string_view kVersion4 = "REGEDIT4";
// No written hex line is longer, not counting its continuation mark; this
// is how the editor wraps its exports.
constexpr size_t kMaxLineLength = 79;

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view TrimLeft(std::string_view text) {
    while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
    return text;
}

std::string_view TrimRight(std::string_view text) {
    while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
    return text;
}

bool EqualsAsciiNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        // Folds only A to Z, so the bytes of a multi-byte UTF-8 character must match exactly. This
        // serves the root name and the data keywords; subkey names are matched by the tree's own
        // lookup.
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

bool StartsWithAsciiNoCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && EqualsAsciiNoCase(text.substr(0, prefix.size()), prefix);
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// 1 to `maxDigits` hex digits, nothing else.
bool ParseHexNumber(std::string_view text, size_t maxDigits, DWORD* value) {
    // Refusing empty text is what rejects `dword:` without digits and `hex():`. *value is written
    // only on success.
    if (text.empty() || text.size() > maxDigits) return false;
    DWORD result = 0;
    for (char c : text) {
        const int digit = HexDigit(c);
        if (digit < 0) return false;
        // Four bits per digit: "1E" goes from 1 to 0x1E. The callers allow at most 8 digits, which
        // just fill a DWORD, so nothing is shifted out.
        result = (result << 4) | static_cast<DWORD>(digit);
    }
    *value = result;
    return true;
}

// Splits into lines at LF, dropping a CR before it.
std::vector<std::string> SplitLines(std::string_view text) {
    std::vector<std::string> lines;
    size_t start = 0;
    // With <=, text ending in LF yields one more, empty line, and empty text yields one line. The
    // result is therefore never empty, and Run can read lines_[0].
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.emplace_back(line);
        start = end + 1;
    }
    return lines;
}

// The file's lines as UTF-8 (see the header for the encodings accepted).
bool DecodeLines(std::string_view bytes, std::vector<std::string>* lines, std::string* error) {
    if (bytes.substr(0, 2) == "\xFF\xFE") {
        bytes.remove_prefix(2);
        if (bytes.size() % 2 != 0) {
            *error = "1: a UTF-16 file must have an even number of bytes";
            return false;
        }
        std::u16string text;
        for (size_t i = 0; i < bytes.size(); i += 2) {
            // Low byte first. The BYTE casts keep a char above 0x7F from being sign-extended into
            // the high half: AC 20 makes 0x20AC.
            text += static_cast<char16_t>(static_cast<BYTE>(bytes[i]) |
                                          (static_cast<BYTE>(bytes[i + 1]) << 8));
        }
        *lines = SplitLines(Utf16ToUtf8(text));
        return true;
    }
    if (bytes.substr(0, 2) == "\xFE\xFF") {
        *error = "1: UTF-16 big-endian files are not supported; save as UTF-8 or UTF-16LE";
        return false;
    }
    const bool markedUtf8 = bytes.substr(0, 3) == "\xEF\xBB\xBF";
    if (markedUtf8) bytes.remove_prefix(3);
    *lines = SplitLines(bytes);
    std::u16string scratch;
    bool allUtf8 = true;
    // Checking line by line lets the error name the line. Splitting first is sound because the
    // byte 0A never occurs inside a multi-byte UTF-8 character.
    for (size_t i = 0; i < lines->size() && allUtf8; ++i) {
        if (Utf8ToUtf16((*lines)[i], &scratch)) continue;
        if (markedUtf8) {
            *error =
                std::to_string(i + 1) + ": not valid UTF-8 (the file starts with a UTF-8 mark)";
            return false;
        }
        allUtf8 = false;
    }
    if (!allUtf8) {
        // One invalid line switches the whole file to the code page, including lines that passed
        // as UTF-8.
        for (std::string& line : *lines) line = Utf16ToUtf8(AnsiToUtf16(line));
    }
    return true;
}

// State of one pass over the lines. Call Run once per object: the position, the version and the
// current key carry over from line to line and are not reset. The parser owns its lines but only
// refers to the root name and the tree, which must outlive it.
class Parser {
  public:
    Parser(std::vector<std::string> lines, std::string_view rootName, RegistryKey* root)
        : lines_(std::move(lines)), rootName_(rootName), root_(root) {}

    bool Run(std::string* error) {
        bool blank = true;
        for (const std::string& line : lines_) blank = blank && TrimRight(TrimLeft(line)).empty();
        // A blank file succeeds before the header check and leaves the tree as it was.
        if (blank) return true;
        const std::string_view header = TrimRight(TrimLeft(lines_[0]));
        if (header == kVersion5) {
            version5_ = true;
        } else if (header != kVersion4) {
            return Fail(0,
                        "not a registry file: the first line must be \"" + std::string(kVersion5) +
                            "\" or \"" + std::string(kVersion4) + "\"",
                        error);
        }
        for (index_ = 1; index_ < lines_.size(); ++index_) {
            // ParseHexData moves index_ past continuation lines, so the starting line is kept: a
            // bad byte further down is reported under the line where its value begins.
            const size_t lineIndex = index_;
            std::string reason;
            if (!ParseLine(TrimLeft(lines_[index_]), &reason))
                return Fail(lineIndex, reason, error);
        }
        return true;
    }

  private:
    bool Fail(size_t lineIndex, const std::string& reason, std::string* error) {
        *error = std::to_string(lineIndex + 1) + ": " + reason;
        return false;
    }

    bool ParseLine(std::string_view line, std::string* reason) {
        if (line.empty() || line[0] == ';' || line[0] == '#') return true;
        // Only key lines are trimmed on the right here, because ParseKeyLine needs the ']' as last
        // character. Value lines trim their data themselves.
        if (line[0] == '[') return ParseKeyLine(TrimRight(line), reason);
        if (line[0] == '@' || line[0] == '"') return ParseValueLine(line, reason);
        *reason = "expected a [key] line, a value line or a comment";
        return false;
    }

    bool ParseKeyLine(std::string_view line, std::string* reason) {
        if (line.size() < 2 || line.back() != ']') {
            *reason = "key line without a closing ']'";
            return false;
        }
        std::string_view inner = line.substr(1, line.size() - 2);
        const bool remove = !inner.empty() && inner[0] == '-';
        if (remove) inner.remove_prefix(1);
        std::vector<std::string> path;
        size_t start = 0;
        // `ROOT\A\\B` splits into ROOT, A, an empty name and B; the empty name is refused below.
        // Even an empty `inner` gives one entry, so path.front() is valid.
        while (start <= inner.size()) {
            size_t end = inner.find('\\', start);
            if (end == std::string_view::npos) end = inner.size();
            path.emplace_back(inner.substr(start, end - start));
            start = end + 1;
        }
        if (!EqualsAsciiNoCase(path.front(), rootName_)) {
            *reason = "key \"" + std::string(inner) + "\" is not under " + std::string(rootName_);
            return false;
        }
        path.erase(path.begin());
        // Tested before any key is created, so a line that is too deep leaves the tree untouched.
        // The root name is already gone from the path and does not count.
        if (path.size() > kMaxKeyDepth) {
            *reason = "key lies deeper than " + std::to_string(kMaxKeyDepth) + " levels";
            return false;
        }
        for (const std::string& name : path) {
            if (name.empty()) {
                *reason = "empty key name in \"" + std::string(inner) + "\"";
                return false;
            }
        }
        if (remove) {
            if (path.empty()) {
                *reason = "the root key cannot be deleted";
                return false;
            }
            // The last name is split off to find the parent, which then drops the child. If the
            // parent does not exist there is nothing to delete, and that is no error.
            const std::string last = path.back();
            path.pop_back();
            if (RegistryKey* parent = FindKey(root_, path)) parent->DeleteSubkey(last);
            inKey_ = false;
            // Stays set for the rest of the file. It matters only while inKey_ is false, where it
            // tells values to skip from values that precede the first key line.
            afterDeletion_ = true;
            return true;
        }
        current_.clear();
        RegistryKey* key = root_;
        for (const std::string& name : path) {
            bool created = false;
            key = key->CreateSubkey(name, &created);
            // Takes the name from the returned key, not from the line, as an existing key may be
            // spelled in another case.
            current_.push_back(key->name);
        }
        inKey_ = true;
        return true;
    }

    // Reads "..." at text[*pos] with its escapes into *out.
    static bool ParseQuoted(std::string_view text, size_t* pos, std::string* out,
                            std::string* reason) {
        out->clear();
        // *pos is at the opening quote, hence the + 1. It moves past the closing quote on success
        // and is left alone on failure.
        for (size_t i = *pos + 1; i < text.size(); ++i) {
            if (text[i] == '"') {
                *pos = i + 1;
                return true;
            }
            if (text[i] == '\\') {
                // Taking the escaped character here keeps an escaped quote from ending the text:
                // `"a\"b"` reads as a"b.
                if (i + 1 < text.size() && (text[i + 1] == '\\' || text[i + 1] == '"')) {
                    *out += text[++i];
                    continue;
                }
                *reason =
                    "unknown escape in quoted text (write \\\\ for a backslash, \\\" for a quote)";
                return false;
            }
            *out += text[i];
        }
        *reason = "quoted text without its closing '\"'";
        return false;
    }

    bool ParseValueLine(std::string_view line, std::string* reason) {
        std::string name;
        size_t pos = 1;
        if (line[0] == '"') {
            pos = 0;
            if (!ParseQuoted(line, &pos, &name, reason)) return false;
        }
        while (pos < line.size() && IsBlank(line[pos])) ++pos;
        if (pos == line.size() || line[pos] != '=') {
            *reason = "expected '=' after the value name";
            return false;
        }
        std::string_view data = TrimLeft(line.substr(pos + 1));
        DWORD type = REG_SZ;
        std::vector<BYTE> bytes;
        bool remove = false;
        // The sign must stand alone; `-1` falls through to the unknown-data error.
        if (TrimRight(data) == "-") {
            remove = true;
        } else if (!data.empty() && data[0] == '"') {
            std::string text;
            size_t end = 0;
            if (!ParseQuoted(data, &end, &text, reason)) return false;
            if (!TrimRight(data.substr(end)).empty()) {
                *reason = "unexpected text after the quoted data";
                return false;
            }
            // The quoted form carries no terminator, so one is added: `""` is stored as two zero
            // bytes.
            std::u16string units;
            Utf8ToUtf16(text, &units);
            units += u'\0';
            bytes = Utf16ToLittleEndian(units);
        } else if (StartsWithAsciiNoCase(data, "dword:")) {
            DWORD number = 0;
            // Blanks may follow the digits but not precede them, so `dword: 7` fails.
            if (!ParseHexNumber(TrimRight(data.substr(6)), 8, &number)) {
                *reason = "dword data needs 1 to 8 hex digits";
                return false;
            }
            type = REG_DWORD;
            // Least significant byte first: 0x1E becomes 1e 00 00 00.
            for (int shift = 0; shift < 32; shift += 8)
                bytes.push_back(static_cast<BYTE>(number >> shift));
        } else if (StartsWithAsciiNoCase(data, "hex")) {
            if (!ParseHexData(data.substr(3), &type, &bytes, reason)) return false;
        } else {
            *reason = "unknown data: expected \"text\", dword:, hex:, hex(N): or -";
            return false;
        }
        // By now the line is parsed in full, so even a skipped value must be well formed, and its
        // continuation lines are consumed. Leaving earlier would let Run take those lines for
        // stray text.
        if (!inKey_) {
            if (afterDeletion_) return true;
            *reason = "value line before any [key] line";
            return false;
        }
        // Needs no null check: the last key line created this path, and a deletion line, the only
        // thing that removes keys, also clears inKey_.
        RegistryKey* key = FindKey(root_, current_);
        if (remove) {
            key->DeleteValue(name);
        } else {
            key->SetValue(name, type, std::move(bytes));
        }
        return true;
    }

    // `data` follows "hex": ":" or "(N):", then the byte list, which may
    // continue over the following lines.
    bool ParseHexData(std::string_view data, DWORD* type, std::vector<BYTE>* bytes,
                      std::string* reason) {
        *type = REG_BINARY;
        if (!data.empty() && data[0] == '(') {
            // For `(b):` close is 2 and the text between is `b`, which gives type 11.
            const size_t close = data.find(')');
            if (close == std::string_view::npos ||
                !ParseHexNumber(data.substr(1, close - 1), 8, type)) {
                *reason = "hex(N): needs the type N in hex";
                return false;
            }
            data.remove_prefix(close + 1);
        }
        if (data.empty() || data[0] != ':') {
            *reason = "expected ':' after hex or hex(N)";
            return false;
        }
        std::string list(data.substr(1));
        while (!TrimRight(list).empty() && TrimRight(list).back() == '\\') {
            // Cuts the backslash and any blanks after it, so `01,\` and `  02` join to `01,02`.
            // The joined text is tested again, which lets a list run over many lines.
            list.resize(TrimRight(list).size() - 1);
            // This is the counter of the loop in Run, so joined lines are not parsed a second
            // time.
            if (++index_ == lines_.size()) {
                *reason = "hex data continues past the end of the file";
                return false;
            }
            list += TrimLeft(lines_[index_]);
        }
        std::vector<BYTE> raw;
        size_t start = 0;
        while (start <= list.size()) {
            size_t end = list.find(',', start);
            if (end == std::string::npos) end = list.size();
            const std::string_view token =
                TrimRight(TrimLeft(std::string_view(list).substr(start, end - start)));
            DWORD byte = 0;
            // An empty token is allowed only at the end of the list. That accepts `hex:` without
            // bytes and a trailing comma, while `01,,02` is refused.
            if (!token.empty() || end != list.size()) {
                if (!ParseHexNumber(token, 2, &byte)) {
                    *reason = "bad hex byte \"" + std::string(token) + "\"";
                    return false;
                }
                raw.push_back(static_cast<BYTE>(byte));
            }
            start = end + 1;
        }
        // The tree holds strings as UTF-16LE, so the single-byte text of a REGEDIT4 file is
        // widened: 25 becomes 25 00. Other types are kept byte for byte.
        if (!version5_ && IsStringType(*type)) {
            *bytes = Utf16ToLittleEndian(AnsiToUtf16(std::string(raw.begin(), raw.end())));
        } else {
            *bytes = std::move(raw);
        }
        return true;
    }

    std::vector<std::string> lines_;
    std::string_view rootName_;
    RegistryKey* root_;
    size_t index_ = 0;
    bool version5_ = false;
    bool inKey_ = false;
    bool afterDeletion_ = false;
    // Path of the key that value lines write to, without the root name. Empty stands for the root
    // itself, so only inKey_ tells whether a key is current.
    std::vector<std::string> current_;
};

// Escapes just the two characters that ParseQuoted can undo. Others go out as they are, so
// PlainText has to turn away data with line breaks.
std::string Quote(std::string_view text) {
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '\\' || c == '"') quoted += '\\';
        quoted += c;
    }
    return quoted + "\"";
}

// The UTF-16 text of REG_SZ data that the quoted form can hold exactly.
bool PlainText(const RegistryValue& value, std::u16string* text) {
    // The size test also guarantees at least one unit, so back() below is valid.
    if (value.type != REG_SZ || value.data.size() < 2 || value.data.size() % 2 != 0) return false;
    *text = Utf16FromLittleEndian(value.data);
    if (text->back() != u'\0') return false;
    text->pop_back();
    // The count of 3 is needed because the set starts with NUL, which would otherwise end the
    // literal at once.
    if (text->find_first_of(std::u16string_view(u"\0\r\n", 3)) != std::u16string::npos)
        return false;
    return IsWellFormedUtf16(*text);
}

void AppendHex(std::string_view prefix, const std::vector<BYTE>& bytes, std::string* out) {
    std::string line(prefix);
    for (size_t i = 0; i < bytes.size(); ++i) {
        // Each byte is counted as 3 characters, comma included. After the 19 characters of
        // `"SampleBinary"=hex:` 20 bytes fit (19 + 60 = 79) and the next one wraps. The first byte
        // always stays on the line with the name.
        if (i > 0 && line.size() + 3 > kMaxLineLength) {
            *out += line + "\\\n";
            line = "  ";
        }
        char token[4];
        std::snprintf(token, sizeof token, i + 1 < bytes.size() ? "%02x," : "%02x", bytes[i]);
        line += token;
    }
    *out += line + "\n";
}

void AppendValue(const RegistryValue& value, std::string* out) {
    const std::string name = value.name.empty() ? "@" : Quote(value.name);
    std::u16string text;
    if (PlainText(value, &text)) {
        *out += name + "=" + Quote(Utf16ToUtf8(text)) + "\n";
    } else if (value.type == REG_DWORD && value.data.size() == 4) {
        char digits[9];
        // Bytes 01 02 03 04 give 04030201. The top byte is widened to DWORD first, since shifting
        // it as an int could reach the sign bit.
        std::snprintf(
            digits, sizeof digits, "%08x",
            static_cast<unsigned>(value.data[0] | (value.data[1] << 8) | (value.data[2] << 16) |
                                  (static_cast<DWORD>(value.data[3]) << 24)));
        *out += name + "=dword:" + digits + "\n";
    } else if (value.type == REG_BINARY) {
        AppendHex(name + "=hex:", value.data, out);
    } else {
        // Holds any 32-bit type: 5 characters for `=hex(`, up to 8 digits, 2 for `):` and the
        // terminator make 16. Strings refused by PlainText and REG_DWORD data of another length
        // than 4 arrive here too.
        char type[16];
        std::snprintf(type, sizeof type, "=hex(%x):", static_cast<unsigned>(value.type));
        AppendHex(name + type, value.data, out);
    }
}

void AppendKey(const RegistryKey& key, const std::string& path, bool isRoot, std::string* out) {
    if (!isRoot || !key.values.empty()) {
        *out += "\n[" + path + "]\n";
        for (const RegistryValue& value : key.values) AppendValue(value, out);
    }
    // A key precedes its subkeys. Each level costs one nested call, which kMaxKeyDepth bounds for
    // parsed trees.
    for (const RegistryKey& subkey : key.subkeys) {
        AppendKey(subkey, path + "\\" + subkey.name, false, out);
    }
}

}  // namespace

// Applies the file on top of what *root already holds; nothing is cleared first. Changes are not
// rolled back, so a bad line leaves those before it applied, whereas a decoding error comes before
// the first change.
bool ParseRegistryFile(std::string_view bytes, std::string_view rootName, RegistryKey* root,
                       std::string* error) {
    std::vector<std::string> lines;
    if (!DecodeLines(bytes, &lines, error)) return false;
    return Parser(std::move(lines), rootName, root).Run(error);
}

std::string FormatRegistryFile(const RegistryKey& root, std::string_view rootName) {
    std::string out(kVersion5);
    out += "\n";
    AppendKey(root, std::string(rootName), true, &out);
    return out + "\n";
}

}  // namespace detail
