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

constexpr std::uint32_t kMutexMagic = 0x584D4457;  // "WDMX"

std::string UserPrefix() { return "/wendaro-mutex." + std::to_string(geteuid()); }

bool IsPlainNameByte(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '_' || c == '-';
}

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

DWORD ErrorFromErrno(int error) {
    switch (error) {
        case EACCES:
        case EPERM:
            return ERROR_ACCESS_DENIED;
        case ENAMETOOLONG:
            return ERROR_FILENAME_EXCED_RANGE;
        default:
            return ERROR_NOT_ENOUGH_MEMORY;
    }
}

// The exclusive flock() on the user's lock object, under which names are
// opened and given up.
class NameLock {
  public:
    NameLock() {
        const int fd = shm_open((UserPrefix() + ".lock").c_str(), O_RDWR | O_CREAT, 0600);
        if (fd < 0) {
            return;
        }
        struct stat status {};
        if (fstat(fd, &status) != 0 || status.st_uid != geteuid()) {
            close(fd);
            return;
        }
        int locked;
        while ((locked = flock(fd, LOCK_EX)) != 0 && errno == EINTR) {
        }
        if (locked != 0) {
            close(fd);
            return;
        }
        fd_ = fd;
    }
    ~NameLock() {
        if (fd_ >= 0) {
            close(fd_);  // drops the lock
        }
    }
    NameLock(const NameLock&) = delete;
    NameLock& operator=(const NameLock&) = delete;

    bool IsHeld() const { return fd_ >= 0; }

  private:
    int fd_ = -1;
};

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

std::string MutexObjectName(const std::string& name) {
    std::string escaped;
    for (unsigned char c : name) {
        if (IsPlainNameByte(c)) {
            escaped += static_cast<char>(c);
        } else {
            char code[4];
            std::snprintf(code, sizeof(code), "%%%02X", c);
            escaped += code;
        }
    }
    std::string objectName = UserPrefix() + ".n." + escaped;
    // The system's limit applies to the name without its leading '/'.
    if (objectName.size() - 1 > NAME_MAX) {
        objectName = UserPrefix() + ".h." + Sha256Hex(name);
    }
    return objectName;
}

std::unique_ptr<NamedMutexMapping> NamedMutexMapping::Open(const std::string& name, bool* created,
                                                           DWORD* error) {
    const std::string objectName = MutexObjectName(name);
    NameLock nameLock;
    if (!nameLock.IsHeld()) {
        *error = ERROR_ACCESS_DENIED;
        return nullptr;
    }
    const int fd = shm_open(objectName.c_str(), O_RDWR | O_CREAT, 0600);
    if (fd < 0) {
        *error = ErrorFromErrno(errno);
        return nullptr;
    }
    auto fail = [fd, error](DWORD code) {
        close(fd);
        *error = code;
        return nullptr;
    };
    struct stat status {};
    if (fstat(fd, &status) != 0) {
        return fail(ErrorFromErrno(errno));
    }
    if (status.st_uid != geteuid()) {
        return fail(ERROR_ACCESS_DENIED);
    }
    // Only this call, under the name lock, ever holds the object's lock
    // exclusively; so the exclusive lock fails exactly when another
    // process has the mutex open.
    *created = flock(fd, LOCK_EX | LOCK_NB) == 0;
    if (*created) {
        if (ftruncate(fd, sizeof(MutexMemory)) != 0) {
            return fail(ErrorFromErrno(errno));
        }
    } else if (status.st_size != static_cast<off_t>(sizeof(MutexMemory))) {
        return fail(ERROR_INVALID_HANDLE);
    }
    void* address = mmap(nullptr, sizeof(MutexMemory), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (address == MAP_FAILED) {
        return fail(ErrorFromErrno(errno));
    }
    auto* memory = static_cast<MutexMemory*>(address);
    if (*created) {
        InitializeMutexMemory(memory, true);
    } else if (memory->magic != kMutexMagic) {
        munmap(address, sizeof(MutexMemory));
        return fail(ERROR_INVALID_HANDLE);
    }
    // Exclusive to shared: no other process can take the exclusive lock in
    // between, as that too happens only under the name lock.
    while (flock(fd, LOCK_SH) != 0) {
        if (errno != EINTR) {
            munmap(address, sizeof(MutexMemory));
            return fail(ErrorFromErrno(errno));
        }
    }
    return std::unique_ptr<NamedMutexMapping>(new NamedMutexMapping(objectName, fd, memory));
}

NamedMutexMapping::~NamedMutexMapping() {
    {
        NameLock nameLock;
        if (nameLock.IsHeld() && flock(fd_, LOCK_EX | LOCK_NB) == 0) {
            shm_unlink(objectName_.c_str());
        }
        close(fd_);
    }
    if (!keepMapped_) {
        munmap(memory_, sizeof(MutexMemory));
    }
}

}  // namespace detail
