// The POSIX side of FileChecks.h: the file opened with open(2), examined
// with fstat(2).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "agent/FileChecks.h"

namespace agent {

namespace {

// The mask keeps the permission, setuid, setgid and sticky bits and drops the file type, so a
// regular file's 0100644 prints as 0644.
std::string ModeText(mode_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

int OpenFlags(const FileRule& rule) {
    int flags = O_CLOEXEC | (rule.followLink ? 0 : O_NOFOLLOW);
    // A folder is only looked at: O_PATH opens it without reading it, and
    // with O_NOFOLLOW opens a link itself, which fstat then shows.
    if (rule.kind == FileKind::kFolder) return flags | O_PATH;
    // O_NONBLOCK lets the open of a FIFO without a writer return, so that Breach can refuse it;
    // O_NOCTTY keeps a terminal from becoming the controlling one.
    return flags | O_RDONLY | O_NONBLOCK | O_NOCTTY;
}

constexpr char kLink[] = "a symbolic link, which is not followed";

// What is wrong with what `status` describes (kOk when nothing), and how.
FileCheck Breach(const struct stat& status, const FileRule& rule, std::string* how) {
    // Tested before the kind, since a link is neither a folder nor a regular file and would
    // otherwise be reported as the wrong kind.
    if (S_ISLNK(status.st_mode)) {
        *how = kLink;
        return FileCheck::kUnsafe;
    }
    if (rule.kind == FileKind::kFolder ? !S_ISDIR(status.st_mode) : !S_ISREG(status.st_mode)) {
        *how = rule.kind == FileKind::kFolder ? "not a folder" : "not a regular file";
        return FileCheck::kRefused;
    }
    if (rule.ownerOnly && status.st_uid != ::geteuid()) {
        *how = "belongs to user " + std::to_string(status.st_uid) + ", not to this user (" +
               std::to_string(::geteuid()) + ")";
        return FileCheck::kUnsafe;
    }
    // Comes before the general write check so that a secret file gets the stricter advice: mode
    // 0620 would fail both, and chmod go-w alone would not be enough for 0640.
    if (rule.secret && (status.st_mode & (S_IRGRP | S_IWGRP | S_IROTH | S_IWOTH)) != 0) {
        *how = "readable or writable by group or others (mode " + ModeText(status.st_mode) +
               "); make it private with chmod 600";
        return FileCheck::kUnsafe;
    }
    if (rule.ownerOnly && (status.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        *how = "writable by group or others (mode " + ModeText(status.st_mode) +
               "); take their write permission away with chmod go-w";
        return FileCheck::kUnsafe;
    }
    // A file of exactly the largest size passes.
    if (rule.kind == FileKind::kFile && rule.largest != 0 &&
        static_cast<std::uint64_t>(status.st_size) > rule.largest) {
        *how = "larger than " + FileSizeText(rule.largest);
        return FileCheck::kRefused;
    }
    return FileCheck::kOk;
}

}  // namespace

int CloseDescriptor(int fd) { return ::close(fd); }

long long ReadAt(const CDescriptor& file, std::uint64_t offset, char* buffer, std::size_t size) {
    // A read interrupted by a signal is repeated; pread takes the offset itself and leaves the
    // descriptor's position alone.
    for (;;) {
        const ssize_t got = ::pread(file.Get(), buffer, size, static_cast<off_t>(offset));
        if (got >= 0 || errno != EINTR) return got;
    }
}

FileCheck OpenChecked(const std::string& path, const FileRule& rule, CDescriptor* opened,
                      std::string* message, std::uint64_t* size) {
    // Emptied first, so that every early return below leaves the caller without a descriptor.
    if (opened != nullptr) opened->Reset();
    CDescriptor file(::open(path.c_str(), OpenFlags(rule)));
    if (!file) {
        // Saved at once, because building the message may change errno.
        const int error = errno;
        if (error == ENOENT || error == ENOTDIR) {
            *message = path + ": " + std::strerror(error);
            return FileCheck::kMissing;
        }
        // O_NOFOLLOW makes open fail with ELOOP when the path ends in a link. When links are
        // followed, ELOOP means a chain that cannot be resolved and falls through to kUnreadable.
        if (error == ELOOP && !rule.followLink) {
            *message = path + ": " + kLink;
            return FileCheck::kUnsafe;
        }
        *message = path + ": " + std::strerror(error);
        return FileCheck::kUnreadable;
    }
    struct stat status {};
    if (::fstat(file.Get(), &status) != 0) {
        *message = path + ": " + std::strerror(errno);
        return FileCheck::kUnreadable;
    }
    std::string how;
    if (const FileCheck breach = Breach(status, rule, &how); breach != FileCheck::kOk) {
        *message = path + ": " + how;
        return breach;
    }
    if (size != nullptr) *size = static_cast<std::uint64_t>(status.st_size);
    // Handed over only after every check has passed; otherwise the local owner closes the file on
    // return. A NULL opened makes the call a check alone.
    if (opened != nullptr) *opened = std::move(file);
    return FileCheck::kOk;
}

}  // namespace agent
