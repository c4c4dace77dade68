// Decimal conversion of texts read from the store and the template file: the
// number that the text's leading digits spell, as the C library's atoi reads
// it, without atoi's undefined result on numbers too large for an int.
#pragma once

#include <string_view>

// Skips leading blanks (space, tab, CR, LF, VT, FF), takes an optional sign,
// then the run of decimal digits that follows. No digits: 0. A number beyond
// the range of a 32-bit signed integer gives the nearest end of that range,
// so a text of any length converts without overflow.
long DecimalPrefix(std::string_view text);
