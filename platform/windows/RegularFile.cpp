#include "platform/system/RegularFile.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include "platform/Types.h"
#include "platform/UniqueHandle.h"
#include "platform/windows/PrivateAccess.h"
#include "platform/windows/SystemError.h"

// The Windows side of the bounded reader. A name that leads to a device
// ("NUL", "COM1", "\\.\pipe\x") or a folder, or to a link (a reparse point)
// where links are refused, is refused by its name before anything is opened;
// the open handle's own type and attributes then decide, since the name may
// change in between.

namespace detail {

namespace {

// Ends a failed read: nothing is kept, and errno says why for the results
// that carry a reason.
FileReadResult Fail(FileReadResult result, FileBytes* bytes, DWORD error = ERROR_SUCCESS) {
    FileBytes().swap(*bytes);
    if (error != ERROR_SUCCESS) errno = ErrnoFromWin32(error);
    return result;
}

// Whether `path` names a device of the system (its full form starts \\.\).
bool NamesDevice(const std::string& path) {
    char full[MAX_PATH * 2];
    const DWORD length = GetFullPathNameA(path.c_str(), sizeof(full), full, nullptr);
    return length > 0 && length < sizeof(full) && std::strncmp(full, "\\\\.\\", 4) == 0;
}

// Where appenders lock their byte: at 2^62, beyond any file's data.
constexpr DWORD kAppendLockOffsetHigh = 0x40000000;

bool RefusedAttributes(DWORD attributes, FinalLink link) {
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return true;
    return link == FinalLink::kRefuse && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

void Describe(const BY_HANDLE_FILE_INFORMATION& file, struct stat* info) {
    std::memset(info, 0, sizeof(*info));
    info->st_mode = (file.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? _S_IFDIR : _S_IFREG;
    const ULONGLONG size = (ULONGLONG{file.nFileSizeHigh} << 32) | file.nFileSizeLow;
    info->st_size = static_cast<decltype(info->st_size)>(std::min<ULONGLONG>(size, LONG_MAX));
}

// Writes `bytes` through the append-only `file`. Windows puts each such
// write at the end in one piece; Wine finds the end and then writes there,
// so two writers may both write at the same end. The writer therefore holds
// an exclusive lock of one byte far beyond any file's data (a lock over the
// data would stop its readers) while it writes.
bool WriteLocked(HANDLE file, std::string_view bytes) {
    OVERLAPPED region{};
    region.OffsetHigh = kAppendLockOffsetHigh;
    if (!LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &region)) return FailWithLastError();
    const auto unlock =
        MakeScopeExit([file, &region] { (void)UnlockFileEx(file, 0, 1, 0, &region); });
    for (std::size_t done = 0; done < bytes.size();) {
        const DWORD want = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
        DWORD written = 0;
        if (!WriteFile(file, bytes.data() + done, want, &written, nullptr)) {
            return FailWithLastError();
        }
        if (written == 0) {
            errno = EIO;
            return false;
        }
        done += written;
    }
    return true;
}

}  // namespace

FileReadResult ReadRegularFile(const std::string& path, std::size_t limit, FinalLink link,
                               FileBytes* bytes, struct stat* info) {
    bytes->clear();
    if (NamesDevice(path)) return Fail(FileReadResult::kNotRegular, bytes);
    const DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        return Fail(FileReadResult::kOpenFailed, bytes, GetLastError());
    }
    if (RefusedAttributes(attributes, link)) return Fail(FileReadResult::kNotRegular, bytes);
    const DWORD flags =
        FILE_ATTRIBUTE_NORMAL | (link == FinalLink::kRefuse ? FILE_FLAG_OPEN_REPARSE_POINT : 0);
    CHandle file(CreateFileA(path.c_str(), GENERIC_READ,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, flags, nullptr));
    if (!file) return Fail(FileReadResult::kOpenFailed, bytes, GetLastError());
    if (GetFileType(file.Get()) != FILE_TYPE_DISK) return Fail(FileReadResult::kNotRegular, bytes);
    BY_HANDLE_FILE_INFORMATION opened{};
    if (!GetFileInformationByHandle(file.Get(), &opened)) {
        return Fail(FileReadResult::kOpenFailed, bytes, GetLastError());
    }
    if (info != nullptr) Describe(opened, info);
    if (RefusedAttributes(opened.dwFileAttributes, link)) {
        return Fail(FileReadResult::kNotRegular, bytes);
    }
    const ULONGLONG size = (ULONGLONG{opened.nFileSizeHigh} << 32) | opened.nFileSizeLow;
    if (size > limit) return Fail(FileReadResult::kTooLarge, bytes);
    // One byte more than the size, so that growth since the look is noticed.
    bytes->resize(static_cast<std::size_t>(size) + 1);
    std::size_t total = 0;
    for (;;) {
        if (total == bytes->size()) {
            if (total > limit) return Fail(FileReadResult::kTooLarge, bytes);
            bytes->resize(std::min(limit + 1, 2 * total));
        }
        const DWORD want =
            static_cast<DWORD>(std::min<std::size_t>(bytes->size() - total, 1u << 30));
        DWORD got = 0;
        if (!ReadFile(file.Get(), bytes->data() + total, want, &got, nullptr)) {
            return Fail(FileReadResult::kReadFailed, bytes, GetLastError());
        }
        if (got == 0) break;
        total += got;
    }
    bytes->resize(total);
    return FileReadResult::kRead;
}

bool AppendToRegularFile(const std::string& path, std::string_view bytes) {
    if (NamesDevice(path)) {
        errno = EINVAL;
        return false;
    }
    CPrivateAccess access(CPrivateAccess::Kind::kFile);
    if (!access.Valid()) return FailWithLastError();
    // Append-only access: every write goes to the file's end (WriteLocked).
    // A reparse point (a link) is opened as itself and refused.
    CHandle file(CreateFileA(path.c_str(), FILE_APPEND_DATA | SYNCHRONIZE,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             access.Attributes(), OPEN_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file) return FailWithLastError();
    BY_HANDLE_FILE_INFORMATION opened{};
    if (GetFileType(file.Get()) != FILE_TYPE_DISK ||
        !GetFileInformationByHandle(file.Get(), &opened) ||
        RefusedAttributes(opened.dwFileAttributes, FinalLink::kRefuse)) {
        errno = EINVAL;
        return false;
    }
    if (!WriteLocked(file.Get(), bytes)) return false;
    return CloseHandle(file.Release()) != FALSE || FailWithLastError();
}

}  // namespace detail
