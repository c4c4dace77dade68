// Text for the event log, which is UTF-8. The system's narrow texts are in
// the ANSI code page 1252 on the original platform and usually UTF-8 here.
#pragma once

#include <string>

namespace eventlog {

// `text` unchanged when it is valid UTF-8 (no overlong forms, surrogates or
// code points above U+10FFFF); otherwise every byte of it read as code page
// 1252 and encoded in UTF-8. The five bytes that code page leaves undefined
// (81, 8D, 8F, 90, 9D) become U+0081, U+008D, U+008F, U+0090 and U+009D.
std::string ToUtf8(const std::string& text);

}  // namespace eventlog
