#include "components/support/ServerCache.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>

#include "components/support/Notifications.h"
#include "module/host/SupportExports.h"
#include "platform/Loader.h"

namespace tandil {

namespace {

// Entry points come back from the loader as FARPROC; going through the
// generic function pointer type says that the cast to the real signature is
// meant.
template <typename Function>
Function EntryPoint(HMODULE server, const char* name) {
    return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(server, name)));
}

void ReportFailure(const std::string& what, const char* path, const CLSID* clsid,
                   const char* caller, const char* file, int line, HRESULT hr) {
    std::string text = what + ": " + (path != nullptr ? path : "(no path)");
    if (clsid != nullptr) text += " class " + detail::GuidToString(*clsid);
    if (hr != S_OK) {
        char code[16];
        std::snprintf(code, sizeof(code), "0x%08X", static_cast<unsigned>(hr));
        text += std::string(" hr ") + code;
    }
    text += std::string(" for ") + (caller != nullptr ? caller : "?") + " (" +
            (file != nullptr ? file : "?") + ":" + std::to_string(line) + ")";
    Notify(kTandilNoteFactoryFailure, static_cast<int>(hr), nullptr, text);
}

}  // namespace

ServerCache& ServerCache::Instance() {
    static ServerCache cache;
    return cache;
}

void ServerCache::Keep(CLibrary server) {
    std::lock_guard<std::mutex> lock(mutex_);
    // A server already known is let go with `server`.
    if (std::find(servers_.begin(), servers_.end(), server.Get()) == servers_.end()) {
        servers_.push_back(server.Release());
    }
}

IUnknown* ServerCache::Create(const char* path, const CLSID* clsid, const char* caller,
                              const char* file, int line) {
    auto fail = [&](const char* what, HRESULT hr) -> IUnknown* {
        ReportFailure(what, path, clsid, caller, file, line, hr);
        return nullptr;
    };
    if (path == nullptr || *path == '\0' || clsid == nullptr) return fail("no server", S_OK);
    CLibrary server(LoadLibraryA(path));
    if (!server) return fail(("cannot load (" + detail::LastLoadError() + ")").c_str(), S_OK);
    auto getClassObject = EntryPoint<LPFNGETCLASSOBJECT>(server.Get(), "DllGetClassObject");
    // Nothing of the server's has run but its entry point: `server` lets it go.
    if (getClassObject == nullptr) return fail("no DllGetClassObject", S_OK);
    // From here on the server may hold objects or state: it stays loaded.
    Keep(std::move(server));

    IClassFactory* factory = nullptr;
    HRESULT hr = getClassObject(*clsid, IID_IClassFactory, reinterpret_cast<void**>(&factory));
    if (FAILED(hr) || factory == nullptr) return fail("no class object", FAILED(hr) ? hr : E_FAIL);
    IUnknown* object = nullptr;
    hr = factory->CreateInstance(nullptr, IID_IUnknown, reinterpret_cast<void**>(&object));
    factory->Release();
    if (FAILED(hr) || object == nullptr) return fail("cannot create", FAILED(hr) ? hr : E_FAIL);
    return object;
}

void ServerCache::ReleaseAll() {
    std::vector<HMODULE> servers;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        servers.swap(servers_);
    }
    for (HMODULE server : servers) {
        auto canUnloadNow = EntryPoint<LPFNCANUNLOADNOW>(server, "DllCanUnloadNow");
        if (canUnloadNow != nullptr && canUnloadNow() == S_OK) FreeLibrary(server);
    }
}

}  // namespace tandil
