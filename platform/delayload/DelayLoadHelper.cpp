/*
 * Binds delay-loaded imports at their first call and unbinds them again on request.
 * __delayLoadHelper2 lists the library, loads its module if there is none yet, looks the entry up,
 * stores the address in the entry's slot and returns it; hooks may answer for a step or for a
 * failure. __FUnloadDelayLoadedDLL2 walks the same lists to empty the slots, then frees the
 * module. One lock guards lists and handles, and no hook, load or free runs under it.
 */
#include <cstring>
#include <mutex>

#include "platform/Loader.h"
#include "platform/delayload/DelayLoad.h"

// Declared extern "C" (and hidden) in the header.
constinit PfnDliHook __pfnDliNotifyHook2 = nullptr;
constinit PfnDliHook __pfnDliFailureHook2 = nullptr;

namespace {

// Guards the descriptors' module handles and lists. Made at its first use
// (the Windows threads library gives std::mutex no constant initialiser);
// std::mutex needs no destruction, so it stays usable while the module's
// statics are destroyed.
std::mutex& Lock() {
    static std::mutex lock;
    return lock;
}
// Libraries never leave this list, so a descriptor must stay valid as long as the helper or an
// unload can run.
constinit ImgDelayDescr* g_libraries = nullptr;

FARPROC Notify(unsigned code, DelayLoadInfo* info) {
    const PfnDliHook hook = __pfnDliNotifyHook2;
    return hook != nullptr ? hook(code, info) : nullptr;
}

FARPROC ReportFailure(unsigned code, DelayLoadInfo* info) {
    const PfnDliHook hook = __pfnDliFailureHook2;
    return hook != nullptr ? hook(code, info) : nullptr;
}

HMODULE AsModule(FARPROC answer) { return reinterpret_cast<HMODULE>(answer); }

// Lists the library for unloading and returns its module handle, if loaded.
HMODULE ListAndGetModule(ImgDelayDescr* library) {
    std::lock_guard<std::mutex> guard(Lock());
    if (!library->fListed) {
        library->fListed = true;
        library->pNext = g_libraries;
        g_libraries = library;
    }
    return library->hmod;
}

// Keeps `module` as the library's handle unless another thread stored one
// first, in which case this load is given back. Returns the handle to use.
HMODULE KeepModule(ImgDelayDescr* library, HMODULE module) {
    HMODULE kept = nullptr;
    {
        std::lock_guard<std::mutex> guard(Lock());
        if (library->hmod == nullptr) library->hmod = module;
        kept = library->hmod;
    }
    if (kept != module) FreeLibrary(module);
    return kept;
}

void FillSlot(ImgDelayEntry* entry, FARPROC address) {
    std::lock_guard<std::mutex> guard(Lock());
    std::atomic_ref<FARPROC>(entry->pfn).store(address, std::memory_order_release);
    // Two threads may resolve the same entry at once; linking it a second time would form a cycle
    // and drop the entries behind it from the list.
    if (!entry->fBound) {
        entry->fBound = true;
        entry->pNextBound = entry->pidd->pBound;
        entry->pidd->pBound = entry;
    }
}

// The code is fixed by the step that failed; the system's own error is in info.dwLastError.
[[noreturn]] void Raise(DWORD error, const DelayLoadInfo& info) {
    throw detail::DelayLoadFailure(VcppException(ERROR_SEVERITY_ERROR, error), info);
}

}  // namespace

extern "C" FARPROC __delayLoadHelper2(ImgDelayDescr* pidd, ImgDelayEntry* entry) {
    DelayLoadInfo info{};
    info.cb = sizeof(DelayLoadInfo);
    info.pidd = pidd;
    info.ppfn = &entry->pfn;
    info.szDll = pidd->szName;
    info.dlp.fImportByName = TRUE;
    info.dlp.szProcName = entry->szName;
    info.hmodCur = ListAndGetModule(pidd);

    FARPROC address = Notify(dliStartProcessing, &info);
    if (address == nullptr) {
        if (info.hmodCur == nullptr) {
            HMODULE module = AsModule(Notify(dliNotePreLoadLibrary, &info));
            if (module == nullptr) module = LoadLibraryA(info.szDll);
            if (module == nullptr) {
                // Read before the failure hook runs, since that may change the thread's last
                // error.
                info.dwLastError = GetLastError();
                module = AsModule(ReportFailure(dliFailLoadLib, &info));
                if (module == nullptr) Raise(ERROR_MOD_NOT_FOUND, info);
            }
            info.hmodCur = KeepModule(pidd, module);
        }
        address = Notify(dliNotePreGetProcAddress, &info);
        if (address == nullptr) address = GetProcAddress(info.hmodCur, info.dlp.szProcName);
        if (address == nullptr) {
            info.dwLastError = GetLastError();
            address = ReportFailure(dliFailGetProc, &info);
            if (address == nullptr) Raise(ERROR_PROC_NOT_FOUND, info);
        }
        // Skipped when the start hook gave the address, so that hook is asked again at the next
        // call.
        FillSlot(entry, address);
    }
    // A failure that a hook made good has left its error here.
    info.dwLastError = 0;
    info.pfnCur = address;
    Notify(dliNoteEndProcessing, &info);
    return address;
}

// Returns FALSE for a null name or one not listed, matched with case; a listed library gives TRUE
// even if its module was never loaded.
extern "C" BOOL __FUnloadDelayLoadedDLL2(LPCSTR szDll) {
    if (szDll == nullptr) return FALSE;
    HMODULE module = nullptr;
    {
        std::lock_guard<std::mutex> guard(Lock());
        ImgDelayDescr* library = g_libraries;
        while (library != nullptr && std::strcmp(library->szName, szDll) != 0) {
            library = library->pNext;
        }
        if (library == nullptr) return FALSE;
        // The slots are emptied before the module is freed, so that a new call goes back to the
        // helper instead of into unmapped code.
        for (ImgDelayEntry* entry = library->pBound; entry != nullptr;) {
            std::atomic_ref<FARPROC>(entry->pfn).store(nullptr, std::memory_order_release);
            entry->fBound = false;
            entry = std::exchange(entry->pNextBound, nullptr);
        }
        library->pBound = nullptr;
        module = std::exchange(library->hmod, nullptr);
    }
    // Outside the lock, since the module's unload code may call a delay-loaded function, and the
    // mutex is not recursive.
    if (module != nullptr) FreeLibrary(module);
    return TRUE;
}
