/*
 * Sets up the pthread mutex behind named and unnamed mutexes, and opens and removes the files of
 * the named ones. Open works under the folder lock: it judges the directory entry, asks with a
 * non-blocking exclusive flock whether another process uses the file, adopts or replaces it, maps
 * it and leaves with a shared flock as the mark of use. The destructor asks the same question to
 * decide whether the file goes.
 */
#include "platform/kernel/MutexMemory.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

namespace {

// Written last by InitializeMutexMemory, and compared by Open before it uses the mutex in another
// process's file.
constexpr std::uint32_t kMutexMagic = 0x584D4457;  // "WDMX"

bool IsPlainNameByte(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '_' || c == '-';
}

// Gives two lower-case digits per byte, 64 characters for SHA-256, so a hashed file name has 72
// characters. Empty when the digest fails.
std::string Sha256Hex(const std::string& text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr) != 1) {
        return {};
    }
    std::string hex;
    for (unsigned int i = 0; i < length; ++i) {
        char pair[3];
        std::snprintf(pair, sizeof(pair), "%02x", digest[i]);
        hex += pair;
    }
    return hex;
}

// Whether the folder entry `status` (not followed) can be a mutex file that
// this platform made: a plain file of the user with one name. Anything else
// is never opened.
bool CanBeMutexFile(const struct stat& status) {
    // A second hard link would mean that writing through the mapping also changes a file known by
    // another name elsewhere.
    return S_ISREG(status.st_mode) && status.st_uid == geteuid() && status.st_nlink == 1;
}

bool IsSameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool LockShared(int fd) {
    int locked;
    while ((locked = flock(fd, LOCK_SH)) != 0 && errno == EINTR) {
    }
    return locked == 0;
}

}  // namespace

namespace detail {

void InitializeMutexMemory(MutexMemory* memory, bool shared) {
    std::memset(memory, 0, sizeof(*memory));
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST);
    pthread_mutexattr_setpshared(&attributes,
                                 shared ? PTHREAD_PROCESS_SHARED : PTHREAD_PROCESS_PRIVATE);
    pthread_mutex_init(&memory->mutex, &attributes);
    pthread_mutexattr_destroy(&attributes);
    memory->magic = kMutexMagic;
}

std::string MutexFileName(const std::string& name) {
    std::string escaped;
    for (unsigned char c : name) {
        if (IsPlainNameByte(c)) {
            escaped += static_cast<char>(c);
        } else {
            char code[4];
            // A slash becomes %2F, so a name cannot lead out of the folder. The percent sign is
            // escaped too, so that "a%2Fb" (written a%252Fb) and "a/b" (written a%2Fb) get
            // different files.
            std::snprintf(code, sizeof(code), "%%%02X", c);
            escaped += code;
        }
    }
    std::string fileName = "mutex.n." + escaped;
    // The limit applies to the escaped form: 200 percent signs grow to 600 characters and are
    // hashed, while 200 letters make a name of 208 and stay readable.
    if (fileName.size() > NAME_MAX) fileName = "mutex.h." + Sha256Hex(name);
    return fileName;
}

std::unique_ptr<NamedMutexMapping> NamedMutexMapping::Open(std::unique_ptr<ObjectFolder> folder,
                                                           const std::string& name, bool* created,
                                                           ObjectFailure* failure) {
    const std::string fileName = MutexFileName(name);
    const std::string path = folder->Path() + "/" + fileName;
    const int dir = folder->Descriptor();
    const ObjectFolderLock lock(*folder);
    if (!lock.IsHeld()) {
        *failure =
            FailureFromErrno(lock.Error(), "cannot lock the object folder " + folder->Path());
        return nullptr;
    }

    // The mutex of another process, or whatever else is in its place.
    CFileDescriptor fd;
    *created = true;
    struct stat entry {};
    if (fstatat(dir, fileName.c_str(), &entry, AT_SYMLINK_NOFOLLOW) == 0) {
        if (CanBeMutexFile(entry)) {
            // The flags cover an entry swapped since the look above: a link fails to open instead
            // of being followed, and a pipe is not waited for.
            CFileDescriptor existing(
                openat(dir, fileName.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
            struct stat opened {};
            if (!existing || fstat(existing.Get(), &opened) != 0) {
                *failure = FailureFromErrno(errno, "cannot open the mutex " + path);
                return nullptr;
            }
            // The entry may have been exchanged between fstatat and openat; only the file that was
            // judged may be used.
            if (!IsSameFile(entry, opened)) {
                *failure = {ERROR_ACCESS_DENIED, "the mutex " + path + " changed while opened"};
                return nullptr;
            }
            // Only this function and the destructor, under the folder lock,
            // ever hold a mutex file's lock exclusively; so the exclusive
            // lock fails exactly when another process has the mutex open.
            if (flock(existing.Get(), LOCK_EX | LOCK_NB) != 0) {
                if (errno != EWOULDBLOCK) {
                    *failure = FailureFromErrno(errno, "cannot lock the mutex " + path);
                    return nullptr;
                }
                fd = std::move(existing);
                *created = false;
            }
        }
        if (*created) {
            // A directory needs AT_REMOVEDIR, which works only when it is empty. ENOENT below
            // means the place is already free.
            const int flags = S_ISDIR(entry.st_mode) ? AT_REMOVEDIR : 0;
            if (unlinkat(dir, fileName.c_str(), flags) != 0 && errno != ENOENT) {
                *failure =
                    FailureFromErrno(errno, "cannot remove " + path + ", which is no live mutex");
                return nullptr;
            }
        }
    } else if (errno != ENOENT) {
        *failure = FailureFromErrno(errno, "cannot examine the mutex " + path);
        return nullptr;
    }

    if (*created) {
        // O_EXCL fails if something took the name since the removal, so what gets opened is a file
        // made here.
        fd.Reset(openat(dir, fileName.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                        0600));
        if (!fd) {
            *failure = FailureFromErrno(errno, "cannot create the mutex " + path);
            return nullptr;
        }
        // A new file is empty, and touching mapped pages beyond a file's end raises SIGBUS, so the
        // size is set before the mapping. For the same reason an existing file has its size
        // checked first and its magic only once mapped.
        if (ftruncate(fd.Get(), sizeof(MutexMemory)) != 0) {
            *failure = FailureFromErrno(errno, "cannot size the mutex " + path);
            (void)unlinkat(dir, fileName.c_str(), 0);
            return nullptr;
        }
    } else {
        struct stat status {};
        if (fstat(fd.Get(), &status) != 0 ||
            status.st_size != static_cast<off_t>(sizeof(MutexMemory))) {
            *failure = {ERROR_INVALID_HANDLE,
                        path + " is held by another process but is not a mutex (wrong size)"};
            return nullptr;
        }
    }
    void* address =
        mmap(nullptr, sizeof(MutexMemory), PROT_READ | PROT_WRITE, MAP_SHARED, fd.Get(), 0);
    if (address == MAP_FAILED) {
        *failure = FailureFromErrno(errno, "cannot map the mutex " + path);
        return nullptr;
    }
    auto* memory = static_cast<MutexMemory*>(address);
    if (*created) {
        InitializeMutexMemory(memory, true);
    } else if (memory->magic != kMutexMagic) {
        munmap(address, sizeof(MutexMemory));
        *failure = {ERROR_INVALID_HANDLE,
                    path + " is held by another process but is not a mutex (wrong contents)"};
        return nullptr;
    }
    // Taken while the folder lock is still held; otherwise another process could find the file
    // unlocked and remove it as a leftover.
    if (!LockShared(fd.Get())) {
        *failure = FailureFromErrno(errno, "cannot lock the mutex " + path);
        munmap(address, sizeof(MutexMemory));
        if (*created) (void)unlinkat(dir, fileName.c_str(), 0);
        return nullptr;
    }
    return std::unique_ptr<NamedMutexMapping>(
        new NamedMutexMapping(std::move(folder), fileName, std::move(fd), memory));
}

bool NamedMutexMapping::IsStillNamed() const {
    struct stat status {};
    // The open descriptor keeps a removed file alive, with a link count of 0.
    return fstat(fd_.Get(), &status) == 0 && status.st_nlink > 0;
}

NamedMutexMapping::~NamedMutexMapping() {
    {
        const ObjectFolderLock lock(*folder_);
        const int dir = folder_->Descriptor();
        struct stat entry {};
        struct stat mine {};
        // The exclusive request converts this process's own shared lock and succeeds only when no
        // other process holds one. Comparing the files protects a newer mutex that took the name
        // after this one's file was removed.
        if (lock.IsHeld() && flock(fd_.Get(), LOCK_EX | LOCK_NB) == 0 &&
            fstatat(dir, fileName_.c_str(), &entry, AT_SYMLINK_NOFOLLOW) == 0 &&
            fstat(fd_.Get(), &mine) == 0 && IsSameFile(entry, mine)) {
            (void)unlinkat(dir, fileName_.c_str(), 0);
        }
        fd_.Reset();  // drops this process's hold, before the folder lock goes
    }
    if (!keepMapped_) munmap(memory_, sizeof(MutexMemory));
}

}  // namespace detail
