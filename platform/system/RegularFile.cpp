#include "platform/system/RegularFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/system/FileDescriptor.h"

namespace detail {

namespace {

// Ends a failed read: nothing is kept, and errno is the failure's even when
// closing the descriptor sets it again.
FileReadResult Fail(FileReadResult result, CFileDescriptor* fd, FileBytes* bytes) {
    const int error = errno;
    fd->Reset();
    FileBytes().swap(*bytes);
    errno = error;
    return result;
}

}  // namespace

FileReadResult ReadRegularFile(const std::string& path, std::size_t limit, FinalLink link,
                               FileBytes* bytes, struct stat* info) {
    bytes->clear();
    struct stat scratch {};
    if (info == nullptr) info = &scratch;
    // A first look before the open keeps devices from being opened at all
    // (opening some has effects of its own); the descriptor's own status
    // below is what counts, since the name may change in between.
    const int looked =
        link == FinalLink::kRefuse ? ::lstat(path.c_str(), info) : ::stat(path.c_str(), info);
    CFileDescriptor fd;
    if (looked != 0) return Fail(FileReadResult::kOpenFailed, &fd, bytes);
    if (!S_ISREG(info->st_mode)) return Fail(FileReadResult::kNotRegular, &fd, bytes);
    const int flags =
        O_RDONLY | O_CLOEXEC | O_NONBLOCK | (link == FinalLink::kRefuse ? O_NOFOLLOW : 0);
    fd.Reset(::open(path.c_str(), flags));
    if (!fd || ::fstat(fd.Get(), info) != 0) {
        return Fail(FileReadResult::kOpenFailed, &fd, bytes);
    }
    if (!S_ISREG(info->st_mode)) return Fail(FileReadResult::kNotRegular, &fd, bytes);
    if (info->st_size < 0 || static_cast<unsigned long long>(info->st_size) > limit) {
        return Fail(FileReadResult::kTooLarge, &fd, bytes);
    }
    // Reads of a regular file never wait, but the descriptor is an ordinary
    // blocking one again before it is read.
    const int status = ::fcntl(fd.Get(), F_GETFL);
    if (status < 0 || ::fcntl(fd.Get(), F_SETFL, status & ~O_NONBLOCK) != 0) {
        return Fail(FileReadResult::kOpenFailed, &fd, bytes);
    }
    // One byte more than the size, so that growth since fstat is noticed.
    bytes->resize(static_cast<std::size_t>(info->st_size) + 1);
    std::size_t total = 0;
    for (;;) {
        if (total == bytes->size()) {
            if (total > limit) return Fail(FileReadResult::kTooLarge, &fd, bytes);
            bytes->resize(std::min(limit + 1, 2 * total));
        }
        const ssize_t got = ::read(fd.Get(), bytes->data() + total, bytes->size() - total);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return Fail(FileReadResult::kReadFailed, &fd, bytes);
        if (got == 0) break;
        total += static_cast<std::size_t>(got);
    }
    bytes->resize(total);
    return FileReadResult::kRead;
}

bool AppendToRegularFile(const std::string& path, std::string_view bytes) {
    // Without blocking, so that a FIFO without a reader fails at once.
    CFileDescriptor fd(::open(
        path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
    if (!fd) return false;
    struct stat status {};
    if (::fstat(fd.Get(), &status) != 0) return false;
    if (!S_ISREG(status.st_mode)) {
        errno = EINVAL;
        return false;
    }
    (void)::fchmod(fd.Get(), S_IRUSR | S_IWUSR);
    for (std::size_t done = 0; done < bytes.size();) {
        const ssize_t written = ::write(fd.Get(), bytes.data() + done, bytes.size() - done);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) {
            if (written == 0) errno = EIO;
            return false;
        }
        done += static_cast<std::size_t>(written);
    }
    return ::close(fd.Release()) == 0;
}

}  // namespace detail
