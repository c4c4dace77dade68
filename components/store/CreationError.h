// The reason the last creation of a store in this process failed, which
// WendaroStoreLastError() reports.
#pragma once

#include <string>

namespace store {

// The reason the last CreateInstance in this process failed ("" after one
// that succeeded). The text stays valid until the next CreateInstance.
void SetLastCreationError(const std::string& message);
const char* LastCreationError();

}  // namespace store
