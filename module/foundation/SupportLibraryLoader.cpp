/*
 * Steers the delay loading of one library through the process-wide notify and failure hooks. The
 * constructor saves the previous hooks and installs its own; the destructor unloads the library
 * and puts them back. On first use the notify hook tries the install directory, and if loading
 * fails the failure hook tries the bare name. Other libraries' events go to the saved hooks.
 */
#include "module/foundation/SupportLibraryLoader.h"

#include <cassert>
#include <cstring>

#include "module/foundation/InstallPath.h"
#include "platform/Loader.h"

namespace {

// The installed instance, for the hooks, which get no context of their own.
CSupportLibraryLoader* g_installed = nullptr;

// The hooks have one return type for every event; for a load event the helper reads the answer as
// a module handle.
FARPROC AsAnswer(HMODULE module) { return reinterpret_cast<FARPROC>(module); }

FARPROC PassOn(PfnDliHook hook, unsigned code, DelayLoadInfo* info) {
    return hook != nullptr ? hook(code, info) : nullptr;
}

}  // namespace

CSupportLibraryLoader::CSupportLibraryLoader(LPCSTR libraryName) : libraryName_(libraryName) {
    // The hooks find their object through a single pointer, so two loaders cannot exist at once.
    assert(g_installed == nullptr);
    g_installed = this;
    previousNotifyHook_ = __pfnDliNotifyHook2;
    __pfnDliNotifyHook2 = &NotifyHook;
    previousFailureHook_ = __pfnDliFailureHook2;
    __pfnDliFailureHook2 = &FailureHook;
}

CSupportLibraryLoader::~CSupportLibraryLoader() {
    if (!libraryName_.empty()) {
        // FALSE only means that nothing bound the library; there is nothing
        // to undo then.
        (void)__FUnloadDelayLoadedDLL2(libraryName_.c_str());
        // Restored after the unload, which still needs libraryName_; the name is cleared last.
        __pfnDliNotifyHook2 = previousNotifyHook_;
        __pfnDliFailureHook2 = previousFailureHook_;
        libraryName_.clear();
    }
    g_installed = nullptr;
}

bool CSupportLibraryLoader::IsSupportLibrary(const DelayLoadInfo* info) const {
    return !libraryName_.empty() && info->szDll != nullptr &&
           std::strcmp(info->szDll, libraryName_.c_str()) == 0;
}

FARPROC CSupportLibraryLoader::NotifyHook(unsigned code, DelayLoadInfo* info) {
    const CSupportLibraryLoader* self = g_installed;
    if (self == nullptr) return nullptr;
    if (self->IsSupportLibrary(info)) {
        if (code == dliNotePreLoadLibrary) {
            // With no install path the join gives the bare name. A null answer leaves the load to
            // the delay-load helper's own attempt.
            const std::string path = AppendPath(GetInstallPath(), self->libraryName_.c_str());
            return AsAnswer(LoadLibraryA(path.c_str()));
        }
        // Null lets the helper look up the procedure itself; the previous hook is not asked.
        if (code == dliNotePreGetProcAddress) return nullptr;
    }
    return PassOn(self->previousNotifyHook_, code, info);
}

FARPROC CSupportLibraryLoader::FailureHook(unsigned code, DelayLoadInfo* info) {
    const CSupportLibraryLoader* self = g_installed;
    if (self == nullptr) return nullptr;
    if (self->IsSupportLibrary(info)) {
        if (code == dliFailLoadLib) {
            // An empty directory makes AppendPath return the name without a separator.
            const std::string bareName = AppendPath(std::string(), self->libraryName_.c_str());
            return AsAnswer(LoadLibraryA(bareName.c_str()));
        }
        // Null leaves the failure standing, and the helper reports it by raising its exception.
        if (code == dliFailGetProc) return nullptr;
    }
    return PassOn(self->previousFailureHook_, code, info);
}
