// Delay loading: a library whose functions a module calls is loaded only when
// the first of them is called, and each function is bound at its own first
// call.
//
// This is a static library that every module links for itself. Its symbols
// are hidden, so each module has its own copy: its own two hooks, its own
// descriptors and its own bound entries, as with the original platform's
// per-module helper.
//
// Declaring imports. A module declares each library once and each function it
// calls from it, at namespace scope (a header is fine):
//
//     WENDARO_DELAY_LOAD_LIBRARY(kTandil6, "tandil6.dll");
//     WENDARO_DELAY_IMPORT(kTandil6, SupportFree, void(void*));
//
// and then calls SupportFree(block) as a function. The first call binds the
// entry through __delayLoadHelper2 and stores the address in the entry's
// slot; later calls jump through the slot without calling any hook. The name
// given to WENDARO_DELAY_IMPORT is the exported name looked up in the library,
// so declare imports inside a namespace when the name would clash with a
// declaration of the same function.
//
// Binding one entry, with the codes each hook sees (the hooks may answer in
// place of a step):
//
//   dliStartProcessing      notify; an address answers the whole call, and
//                           the slot stays unbound
//   dliNotePreLoadLibrary   notify, only while the library is not loaded; a
//                           module handle replaces LoadLibraryA(szDll)
//   dliFailLoadLib          failure hook, when no module was had, with
//                           dwLastError; a module handle goes on with it,
//                           none throws DelayLoadFailure 0xC06D007E
//   dliNotePreGetProcAddress notify; an address replaces GetProcAddress
//   dliFailGetProc          failure hook, when no address was had, with
//                           dwLastError; none throws DelayLoadFailure
//                           0xC06D007F
//   dliNoteEndProcessing    notify, with pfnCur; the answer is ignored
//
// Slots. An entry's unbound state is an empty slot (NULL), which is also its
// unload copy: __FUnloadDelayLoadedDLL2 empties every slot that the helper
// filled, so the next call binds afresh.
//
// Threads. Any thread may call an import. Two threads binding the same
// library at once both load it; the first handle stored is kept and the
// other load is given back. Hooks are called without any lock held. The two
// hook pointers are plain module-wide variables, meant to be set during the
// module's static initialisation and teardown.
#pragma once

#include <atomic>
#include <exception>
#include <utility>

#include "platform/Types.h"

// Each module's own copy (see above); a Windows DLL exports nothing that its
// .def file does not list.
#ifdef _WIN32
#define WENDARO_DELAYLOAD_LOCAL
#else
#define WENDARO_DELAYLOAD_LOCAL __attribute__((visibility("hidden")))
#endif

struct ImgDelayDescr;

// One delay-imported function: its slot and its name.
struct ImgDelayEntry {
    constexpr ImgDelayEntry(ImgDelayDescr* library, LPCSTR name) : pidd(library), szName(name) {}

    // The slot: NULL while unbound, then the function's address. Read and
    // written atomically.
    FARPROC pfn = nullptr;
    ImgDelayDescr* pidd;
    LPCSTR szName;
    // The helper's list of this library's bound entries (guarded by the
    // helper's lock).
    ImgDelayEntry* pNextBound = nullptr;
    bool fBound = false;
};

// One delay-imported library.
struct ImgDelayDescr {
    constexpr explicit ImgDelayDescr(LPCSTR name) : szName(name) {}

    // The file name as declared; unloading matches it exactly, case included.
    LPCSTR szName;
    // The module handle once loaded (guarded by the helper's lock).
    HMODULE hmod = nullptr;
    // The entries whose slots the helper filled (guarded by the helper's lock).
    ImgDelayEntry* pBound = nullptr;
    // The helper's list of libraries it has been asked about.
    ImgDelayDescr* pNext = nullptr;
    bool fListed = false;
};

struct DelayLoadProc {
    BOOL fImportByName;  // always TRUE: this platform imports by name only
    union {
        LPCSTR szProcName;
        DWORD dwOrdinal;
    };
};

// What the hooks are told. Field order as on the original platform.
struct DelayLoadInfo {
    DWORD cb;                   // sizeof(DelayLoadInfo)
    const ImgDelayDescr* pidd;  // the library's descriptor
    FARPROC* ppfn;              // the slot being bound
    LPCSTR szDll;               // the library's name as declared
    DelayLoadProc dlp;          // the entry's name
    HMODULE hmodCur;            // the module, once known
    FARPROC pfnCur;             // the address, once known (dliNoteEndProcessing)
    DWORD dwLastError;          // GetLastError of the failed step (codes 3, 4)
};

enum {
    dliStartProcessing = 0,
    dliNotePreLoadLibrary = 1,
    dliNotePreGetProcAddress = 2,
    dliFailLoadLib = 3,
    dliFailGetProc = 4,
    dliNoteEndProcessing = 5,
};

// Both hooks are called as hook(code, info) and answer with an address (a
// module handle for codes 1 and 3) or NULL.
using PfnDliHook = FARPROC (*)(unsigned dliNotify, DelayLoadInfo* pdli);

// The module's notification and failure hooks; NULL means none.
extern "C" WENDARO_DELAYLOAD_LOCAL PfnDliHook __pfnDliNotifyHook2;
extern "C" WENDARO_DELAYLOAD_LOCAL PfnDliHook __pfnDliFailureHook2;

#ifndef _WIN32  // Windows: a macro of the real headers.
inline constexpr DWORD ERROR_SEVERITY_ERROR = 0xC0000000;
#endif
inline constexpr DWORD FACILITY_VISUALCPP = 0x6D;
inline constexpr DWORD VcppException(DWORD severity, DWORD error) {
    return severity | (FACILITY_VISUALCPP << 16) | error;
}

// Binds `entry` of `pidd` as the header comment describes and returns the
// address to call. Throws detail::DelayLoadFailure when the library or the
// entry cannot be had.
extern "C" WENDARO_DELAYLOAD_LOCAL FARPROC __delayLoadHelper2(ImgDelayDescr* pidd,
                                                              ImgDelayEntry* entry);

// For the library declared with exactly this name (case included) that this
// module has bound or tried to bind: empties every slot the helper filled,
// frees the module if it was loaded, and returns TRUE. Otherwise FALSE.
extern "C" WENDARO_DELAYLOAD_LOCAL BOOL __FUnloadDelayLoadedDLL2(LPCSTR szDll);

namespace detail {

// What the helper throws when a library or an entry cannot be bound. Code()
// is VcppException(ERROR_SEVERITY_ERROR, ERROR_MOD_NOT_FOUND) (0xC06D007E) or
// VcppException(ERROR_SEVERITY_ERROR, ERROR_PROC_NOT_FOUND) (0xC06D007F);
// Info() is the helper's record at that point.
class DelayLoadFailure : public std::exception {
  public:
    DelayLoadFailure(DWORD code, const DelayLoadInfo& info) : code_(code), info_(info) {}

    DWORD Code() const { return code_; }
    const DelayLoadInfo& Info() const { return info_; }
    const char* what() const noexcept override {
        return code_ == VcppException(ERROR_SEVERITY_ERROR, ERROR_MOD_NOT_FOUND)
                   ? "delay-loaded library not found"
                   : "delay-loaded function not found";
    }

  private:
    DWORD code_;
    DelayLoadInfo info_;
};

// A delay-imported function with the C signature R(A...), called like one.
// Declare it with WENDARO_DELAY_IMPORT.
template <typename Signature>
class DelayImport;

template <typename R, typename... A>
class WENDARO_DELAYLOAD_LOCAL DelayImport<R(A...)> {
  public:
    constexpr DelayImport(ImgDelayDescr& library, LPCSTR name) : entry_(&library, name) {}
    DelayImport(const DelayImport&) = delete;
    DelayImport& operator=(const DelayImport&) = delete;

    // Binds on the first call (may throw DelayLoadFailure), then calls.
    R operator()(A... args) {
        FARPROC target = std::atomic_ref<FARPROC>(entry_.pfn).load(std::memory_order_acquire);
        if (target == nullptr) target = __delayLoadHelper2(entry_.pidd, &entry_);
        // Through void(*)(), the generic function pointer type, back to the
        // entry's own type.
        return reinterpret_cast<R (*)(A...)>(reinterpret_cast<void (*)()>(target))(
            std::forward<A>(args)...);
    }

    // Binds now without calling (may throw DelayLoadFailure), so that a later
    // call, one in a destructor say, cannot fail to bind.
    void Bind() {
        if (!IsBound()) (void)__delayLoadHelper2(entry_.pidd, &entry_);
    }

    bool IsBound() {
        return std::atomic_ref<FARPROC>(entry_.pfn).load(std::memory_order_acquire) != nullptr;
    }

  private:
    ImgDelayEntry entry_;
};

}  // namespace detail

// Declares the delay-imported library `variable`, file name `fileName`.
#define WENDARO_DELAY_LOAD_LIBRARY(variable, fileName) \
    inline constinit WENDARO_DELAYLOAD_LOCAL ImgDelayDescr variable { fileName }

// Declares `function`, the export of that name of `library`, with the C
// signature `signature` (for instance `int(const char*)`).
#define WENDARO_DELAY_IMPORT(library, function, signature)                               \
    inline constinit WENDARO_DELAYLOAD_LOCAL ::detail::DelayImport<signature> function { \
        library, #function                                                               \
    }
