// The memory of a mutex: a robust, recursive pthread mutex, in the heap of
// the process for an unnamed mutex or in a file of the home's object folder
// (ObjectFolder.h) for a named one.
//
// Why a robust recursive pthread mutex. The system tracks its owner per
// thread and counts the owner's recursive locks, and when the owning thread
// or its whole process ends while holding it, the next lock succeeds with
// EOWNERDEAD: exactly the platform's ownership, recursion and abandonment.
//
// Sharing named mutexes. The mutex of name N lives in the file
// "mutex.n.<N escaped>" of the object folder (bytes outside [A-Za-z0-9._-]
// written as %XX; a name whose escaped form is too long for a file name is
// "mutex.h.<SHA-256 of N in hex>"), mapped with MAP_SHARED by every process
// that has it open. The "Local\" prefix is dropped first, so that it names
// the same mutex as no prefix.
//
// Lifetime across processes. Every process that has the mutex open holds a
// shared flock() on its file. Opening and giving up a name happen under the
// folder's lock (ObjectFolderLock), so they never interleave between
// processes. Opening: when the file exists and another process holds it, it
// is that process's mutex, used as it is once its size and contents show a
// mutex. Otherwise whatever is in the file's place is left over or was
// planted: a file that no process holds (left by processes that ended, also
// killed ones holding the mutex), a symbolic link (never followed), a file
// of another user, anything that is not a plain file. It is removed and a
// new file is made and set up fresh, so nothing in the folder can block the
// name for good and nothing outside it is ever written. Giving up (the last
// handle in the process closed): when no other process holds it, the file
// is removed, so that the name is free again as on the platform and the
// folder keeps only the files of live mutexes (and of the last holders that
// were killed, each removed at the next opening of its name).
//
// Internal to the kernel-object stand-in (platform/kernel/).
#pragma once

#include <pthread.h>

#include <cstdint>
#include <memory>
#include <string>

#include "platform/kernel/ObjectFolder.h"

namespace detail {

struct MutexMemory {
    std::uint32_t magic;
    pthread_mutex_t mutex;
};

// Initialises a robust recursive mutex in `memory`, shared between
// processes when `shared`.
void InitializeMutexMemory(MutexMemory* memory, bool shared);

// The file of a named mutex, mapped into this process.
class NamedMutexMapping {
  public:
    // Opens the mutex `name` (without the "Local\" prefix) in `folder`,
    // creating it when no other process has it open; `*created` tells which.
    // Null on failure with *failure filled in.
    static std::unique_ptr<NamedMutexMapping> Open(std::unique_ptr<ObjectFolder> folder,
                                                   const std::string& name, bool* created,
                                                   ObjectFailure* failure);

    // Gives up this process's hold on the name (see the header comment) and
    // unmaps the memory, unless KeepMapped() was called.
    ~NamedMutexMapping();
    NamedMutexMapping(const NamedMutexMapping&) = delete;
    NamedMutexMapping& operator=(const NamedMutexMapping&) = delete;

    MutexMemory* Memory() const { return memory_; }

    // False once the file was removed from the folder behind the platform's
    // back (the whole home deleted, say): opening the name again then makes
    // a new mutex instead of sharing this one.
    bool IsStillNamed() const;

    // Leaves the memory mapped until the process ends. A thread of this
    // process that owns the mutex has it on its robust list, which the
    // system walks when the thread ends; that memory must still be there.
    void KeepMapped() { keepMapped_ = true; }

  private:
    NamedMutexMapping(std::unique_ptr<ObjectFolder> folder, std::string fileName,
                      CFileDescriptor fd, MutexMemory* memory)
        : folder_(std::move(folder)),
          fileName_(std::move(fileName)),
          fd_(std::move(fd)),
          memory_(memory) {}

    const std::unique_ptr<ObjectFolder> folder_;
    const std::string fileName_;
    CFileDescriptor fd_;
    MutexMemory* const memory_;
    bool keepMapped_ = false;
};

// The file name, in the object folder, of the mutex `name` (exposed for
// tests).
std::string MutexFileName(const std::string& name);

}  // namespace detail
