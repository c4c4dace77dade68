// A stored text as the tests compare it: read by the product's codec
// (module/host/StoredValueCodec.h), up to its first NUL, or "<absent>" when
// the current section has no such value.
#pragma once

#include <string>

#include "module/host/StoredValueCodec.h"

namespace test_support {

inline std::string TextOrAbsent(IManageStorage* store, const char* name) {
    std::string text;
    return ReadStoredText(store, name, &text) ? text : "<absent>";
}

}  // namespace test_support
