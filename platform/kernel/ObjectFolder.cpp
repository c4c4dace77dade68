/*
 * Opens the folder that holds a home's named objects and guards it with a lock between processes.
 * Opening works from the outside in: the home is made, opened and checked first, then the object
 * folder is made, opened and checked relative to the home's descriptor. Both checks examine the
 * open descriptor instead of the path, so a rename in between cannot swap the folder that was
 * checked. Open reports failure as an error code with a text, while the lock keeps a flag and an
 * errno.
 */
#include "platform/kernel/ObjectFolder.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/Home.h"

namespace {

std::string ModeText(mode_t mode) {
    // The mask leaves at most four octal digits, so the text and its terminator take five bytes:
    // 0100755 gives "0755".
    char text[8];
    std::snprintf(text, sizeof(text), "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

// Whether the folder opened as `fd` is the user's own and writable by no one
// in `others` (S_IWGRP, S_IWOTH): *failure says why not. `what` names it in
// the message.
bool IsPrivateFolder(int fd, const std::string& path, const char* what, mode_t others,
                     detail::ObjectFailure* failure, struct stat* status) {
    if (fstat(fd, status) != 0) {
        *failure = detail::FailureFromErrno(errno, "cannot examine " + path);
        return false;
    }
    std::string problem;
    // The owner is tested first, so a folder that fails both tests is reported for its owner only.
    // Mode 0775 passes when `others` is S_IWOTH, but fails when S_IWGRP is added, since 0775 &
    // 0022 is 0020.
    if (status->st_uid != geteuid()) {
        problem = "belongs to user " + std::to_string(status->st_uid) + ", not to user " +
                  std::to_string(geteuid());
    } else if ((status->st_mode & others) != 0) {
        problem = "is writable by other users (mode " + ModeText(status->st_mode) + ")";
    }
    if (problem.empty()) return true;
    *failure = {ERROR_ACCESS_DENIED, std::string(what) + " " + path + " " + problem +
                                         ": named objects need a folder private to its user"};
    return false;
}

}  // namespace

namespace detail {

ObjectFailure FailureFromErrno(int error, const std::string& what) {
    // Stays the answer for every errno not listed below, such as EMFILE or ENOSPC; the text still
    // carries the real reason.
    DWORD code = ERROR_NOT_ENOUGH_MEMORY;
    switch (error) {
        case EACCES:
        case EPERM:
        case EROFS:
        case EBUSY:
        case EISDIR:
        case ENOTEMPTY:
            code = ERROR_ACCESS_DENIED;
            break;
        case ENOENT:
        case ENOTDIR:
            code = ERROR_PATH_NOT_FOUND;
            break;
        case ENAMETOOLONG:
            code = ERROR_FILENAME_EXCED_RANGE;
            break;
        default:
            break;
    }
    return {code, what + ": " + std::strerror(error)};
}

std::unique_ptr<ObjectFolder> ObjectFolder::Open(ObjectFailure* failure) {
    const std::string home = HomeDirectory();
    if (home.empty()) {
        *failure = {ERROR_PATH_NOT_FOUND, kNoHomeMessage};
        return nullptr;
    }
    if (!EnsurePrivateDirectory(home)) {
        *failure = FailureFromErrno(errno, "cannot make the home folder " + home);
        return nullptr;
    }
    // The home may be reached through symbolic links (the user's choice of
    // path); the object folder inside it never is.
    const CFileDescriptor homeFd(::open(home.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!homeFd) {
        *failure = FailureFromErrno(errno, "cannot open the home folder " + home);
        return nullptr;
    }
    struct stat status {};
    // A home that its group may write is the user's choice (a group of the
    // user alone, often); one that everyone may write is no private place.
    if (!IsPrivateFolder(homeFd.Get(), home, "the home folder", S_IWOTH, failure, &status)) {
        return nullptr;
    }
    const std::string path = home + "/" + kObjectFolderName;
    // EEXIST is no failure: an earlier run or another process may have made the entry. Whatever
    // stands there must still pass the open and the check below.
    if (::mkdirat(homeFd.Get(), kObjectFolderName, 0700) != 0 && errno != EEXIST) {
        *failure = FailureFromErrno(errno, "cannot make the object folder " + path);
        return nullptr;
    }
    CFileDescriptor fd(
        ::openat(homeFd.Get(), kObjectFolderName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) {
        if (errno == ELOOP || errno == ENOTDIR) {
            *failure = {ERROR_ACCESS_DENIED,
                        "the object folder " + path +
                            " is not a folder (a symbolic link or a file is in its place)"};
        } else {
            *failure = FailureFromErrno(errno, "cannot open the object folder " + path);
        }
        return nullptr;
    }
    if (!IsPrivateFolder(fd.Get(), path, "the object folder", S_IWGRP | S_IWOTH, failure,
                         &status)) {
        return nullptr;
    }
    // The second check has overwritten `status`, so these are the object folder's device and
    // inode, not the home's.
    return std::unique_ptr<ObjectFolder>(
        new ObjectFolder(std::move(fd), path, status.st_dev, status.st_ino));
}

// The descriptor is borrowed, so `folder` must outlive the guard. flock() belongs to the open file
// description: two guards on one ObjectFolder do not exclude each other.
ObjectFolderLock::ObjectFolderLock(const ObjectFolder& folder) : fd_(folder.Descriptor()) {
    int locked;
    // Waits without a time limit, and starts again when a signal interrupts the wait.
    while ((locked = flock(fd_, LOCK_EX)) != 0 && errno == EINTR) {
    }
    held_ = locked == 0;
    if (!held_) error_ = errno;
}

ObjectFolderLock::~ObjectFolderLock() {
    if (held_) (void)flock(fd_, LOCK_UN);
}

}  // namespace detail
