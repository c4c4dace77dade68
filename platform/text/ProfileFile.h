// How a profile file is read: the one way for the platform's profile reader
// (GetPrivateProfileSectionNamesA) and the support library's INI parser, so
// that both read the same file or fail on it alike. Internal to the platform
// and the support library, which links the platform.
#pragma once

#include <cstddef>

#include "platform/Types.h"
#include "platform/system/RegularFile.h"

namespace detail {

// Far above any application template file (one of 40,000 sections is a few
// MiB); a larger file is refused unread.
inline constexpr std::size_t kLargestProfileFile = std::size_t{64} << 20;

// Reads the file `fileName` leads to (ProfileFilePath, Profile.h) into
// *content. ERROR_SUCCESS, or the error GetPrivateProfileSectionNamesA sets:
// ERROR_FILE_NOT_FOUND (missing, or `fileName` NULL or ""),
// ERROR_PATH_NOT_FOUND (a folder on the way is a file), ERROR_ACCESS_DENIED,
// ERROR_CANTREAD (a folder, FIFO or device, or a failed read) or
// ERROR_FILE_TOO_LARGE (more than kLargestProfileFile bytes); *content is
// then empty.
DWORD ReadProfileFile(const char* fileName, FileBytes* content);

}  // namespace detail
