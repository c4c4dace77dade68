/*
 * Implements the Windows module calls on top of dlopen, dlsym and dlclose. A load maps the DLL
 * name to a shared-object name, opens it and records it in a process-wide table keyed by the
 * system handle, with a load count and the library's own DllMain. Freeing counts down and, at
 * zero, sends the detach call before the system closes the library. The lookups by handle answer
 * from that table or for the executable itself. One recursive mutex guards the table, while the
 * text of the last failed dlopen is kept per thread.
 */
#include "platform/Loader.h"

#include <dlfcn.h>
#include <link.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

namespace {

struct LoadedLibrary {
    // Loads not yet matched by a FreeLibrary. It is 0 while the entry is still listed during the
    // final detach call.
    int count = 0;
    // Null when the library does not define DllMain itself; attach and detach are then skipped.
    PDLL_MAIN dllMain = nullptr;
    std::string path;
};

// Process-wide loader state. Never destroyed: libraries may still be freed
// from static destructors that run during process exit, after this file's
// own statics would have gone.
struct LoaderState {
    // Recursive because DllMain runs with the lock held and may call these functions again on the
    // same thread.
    std::recursive_mutex lock;
    // Keyed by the system's handle, which is also the HMODULE handed out.
    std::map<void*, LoadedLibrary> libraries;
    void* executable = nullptr;
};

LoaderState& State() {
    static LoaderState* const state = new LoaderState;
    return *state;
}

// Per thread, so a failure elsewhere cannot replace the text before this thread reads it.
thread_local std::string t_lastLoadError;

HMODULE ToModule(void* handle) { return static_cast<HMODULE>(handle); }
void* ToHandle(HMODULE module) { return static_cast<void*>(module); }

// "x.dll" -> "libx.so", keeping any folder part; other names unchanged.
std::string MappedFileName(const std::string& name) {
    constexpr size_t kSuffixLength = 4;
    const size_t stemStart = name.rfind('/') == std::string::npos ? 0 : name.rfind('/') + 1;
    // The stem must not be empty: ".dll" has size 4, which is not above 0 + 4, so it stays as it
    // is. For "a/x.dll" the stem starts at 2 and is 7 - 4 - 2 = 1 long, giving "a/libx.so". The
    // suffix matches in either case, but the stem keeps its case.
    if (name.size() <= stemStart + kSuffixLength ||
        strcasecmp(name.c_str() + name.size() - kSuffixLength, ".dll") != 0) {
        return name;
    }
    return name.substr(0, stemStart) + "lib" +
           name.substr(stemStart, name.size() - kSuffixLength - stemStart) + ".so";
}

// "/x" gives an empty folder, to which Candidates adds "/" again, so the root folder still works.
std::string FolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

std::string ExecutablePath() {
    char path[PATH_MAX];
    // readlink writes no terminator, so the string is built from the returned length. A failure
    // gives an empty path, which Candidates skips.
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof(path) - 1);
    return length > 0 ? std::string(path, static_cast<size_t>(length)) : std::string();
}

std::string PlatformLibraryPath() {
    Dl_info info{};
    // Asks which loaded object contains LoadLibraryA, so that the folder holding the loader is
    // searched as well as the executable's.
    if (::dladdr(reinterpret_cast<void*>(&LoadLibraryA), &info) == 0 || info.dli_fname == nullptr) {
        return std::string();
    }
    return info.dli_fname;
}

// The files a name may stand for, in search order; the last one of a bare
// name is left to the system's search.
std::vector<std::string> Candidates(const std::string& fileName) {
    if (fileName.find('/') != std::string::npos) return {fileName};
    std::vector<std::string> candidates;
    for (const std::string& owner : {ExecutablePath(), PlatformLibraryPath()}) {
        if (!owner.empty()) candidates.push_back(FolderOf(owner) + "/" + fileName);
    }
    candidates.push_back(fileName);
    return candidates;
}

std::string RealPath(const char* path) {
    char resolved[PATH_MAX];
    return ::realpath(path, resolved) != nullptr ? std::string(resolved) : std::string(path);
}

// dlopen of the first candidate that exists; the last candidate is always
// handed to the system, which searches for a bare name itself.
void* OpenLibrary(const std::string& fileName) {
    const std::vector<std::string> candidates = Candidates(fileName);
    for (size_t i = 0; i < candidates.size(); ++i) {
        const bool last = i + 1 == candidates.size();
        // Missing files are skipped without dlopen, so the first file that exists decides the
        // result. If it cannot be loaded, the search ends and its own error text is kept.
        if (!last && ::access(candidates[i].c_str(), F_OK) != 0) continue;
        // RTLD_NOW makes an unresolved function fail the load here instead of at its first call;
        // RTLD_LOCAL keeps the library's symbols out of the lookup of libraries loaded later.
        void* handle = ::dlopen(candidates[i].c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle != nullptr) {
            t_lastLoadError.clear();
            return handle;
        }
        const char* reason = ::dlerror();
        t_lastLoadError = reason != nullptr ? reason : candidates[i] + ": cannot be loaded";
        return nullptr;
    }
    return nullptr;
}

// The handle of an already loaded library that the name stands for.
void* FindOpenLibrary(const std::string& fileName) {
    for (const std::string& candidate : Candidates(fileName)) {
        // With RTLD_NOLOAD a library that is not in memory gives null instead of being loaded.
        void* handle = ::dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
        if (handle != nullptr) {
            // RTLD_NOLOAD still counts a reference; give it back.
            ::dlclose(handle);
            return handle;
        }
    }
    return nullptr;
}

// True when `address` lies in the object that `handle` names, not in one of
// its dependencies.
bool BelongsTo(void* handle, void* address) {
    link_map* owner = nullptr;
    if (::dlinfo(handle, RTLD_DI_LINKMAP, &owner) != 0) return false;
    Dl_info info{};
    link_map* found = nullptr;
    if (::dladdr1(address, &info, reinterpret_cast<void**>(&found), RTLD_DL_LINKMAP) == 0) {
        return false;
    }
    return found == owner;
}

// dlsym also searches the library's dependencies. Without the ownership check, a library with no
// DllMain could have a dependency's DllMain called in its name.
void* OwnSymbol(void* handle, const char* name) {
    void* symbol = ::dlsym(handle, name);
    return symbol != nullptr && BelongsTo(handle, symbol) ? symbol : nullptr;
}

void* ExecutableHandle(LoaderState& state) {
    if (state.executable == nullptr) state.executable = ::dlopen(nullptr, RTLD_NOW);
    return state.executable;
}

bool IsKnown(LoaderState& state, void* handle) {
    // Null is refused first, so it can never match an executable handle that could not be
    // obtained.
    return handle != nullptr &&
           (handle == ExecutableHandle(state) || state.libraries.count(handle) != 0);
}

}  // namespace

// Every load of one file gives the same handle, and only the first one calls DllMain. A false
// result from attach is answered with a detach call, after which the entry is removed and the
// library closed.
extern "C" HMODULE LoadLibraryA(LPCSTR fileName) {
    if (fileName == nullptr || *fileName == '\0') {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    LoaderState& state = State();
    std::lock_guard<std::recursive_mutex> guard(state.lock);
    void* handle = OpenLibrary(MappedFileName(fileName));
    if (handle == nullptr) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    if (auto known = state.libraries.find(handle); known != state.libraries.end()) {
        // The library keeps one system reference however often it is loaded.
        ::dlclose(handle);
        ++known->second.count;
        return ToModule(handle);
    }

    link_map* map = nullptr;
    LoadedLibrary library;
    library.count = 1;
    library.dllMain = reinterpret_cast<PDLL_MAIN>(OwnSymbol(handle, "DllMain"));
    // The path is resolved now, so a later change of the working directory does not affect what
    // GetModuleFileNameA returns.
    library.path = ::dlinfo(handle, RTLD_DI_LINKMAP, &map) == 0 && map != nullptr
                       ? RealPath(map->l_name)
                       : std::string(fileName);
    const PDLL_MAIN dllMain = library.dllMain;
    // Listed before attach runs, so that DllMain can already use its own handle with
    // GetProcAddress, and a nested load of the same library only raises the count.
    state.libraries.emplace(handle, std::move(library));
    if (dllMain != nullptr && !dllMain(ToModule(handle), DLL_PROCESS_ATTACH, nullptr)) {
        dllMain(ToModule(handle), DLL_PROCESS_DETACH, nullptr);
        state.libraries.erase(handle);
        ::dlclose(handle);
        SetLastError(ERROR_DLL_INIT_FAILED);
        return nullptr;
    }
    return ToModule(handle);
}

extern "C" BOOL FreeLibrary(HMODULE module) {
    LoaderState& state = State();
    std::lock_guard<std::recursive_mutex> guard(state.lock);
    void* handle = ToHandle(module);
    // Freeing the executable's handle succeeds and changes nothing.
    if (handle != nullptr && handle == ExecutableHandle(state)) return TRUE;
    auto known = state.libraries.find(handle);
    // A count of 0 means the detach call is still running further up the stack. Refusing here
    // keeps a nested free from detaching and closing the library twice.
    if (known == state.libraries.end() || known->second.count == 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (--known->second.count > 0) return TRUE;
    // The library stays listed while it detaches, as on the original
    // platform; DllMain may load and free others meanwhile, so look it up
    // again afterwards.
    if (const PDLL_MAIN dllMain = known->second.dllMain) {
        dllMain(module, DLL_PROCESS_DETACH, nullptr);
    }
    state.libraries.erase(handle);
    ::dlclose(handle);
    return TRUE;
}

extern "C" FARPROC GetProcAddress(HMODULE module, LPCSTR procName) {
    LoaderState& state = State();
    std::lock_guard<std::recursive_mutex> guard(state.lock);
    void* handle = ToHandle(module);
    if (procName == nullptr || !IsKnown(state, handle)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    void* symbol = OwnSymbol(handle, procName);
    if (symbol == nullptr) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    return reinterpret_cast<FARPROC>(symbol);
}

extern "C" HMODULE GetModuleHandleA(LPCSTR moduleName) {
    LoaderState& state = State();
    std::lock_guard<std::recursive_mutex> guard(state.lock);
    if (moduleName == nullptr) return ToModule(ExecutableHandle(state));
    void* handle = *moduleName != '\0' ? FindOpenLibrary(MappedFileName(moduleName)) : nullptr;
    // A library that the process has open but that was not loaded through LoadLibraryA, such as a
    // linked dependency, is reported as not found. A handle returned here adds no count, so it
    // needs no FreeLibrary.
    if (handle == nullptr || state.libraries.count(handle) == 0) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    return ToModule(handle);
}

// Returns the length without the terminator, or `size` when the path was cut. With size 5,
// "/lib/x.so" leaves "/lib" and a NUL in the buffer and returns 5.
extern "C" DWORD GetModuleFileNameA(HMODULE module, LPSTR fileName, DWORD size) {
    LoaderState& state = State();
    std::string path;
    {
        // The path is copied out under the lock; the caller's buffer is filled after it is
        // released.
        std::lock_guard<std::recursive_mutex> guard(state.lock);
        void* handle = ToHandle(module);
        if (handle == nullptr || handle == ExecutableHandle(state)) {
            path = ExecutablePath();
        } else if (auto known = state.libraries.find(handle); known != state.libraries.end()) {
            path = known->second.path;
        } else {
            SetLastError(ERROR_MOD_NOT_FOUND);
            return 0;
        }
    }
    if (fileName == nullptr || size == 0) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    const size_t copied = std::min<size_t>(path.size(), size - 1);
    std::memcpy(fileName, path.data(), copied);
    fileName[copied] = '\0';
    if (copied < path.size()) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return size;
    }
    return static_cast<DWORD>(copied);
}

namespace detail {

// Describes the calling thread's last dlopen failure and is empty after a success. A null or empty
// name is refused before dlopen and leaves the text as it was.
std::string LastLoadError() { return t_lastLoadError; }

std::string LibraryFileName(const std::string& name) { return MappedFileName(name); }

}  // namespace detail
