/*
 * Resolves a profile name to a path, reads that file whole under a size limit and turns the
 * outcome into a Windows error code. The read result decides first; errno is consulted only when
 * opening or reading failed.
 */
#include "platform/text/ProfileFile.h"

#include <cerrno>
#include <string>

#include "platform/Profile.h"

namespace {

// The last error of a profile file that could not be read (ProfileFile.h).
DWORD ReadError(detail::FileReadResult result, int error) {
    switch (result) {
        case detail::FileReadResult::kRead:
            return ERROR_SUCCESS;
        case detail::FileReadResult::kNotRegular:
            return ERROR_CANTREAD;
        case detail::FileReadResult::kTooLarge:
            return ERROR_FILE_TOO_LARGE;
        case detail::FileReadResult::kOpenFailed:
        case detail::FileReadResult::kReadFailed:
            break;
    }
    // A missing file arrives here as ENOENT and gives ERROR_FILE_NOT_FOUND; a code without a case,
    // such as EIO, gives ERROR_CANTREAD.
    switch (error) {
        case ENOENT:
            return ERROR_FILE_NOT_FOUND;
        case ENOTDIR:
            return ERROR_PATH_NOT_FOUND;
        case EACCES:
        case EPERM:
            return ERROR_ACCESS_DENIED;
        default:
            return ERROR_CANTREAD;
    }
}

}  // namespace

DWORD detail::ReadProfileFile(const char* fileName, FileBytes* content) {
    content->clear();
    const std::string path = ProfileFilePath(fileName);
    if (path.empty()) return ERROR_FILE_NOT_FOUND;
    const FileReadResult result =
        ReadRegularFile(path, kLargestProfileFile, FinalLink::kFollow, content);
    return ReadError(result, errno);
}
