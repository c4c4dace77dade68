#include "platform/registry/RegistryHive.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/Home.h"
#include "platform/registry/RegistryFile.h"
#include "platform/system/RegularFile.h"

namespace detail {

namespace {

// Far above any hive this system writes or an editor exports; a larger file
// is taken for a damaged one and never read.
constexpr std::size_t kLargestHive = std::size_t{64} << 20;

// Closes a descriptor when it goes out of scope (which also drops a flock).
class FileDescriptor {
  public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }
    // Closes now; false when close reports an error.
    bool Close() {
        const int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0;
    }

  private:
    int fd_;
};

long long Nanoseconds(const timespec& time) {
    return static_cast<long long>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

DWORD ReadError(int error) {
    return error == EACCES || error == EPERM ? ERROR_ACCESS_DENIED : ERROR_CANTREAD;
}

DWORD WriteError(int error) {
    return error == EACCES || error == EPERM || error == EROFS ? ERROR_ACCESS_DENIED
                                                               : ERROR_CANTWRITE;
}

bool WriteAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t written = ::write(fd, text.data() + done, text.size() - done);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        done += static_cast<size_t>(written);
    }
    return true;
}

}  // namespace

RegistryHive::Identity RegistryHive::IdentityOf(const struct stat& info) {
    return Identity{true,
                    info.st_dev,
                    info.st_ino,
                    info.st_size,
                    Nanoseconds(info.st_mtim),
                    Nanoseconds(info.st_ctim)};
}

RegistryHive::RegistryHive(std::string rootName, std::string fileName)
    : rootName_(std::move(rootName)), fileName_(std::move(fileName)) {}

void RegistryHive::Forget() {
    path_.clear();
    identity_ = Identity{};
    status_ = ERROR_SUCCESS;
    error_.clear();
    root_ = RegistryKey{};
}

DWORD RegistryHive::Refresh() {
    const std::string path = HomePath(fileName_);
    struct stat info {};
    Identity now;
    if (::stat(path.c_str(), &info) == 0) {
        now = IdentityOf(info);
    } else if (errno != ENOENT && errno != ENOTDIR) {
        error_ = path + ": " + std::strerror(errno);
        return ReadError(errno);
    }
    if (path == path_ && now == identity_) return status_;
    if (!now.exists) {
        Forget();
        path_ = path;
        return status_;
    }
    return Read(path);
}

DWORD RegistryHive::Read(const std::string& path) {
    FileBytes bytes;
    struct stat info {};
    bool tooLarge = false;
    switch (ReadRegularFile(path, kLargestHive, FinalLink::kFollow, &bytes, &info)) {
        case FileReadResult::kRead:
            break;
        case FileReadResult::kOpenFailed:
            // Gone between stat and open: the next call looks again.
            if (errno == ENOENT) {
                Forget();
                return status_;
            }
            [[fallthrough]];
        case FileReadResult::kReadFailed:
            error_ = path + ": " + std::strerror(errno);
            return ReadError(errno);
        case FileReadResult::kNotRegular:
            error_ = path + ": not a regular file";
            return ERROR_CANTREAD;
        case FileReadResult::kTooLarge:
            tooLarge = true;
            break;
    }
    path_ = path;
    identity_ = IdentityOf(info);
    RegistryKey parsed;
    std::string reason;
    if (tooLarge) {
        reason =
            " larger than the " + std::to_string(kLargestHive >> 20) + " MiB a hive file may hold";
    }
    if (tooLarge || !ParseRegistryFile(AsText(bytes), rootName_, &parsed, &reason)) {
        error_ = path + ":" + reason;
        status_ = ERROR_BADDB;
        root_ = RegistryKey{};
        return status_;
    }
    error_.clear();
    status_ = ERROR_SUCCESS;
    root_ = std::move(parsed);
    return status_;
}

DWORD RegistryHive::Modify(const Change& change) {
    const std::string home = HomeDirectory();
    if (!EnsurePrivateDirectory(home)) return WriteError(errno);
    const std::string path = HomePath(fileName_);
    // The lock file is shared by every writer and so never replaced; a link at
    // its name would make the open create or open whatever it leads to.
    FileDescriptor lock(
        ::open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (lock.get() < 0) return WriteError(errno);
    while (::flock(lock.get(), LOCK_EX) != 0) {
        if (errno != EINTR) return WriteError(errno);
    }
    if (const DWORD status = Refresh(); status != ERROR_SUCCESS) return status;
    RegistryKey copy = root_;
    bool changed = false;
    if (const DWORD result = change(&copy, &changed); result != ERROR_SUCCESS || !changed) {
        return result;
    }
    if (const DWORD result = Write(path, FormatRegistryFile(copy, rootName_));
        result != ERROR_SUCCESS) {
        return result;
    }
    root_ = std::move(copy);
    // Still under the lock, so the file is the one just written.
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0) {
        identity_ = IdentityOf(info);
    }
    return ERROR_SUCCESS;
}

DWORD RegistryHive::Write(const std::string& path, const std::string& text) {
    const std::string temporary = path + ".tmp";
    // Only this writer uses the temporary name while it holds the lock: what
    // is there (left by a killed writer, or a link planted there) is removed
    // and a new file made, so that the text goes into no other file. The
    // rename then replaces the hive's own name, a link there included.
    if (::unlink(temporary.c_str()) != 0 && errno != ENOENT) return WriteError(errno);
    FileDescriptor file(
        ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (file.get() < 0) return WriteError(errno);
    const bool written = ::fchmod(file.get(), 0600) == 0 && WriteAll(file.get(), text) &&
                         ::fsync(file.get()) == 0 && file.Close() &&
                         ::rename(temporary.c_str(), path.c_str()) == 0;
    if (!written) {
        const int error = errno;
        ::unlink(temporary.c_str());
        return WriteError(error);
    }
    FileDescriptor folder(::open(HomeDirectory().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() >= 0) (void)::fsync(folder.get());  // the rename is done; this only hastens it
    return ERROR_SUCCESS;
}

}  // namespace detail
