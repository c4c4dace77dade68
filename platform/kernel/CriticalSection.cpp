/*
 * Builds critical sections, interlocked counters and thread ids on std::recursive_mutex, atomic
 * builtins and Linux calls. Each initialised section owns one heap mutex until it is deleted;
 * entering locks first and then records the owner, and leaving undoes this in reverse.
 */
#include <unistd.h>

#include <atomic>
#include <mutex>

#include "platform/Synch.h"

// A critical section keeps a std::recursive_mutex in LockSemaphore, the
// owning thread's id in OwningThread and the owner's count in
// RecursionCount, which only the owner changes.

namespace {

std::recursive_mutex& LockOf(LPCRITICAL_SECTION section) {
    return *static_cast<std::recursive_mutex*>(section->LockSemaphore);
}

HANDLE ThreadMark() {
    return reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(GetCurrentThreadId()));
}

// Atomic because LeaveCriticalSection reads the owner before it knows whether the caller holds the
// lock.
std::atomic_ref<HANDLE> Owner(LPCRITICAL_SECTION section) {
    return std::atomic_ref<HANDLE>(section->OwningThread);
}

void Entered(LPCRITICAL_SECTION section) {
    Owner(section).store(ThreadMark());
    ++section->RecursionCount;
}

}  // namespace

extern "C" void InitializeCriticalSection(LPCRITICAL_SECTION section) {
    *section = RTL_CRITICAL_SECTION{nullptr, -1, 0, nullptr, new std::recursive_mutex, 0};
}

extern "C" void EnterCriticalSection(LPCRITICAL_SECTION section) {
    LockOf(section).lock();
    Entered(section);
}

extern "C" BOOL TryEnterCriticalSection(LPCRITICAL_SECTION section) {
    if (!LockOf(section).try_lock()) {
        return FALSE;
    }
    Entered(section);
    return TRUE;
}

extern "C" void LeaveCriticalSection(LPCRITICAL_SECTION section) {
    // Unlocking a std::recursive_mutex that the thread does not hold is undefined, so a stray
    // leave stops here.
    if (Owner(section).load() != ThreadMark()) {
        return;
    }
    if (--section->RecursionCount == 0) {
        // Cleared before the unlock: afterwards it could wipe the mark of the next owner.
        Owner(section).store(nullptr);
    }
    LockOf(section).unlock();
}

extern "C" void DeleteCriticalSection(LPCRITICAL_SECTION section) {
    // No thread may hold or wait for the section now.
    delete &LockOf(section);
    section->LockSemaphore = nullptr;
}

extern "C" LONG InterlockedIncrement(LONG volatile* addend) {
    // The new value is returned: 4 becomes 5 and the caller gets 5.
    return __atomic_add_fetch(addend, 1, __ATOMIC_SEQ_CST);
}

extern "C" LONG InterlockedDecrement(LONG volatile* addend) {
    return __atomic_sub_fetch(addend, 1, __ATOMIC_SEQ_CST);
}

extern "C" DWORD GetCurrentThreadId() { return static_cast<DWORD>(gettid()); }

extern "C" DWORD GetCurrentProcessId() { return static_cast<DWORD>(getpid()); }
