#include "platform/kernel/Mutex.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "platform/Synch.h"

namespace {

// A named mutex of one object folder (however the home's path was spelled).
using NameKey = std::tuple<dev_t, ino_t, std::string>;

// Named mutexes that this process has open, so that opening a name again
// shares the object (and its hold on the name) instead of mapping it twice.
// Never destroyed, like the handle table whose objects it names.
struct OpenNames {
    // Recursive: a mutex that goes while the lock is held (the last
    // reference dropped inside CreateMutexA) takes it again to leave the
    // table.
    std::recursive_mutex lock;
    std::map<NameKey, std::weak_ptr<detail::MutexObject>> mutexes;
    // Memory of unnamed mutexes that were still held when their last handle
    // was closed; see ~MutexObject. Kept reachable until the process ends.
    std::vector<detail::MutexMemory*> heldAtClose;
};

OpenNames& Names() {
    static OpenNames* const names = new OpenNames;
    return *names;
}

constexpr char kLocalPrefix[] = "Local\\";

// Why the calling thread's last CreateMutexA of a name failed.
thread_local std::string t_lastNamedObjectError;

HANDLE FailNamed(const detail::ObjectFailure& failure) {
    t_lastNamedObjectError = failure.cause;
    SetLastError(failure.error);
    return nullptr;
}

timespec DeadlineAfter(DWORD milliseconds) {
    timespec deadline{};
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += milliseconds / 1000;
    deadline.tv_nsec += static_cast<long>(milliseconds % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    return deadline;
}

}  // namespace

namespace detail {

MutexObject::MutexObject() : memory_(new MutexMemory) { InitializeMutexMemory(memory_, false); }

MutexObject::MutexObject(std::unique_ptr<NamedMutexMapping> mapping)
    : mapping_(std::move(mapping)), memory_(mapping_->Memory()) {}

MutexObject::~MutexObject() {
    // A thread of this process that still owns the mutex has it on its
    // robust list, which the system walks when the thread ends; so the
    // memory stays. Closing a handle never releases ownership.
    const bool heldHere = localLocks_.load() != 0;
    if (mapping_ != nullptr) {
        if (heldHere) {
            mapping_->KeepMapped();
        }
        std::lock_guard<std::recursive_mutex> guard(Names().lock);
        std::erase_if(Names().mutexes, [](const auto& entry) { return entry.second.expired(); });
        mapping_.reset();
    } else if (heldHere) {
        std::lock_guard<std::recursive_mutex> guard(Names().lock);
        Names().heldAtClose.push_back(memory_);
    } else {
        pthread_mutex_destroy(&memory_->mutex);
        delete memory_;
    }
}

DWORD MutexObject::Taken(int lockResult) {
    switch (lockResult) {
        case 0:
            ++localLocks_;
            return WAIT_OBJECT_0;
        case EOWNERDEAD:
            // The last owner ended holding it: this thread owns it now, once.
            pthread_mutex_consistent(&memory_->mutex);
            ++localLocks_;
            return WAIT_ABANDONED;
        case EBUSY:
        case ETIMEDOUT:
            return WAIT_TIMEOUT;
        default:
            SetLastError(ERROR_INVALID_HANDLE);
            return WAIT_FAILED;
    }
}

DWORD MutexObject::Acquire(DWORD milliseconds) {
    if (milliseconds == 0) {
        return Taken(pthread_mutex_trylock(&memory_->mutex));
    }
    if (milliseconds == INFINITE) {
        return Taken(pthread_mutex_lock(&memory_->mutex));
    }
    const timespec deadline = DeadlineAfter(milliseconds);
    return Taken(pthread_mutex_clocklock(&memory_->mutex, CLOCK_MONOTONIC, &deadline));
}

std::optional<DWORD> MutexObject::TryTake() {
    const DWORD result = Taken(pthread_mutex_trylock(&memory_->mutex));
    if (result == WAIT_OBJECT_0 || result == WAIT_ABANDONED) {
        return result;
    }
    return std::nullopt;
}

bool MutexObject::IsStillNamed() const { return mapping_ == nullptr || mapping_->IsStillNamed(); }

bool MutexObject::Release() {
    if (pthread_mutex_unlock(&memory_->mutex) != 0) {
        return false;
    }
    --localLocks_;
    return true;
}

}  // namespace detail

extern "C" HANDLE CreateMutexA(LPSECURITY_ATTRIBUTES /*attributes*/, BOOL initialOwner,
                               LPCSTR name) {
    std::shared_ptr<detail::MutexObject> mutex;
    bool created = true;
    if (name == nullptr) {
        mutex = std::make_shared<detail::MutexObject>();
    } else {
        std::string bareName(name);
        if (bareName.size() > MAX_PATH) {
            return FailNamed(
                {ERROR_FILENAME_EXCED_RANGE,
                 "the name is longer than " + std::to_string(MAX_PATH) + " characters"});
        }
        if (bareName.starts_with(kLocalPrefix)) {
            bareName.erase(0, std::strlen(kLocalPrefix));
        }
        detail::ObjectFailure failure;
        auto folder = detail::ObjectFolder::Open(&failure);
        if (folder == nullptr) return FailNamed(failure);
        const NameKey key(folder->Device(), folder->Inode(), bareName);
        OpenNames& names = Names();
        std::lock_guard<std::recursive_mutex> guard(names.lock);
        mutex = names.mutexes[key].lock();
        if (mutex != nullptr && mutex->IsStillNamed()) {
            created = false;
        } else {
            // Dropped before the opening takes the folder lock: the last
            // reference may be this one, and giving up the name takes it too.
            mutex.reset();
            auto mapping =
                detail::NamedMutexMapping::Open(std::move(folder), bareName, &created, &failure);
            if (mapping == nullptr) {
                names.mutexes.erase(key);
                return FailNamed(failure);
            }
            mutex = std::make_shared<detail::MutexObject>(std::move(mapping));
            names.mutexes[key] = mutex;
        }
    }
    if (created && initialOwner != FALSE) {
        // Not atomic with the creation: another process that opens the name
        // at once may take it first, and the caller then does not own it.
        (void)mutex->Acquire(0);
    }
    HANDLE handle = detail::InsertHandle(mutex);
    t_lastNamedObjectError.clear();
    SetLastError(created ? ERROR_SUCCESS : ERROR_ALREADY_EXISTS);
    return handle;
}

extern "C" BOOL ReleaseMutex(HANDLE handle) {
    auto mutex = detail::FindHandleAs<detail::MutexObject>(handle);
    if (mutex == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (!mutex->Release()) {
        SetLastError(ERROR_NOT_OWNER);
        return FALSE;
    }
    return TRUE;
}

namespace detail {

std::string LastNamedObjectError() { return t_lastNamedObjectError; }

}  // namespace detail
