/*
 * Tries the text as UTF-8 first and converts it only when that fails.
 */
#include "components/eventlog/Utf8.h"

#include "platform/text/Unicode.h"

namespace eventlog {

std::string ToUtf8(const std::string& text) {
    std::u16string checked;
    if (detail::Utf8ToUtf16(text, &checked)) return text;
    return detail::Utf16ToUtf8(detail::AnsiToUtf16(text));
}

}  // namespace eventlog
