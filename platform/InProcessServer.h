// CInProcessServer: an in-process server file loaded for the life of the
// object, and the one way to reach its class objects: load the file with
// LoadLibraryA (names and search as platform/Loader.h gives them), take its
// DllGetClassObject, ask that for a class object, and make objects through
// the class factory. The library is owned by a CLibrary (UniqueHandle.h);
// objects made from the server must be released before the server is
// unloaded or destroyed. Not a platform call: a helper of this stand-in's kit
// for the code that loads servers (the command, the agent, tests and
// benchmarks).
#pragma once

#include "platform/Com.h"
#include "platform/ComPtr.h"
#include "platform/Loader.h"
#include "platform/UniqueHandle.h"

// What Load found.
enum class ServerLoad {
    kLoaded,
    // LoadLibraryA failed: GetLastError and detail::LastLoadError say why.
    kNotLoaded,
    // The file loaded but exports no DllGetClassObject; it is unloaded again.
    kNoClassObjectEntry,
};

class CInProcessServer {
  public:
    CInProcessServer() = default;
    CInProcessServer(const CInProcessServer&) = delete;
    CInProcessServer& operator=(const CInProcessServer&) = delete;

    // Loads `file`, unloading a server held before. Anything but kLoaded
    // leaves the object empty.
    ServerLoad Load(const char* file) {
        Unload();
        library_.Reset(LoadLibraryA(file));
        if (!library_) return ServerLoad::kNotLoaded;
        getClassObject_ = Export<LPFNGETCLASSOBJECT>("DllGetClassObject");
        if (getClassObject_ == nullptr) {
            library_.Reset();
            return ServerLoad::kNoClassObjectEntry;
        }
        return ServerLoad::kLoaded;
    }

    // Frees the library (the load count goes down by one); the object is
    // empty afterwards.
    void Unload() {
        getClassObject_ = nullptr;
        library_.Reset();
    }

    bool IsLoaded() const { return static_cast<bool>(library_); }
    // Not owned; NULL when empty.
    HMODULE Handle() const { return library_.Get(); }

    // The server's export `name` as the function type it has; NULL when it
    // has none (or the object is empty). Going through void (*)(), the
    // generic function pointer type, says that the cast is meant.
    template <typename Function>
    Function Export(const char* name) const {
        if (!library_) return nullptr;
        return reinterpret_cast<Function>(
            reinterpret_cast<void (*)()>(GetProcAddress(library_.Get(), name)));
    }

    // DllGetClassObject(clsid, iid, object). E_UNEXPECTED when empty.
    HRESULT GetClassObject(REFCLSID clsid, REFIID iid, void** object) const {
        if (getClassObject_ == nullptr) return E_UNEXPECTED;
        return getClassObject_(clsid, iid, object);
    }

    // The class object of `clsid` as IClassFactory.
    HRESULT GetFactory(REFCLSID clsid, ComPtr<IClassFactory>* factory) const {
        return GetClassObject(clsid, IID_IClassFactory,
                              reinterpret_cast<void**>(factory->ReleaseAndGetAddressOf()));
    }

    // A new object of class `clsid` from its class factory (no outer
    // object), asked for `iid`. *object is left empty on failure.
    template <typename T>
    HRESULT CreateInstance(REFCLSID clsid, REFIID iid, ComPtr<T>* object) const {
        object->Reset();
        ComPtr<IClassFactory> factory;
        const HRESULT hr = GetFactory(clsid, &factory);
        if (FAILED(hr)) return hr;
        return factory->CreateInstance(nullptr, iid,
                                       reinterpret_cast<void**>(object->ReleaseAndGetAddressOf()));
    }

    // DllCanUnloadNow; S_FALSE (the server must stay) when the server has no
    // such export, E_UNEXPECTED when empty.
    HRESULT CanUnloadNow() const {
        if (!library_) return E_UNEXPECTED;
        const auto canUnloadNow = Export<LPFNCANUNLOADNOW>("DllCanUnloadNow");
        return canUnloadNow != nullptr ? canUnloadNow() : S_FALSE;
    }

  private:
    CLibrary library_;
    LPFNGETCLASSOBJECT getClassObject_ = nullptr;
};
