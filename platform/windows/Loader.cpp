#include "platform/Loader.h"

#include "platform/windows/SystemError.h"

// The platform's own loader records nothing beyond the last error, which the
// failed load has just set.
std::string detail::LastLoadError() { return SystemMessage(GetLastError()); }

std::string detail::LibraryFileName(const std::string& name) { return name; }
