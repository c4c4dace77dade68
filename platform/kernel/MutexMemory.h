// The memory of a mutex: a robust, recursive pthread mutex, in the heap of
// the process for an unnamed mutex or in a shared memory object for a named
// one.
//
// Why a robust recursive pthread mutex. The system tracks its owner per
// thread and counts the owner's recursive locks, and when the owning thread
// or its whole process ends while holding it, the next lock succeeds with
// EOWNERDEAD: exactly the platform's ownership, recursion and abandonment.
//
// Sharing named mutexes. The mutex of name N lives in the POSIX shared
// memory object "/wendaro-mutex.<uid>.n.<N escaped>" (bytes outside
// [A-Za-z0-9._-] written as %XX; a name whose escaped form is too long for
// the system is "/wendaro-mutex.<uid>.h.<SHA-256 of N in hex>"). The user id
// keeps users apart; an object of the name that another user made is
// refused. The "Local\" prefix is dropped first, so that it names the same
// mutex as no prefix.
//
// Lifetime across processes. Every process that has the mutex open holds a
// shared flock() on its object. Opening and giving up a name happen under an
// exclusive flock() on "/wendaro-mutex.<uid>.lock", so they never interleave
// between processes. Opening: when no other process holds the object (an
// exclusive lock on it succeeds) the mutex is new, and its memory is
// initialised afresh even if an ended process left the object behind;
// otherwise it exists. Giving up (the last handle in the process closed):
// when no other process holds it, the object is unlinked, so that the name
// is free again as on the platform.
//
// Internal to the kernel-object stand-in (platform/kernel/).
#pragma once

#include <pthread.h>

#include <cstdint>
#include <memory>
#include <string>

#include "platform/Synch.h"

namespace detail {

struct MutexMemory {
    std::uint32_t magic;
    pthread_mutex_t mutex;
};

// Initialises a robust recursive mutex in `memory`, shared between
// processes when `shared`.
void InitializeMutexMemory(MutexMemory* memory, bool shared);

// The shared memory object of a named mutex, mapped into this process.
class NamedMutexMapping {
  public:
    // Opens the mutex `name` (without the "Local\" prefix), creating it when
    // no process has it open; `*created` tells which. Null on failure with
    // `*error` set to the platform error.
    static std::unique_ptr<NamedMutexMapping> Open(const std::string& name, bool* created,
                                                   DWORD* error);

    // Gives up this process's hold on the name (see the header comment) and
    // unmaps the memory, unless KeepMapped() was called.
    ~NamedMutexMapping();
    NamedMutexMapping(const NamedMutexMapping&) = delete;
    NamedMutexMapping& operator=(const NamedMutexMapping&) = delete;

    MutexMemory* Memory() const { return memory_; }

    // Leaves the memory mapped until the process ends. A thread of this
    // process that owns the mutex has it on its robust list, which the
    // system walks when the thread ends; that memory must still be there.
    void KeepMapped() { keepMapped_ = true; }

  private:
    NamedMutexMapping(std::string objectName, int fd, MutexMemory* memory)
        : objectName_(std::move(objectName)), fd_(fd), memory_(memory) {}

    const std::string objectName_;
    const int fd_;
    MutexMemory* const memory_;
    bool keepMapped_ = false;
};

// The shared memory object name for the mutex `name` (exposed for tests).
std::string MutexObjectName(const std::string& name);

}  // namespace detail
