// Kernel objects: mutexes, events and their waits, handles, critical
// sections, interlocked counters and thread and process ids.
//
// Handles. CreateMutexA and CreateEventA return handles that are values of
// the process: any thread may use and close them. A handle value is never
// handed out twice in a process, so a closed handle fails with
// ERROR_INVALID_HANDLE instead of naming some later object. NULL,
// INVALID_HANDLE_VALUE and values this platform never gave out fail the
// same way.
//
// Mutexes. A mutex is owned by a thread, not by a handle. Each successful
// wait by its owner adds one to a recursion count, and the owner releases it
// as many times. When the owning thread or its process ends while holding
// it, the mutex is abandoned: the next wait that takes it returns
// WAIT_ABANDONED and makes that waiter the owner (count 1). Closing a handle
// never releases ownership.
//
// Named mutexes are shared by the processes that use the same home folder
// (platform/Home.h), as the processes of one session are on the platform:
// creating the name in two processes of one home gives the same object;
// processes on other homes, and other users, never see it. The object lives
// while any process holds a handle to it; after the last handle in the last
// process is closed (or its process ends), creating the name makes a fresh
// mutex. Names are case-sensitive; "Local\" names the same object as no
// prefix. The objects live in the home's private folder "run"
// (platform/kernel/ObjectFolder.h).
//
// Events are objects of the process (unnamed). An auto-reset event stays
// signalled until one wait is satisfied by it, which resets it; a
// manual-reset event stays signalled until ResetEvent.
//
// Threads. Every call may come from any thread.
#pragma once

#include <string>

#include "platform/Types.h"

#ifndef _WIN32  // Windows: the real headers' declarations (Types.h).
struct SECURITY_ATTRIBUTES {
    DWORD nLength;
    LPVOID lpSecurityDescriptor;
    BOOL bInheritHandle;
};
using LPSECURITY_ATTRIBUTES = SECURITY_ATTRIBUTES*;

inline constexpr DWORD WAIT_OBJECT_0 = 0x00000000;
inline constexpr DWORD WAIT_ABANDONED = 0x00000080;
inline constexpr DWORD WAIT_ABANDONED_0 = 0x00000080;
inline constexpr DWORD WAIT_TIMEOUT = 0x00000102;
inline constexpr DWORD WAIT_FAILED = 0xFFFFFFFF;

inline constexpr DWORD ERROR_NOT_SUPPORTED = 50;
inline constexpr DWORD ERROR_FILENAME_EXCED_RANGE = 206;

// Creates the mutex `name` or opens the existing one; NULL creates an
// unnamed mutex of this process. `attributes` is accepted and not used.
// A new mutex is owned by the calling thread when `initialOwner` is TRUE.
// The name existed: a new handle to the same object, `initialOwner` ignored,
// last error ERROR_ALREADY_EXISTS; otherwise the last error is 0. Names
// longer than MAX_PATH: NULL, ERROR_FILENAME_EXCED_RANGE. A named mutex
// that cannot be opened: NULL with ERROR_PATH_NOT_FOUND (no home folder),
// ERROR_ACCESS_DENIED (the home or its object folder is not private to the
// user, or the system refused), ERROR_INVALID_HANDLE (the name's file is
// held by another process but holds no mutex) or ERROR_NOT_ENOUGH_MEMORY;
// detail::LastNamedObjectError() then says why in words.
extern "C" HANDLE CreateMutexA(LPSECURITY_ATTRIBUTES attributes, BOOL initialOwner, LPCSTR name);
#endif  // _WIN32

namespace detail {
// Why the calling thread's last CreateMutexA of a name failed, in one line
// naming the folder or file and the system's reason; "" after a success.
std::string LastNamedObjectError();
}  // namespace detail

#ifndef _WIN32  // Windows: the real headers' declarations (Types.h).
// Releases one count of the calling thread's ownership. Not a mutex: FALSE,
// ERROR_INVALID_HANDLE. Not owned by the calling thread (also one release
// more than acquired): FALSE, ERROR_NOT_OWNER.
extern "C" BOOL ReleaseMutex(HANDLE mutex);

// Creates an unnamed event, manual-reset when `manualReset` is TRUE,
// signalled when `initialState` is TRUE. `attributes` is not used. A name:
// NULL, ERROR_NOT_SUPPORTED (events are not shared between processes).
extern "C" HANDLE CreateEventA(LPSECURITY_ATTRIBUTES attributes, BOOL manualReset,
                               BOOL initialState, LPCSTR name);

// Signals the event (signalling a signalled event changes nothing) or
// clears it. Not an event: FALSE, ERROR_INVALID_HANDLE.
extern "C" BOOL SetEvent(HANDLE event);
extern "C" BOOL ResetEvent(HANDLE event);

// Waits until the object is signalled or `milliseconds` have passed
// (INFINITE: no limit; 0: tests and returns at once). A mutex is signalled
// when no other thread owns it; taking it returns WAIT_OBJECT_0, or
// WAIT_ABANDONED when its last owner ended holding it. An event is signalled
// while set; an auto-reset event is reset by the wait it satisfies. Time up:
// WAIT_TIMEOUT. A bad handle: WAIT_FAILED, ERROR_INVALID_HANDLE, at once.
extern "C" DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);

// Closes the handle; the object goes when its last handle is closed. A held
// mutex stays owned by its thread. A bad handle: FALSE, ERROR_INVALID_HANDLE.
extern "C" BOOL CloseHandle(HANDLE handle);

// A lock of the process that its owning thread may take again; each
// EnterCriticalSection needs one LeaveCriticalSection. The fields are the
// platform's; only this platform's calls may touch them.
struct RTL_CRITICAL_SECTION {
    PVOID DebugInfo;
    LONG LockCount;
    LONG RecursionCount;
    HANDLE OwningThread;
    HANDLE LockSemaphore;
    ULONG_PTR SpinCount;
};
using CRITICAL_SECTION = RTL_CRITICAL_SECTION;
using LPCRITICAL_SECTION = CRITICAL_SECTION*;

// Initialize before any other use; Delete when no thread holds it or waits
// for it, after which the memory may be reused. LeaveCriticalSection by a
// thread that does not hold it does nothing.
extern "C" void InitializeCriticalSection(LPCRITICAL_SECTION section);
extern "C" void EnterCriticalSection(LPCRITICAL_SECTION section);
// TRUE when the section was taken (free, or held by the calling thread).
extern "C" BOOL TryEnterCriticalSection(LPCRITICAL_SECTION section);
extern "C" void LeaveCriticalSection(LPCRITICAL_SECTION section);
extern "C" void DeleteCriticalSection(LPCRITICAL_SECTION section);

// Atomic (sequentially consistent) increment and decrement; each returns the
// new value.
extern "C" LONG InterlockedIncrement(LONG volatile* addend);
extern "C" LONG InterlockedDecrement(LONG volatile* addend);

// The ids of the calling thread (unique among the live threads of the
// system) and of its process.
extern "C" DWORD GetCurrentThreadId();
extern "C" DWORD GetCurrentProcessId();
#endif  // _WIN32
