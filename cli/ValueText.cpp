/*
 * Decides whether stored bytes can be shown as text, renders them as text or hex, and prints JSON
 * that it wipes afterwards. PrintableSequence judges one character at a time; IsPrintable walks
 * the bytes with it, and IsText and ShownValue rest on that answer. PrintJson clears its own
 * printed copy and then the caller's strings, so `value` is of no use after it.
 */
#include "cli/ValueText.h"

#include <cstdio>

namespace cli {

namespace {

// Length of the UTF-8 sequence of printable text that starts at text[0]
// (at most `left` bytes), or 0 when it is a control character, a NUL or not
// well-formed UTF-8.
size_t PrintableSequence(const BYTE* text, size_t left) {
    // Reads text[0] unchecked, so `left` must be at least 1.
    const BYTE lead = text[0];
    if (lead == '\t' || (lead >= 0x20 && lead < 0x7F)) return 1;
    size_t length = 0;
    uint32_t code = 0;
    // C0 and C1 could only begin overlong forms, and leads above F4 only codes past 10FFFF.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code = lead & 0x07;
    } else {
        return 0;
    }
    if (length > left) return 0;
    for (size_t i = 1; i < length; ++i) {
        if ((text[i] & 0xC0) != 0x80) return 0;
        code = (code << 6) | (text[i] & 0x3F);
    }
    // Indexed by sequence length, to refuse overlong forms. E2 82 AC gives 20AC and passes; E0 80
    // AF gives 2F, below 800, and is refused.
    const uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < smallest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF) ||
        (code >= 0x80 && code < 0xA0)) {
        return 0;
    }
    return length;
}

}  // namespace

bool IsPrintable(const BYTE* data, size_t length) {
    // Empty input counts as printable.
    for (size_t at = 0; at < length;) {
        const size_t step = PrintableSequence(data + at, length - at);
        if (step == 0) return false;
        at += step;
    }
    return true;
}

bool IsText(const BYTE* data, size_t length) {
    return length != 0 && data[length - 1] == 0 && IsPrintable(data, length - 1);
}

void AppendHex(const BYTE* data, size_t length, std::string* out) {
    static const char kDigits[] = "0123456789abcdef";
    for (size_t i = 0; i < length; ++i) {
        out->push_back(kDigits[data[i] >> 4]);
        out->push_back(kDigits[data[i] & 0x0F]);
    }
}

void WipeStrings(nlohmann::ordered_json* value) {
    if (value->is_string()) {
        // A reference, so the stored string itself is zeroed. It keeps its length; object keys are
        // left alone.
        auto& text = value->get_ref<std::string&>();
        SecureZeroMemory(text.data(), text.size());
    } else if (value->is_structured()) {
        for (auto& child : *value) WipeStrings(&child);
    }
}

void PrintJson(nlohmann::ordered_json* value) {
    // Malformed UTF-8 is replaced instead of throwing, which would skip the wiping below.
    std::string text = value->dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    std::printf("%s\n", text.c_str());
    SecureZeroMemory(text.data(), text.size());
    WipeStrings(value);
}

std::vector<std::string> SplitNames(const char* list, size_t size) {
    std::vector<std::string> names;
    // For "id" and "pin", `at` goes 0, 3, 7 and stops at the empty name.
    for (size_t at = 0; at < size && list[at] != '\0';) {
        names.emplace_back(list + at);
        at += names.back().size() + 1;
    }
    return names;
}

nlohmann::ordered_json TextOrNull(const std::string& text) {
    return text.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(text);
}

std::string LocalTimeText(const SYSTEMTIME& time) {
    char text[64];
    std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u", unsigned{time.wYear},
                  unsigned{time.wMonth}, unsigned{time.wDay}, unsigned{time.wHour},
                  unsigned{time.wMinute}, unsigned{time.wSecond});
    return text;
}

std::string ShownValue(const BYTE* data, size_t length) {
    if (IsPrintable(data, length)) return std::string(reinterpret_cast<const char*>(data), length);
    std::string hex = "hex:";
    AppendHex(data, length, &hex);
    return hex;
}

}  // namespace cli
