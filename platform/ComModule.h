// CComModule: the module object of an in-process server, with its lock
// count, its module lock and its class list, and the two server exports
// built on them.
//
// Per module. The platform library is shared by every module of a process,
// but each server counts its own locks: the COM kit (ComModule.h,
// ComObject.h, ComClassFactory.h) is header-only, each module compiles its
// own copy, and everything in it that reaches the module object has hidden
// visibility, so module A's objects can never count in module B's module
// object. A module defines exactly one CComModule (or derived) object, at
// namespace scope, after its class list:
//
//     ComClassEntry g_classes[] = {ComClassEntryFor<CThing>(CLSID_Thing)};
//     CComModule g_module(g_classes);
//
//     STDAPI DllGetClassObject(REFCLSID clsid, REFIID iid, LPVOID* object) {
//         return g_module.DllGetClassObject(clsid, iid, object);
//     }
//     STDAPI DllCanUnloadNow() { return g_module.DllCanUnloadNow(); }
//
// Lock count. Interlocked. It counts every object instance from
// construction to destruction (stand-alone or aggregated), every
// LockServer(TRUE) not yet undone, and every reference to a cached class
// object beyond the module's own: a class object's count going from 1 to 2
// raises the lock count, falling back to 1 lowers it.
//
// Class objects. Each class's class object is made on the first request,
// under the module lock so that two threads asking at once get the same one,
// and kept (with the module's one reference) until the module object is
// destroyed.
//
// Threads: every member may be called from any thread.
#pragma once

#include <atomic>
#include <cassert>
#include <mutex>
#include <optional>
#include <span>
#include <system_error>
#include <utility>

#include "platform/Com.h"

// Hidden visibility: each module binds to its own copy (see above). A
// Windows DLL exports only what its .def file lists, so nothing is needed
// there.
#ifdef _WIN32
#define WENDARO_COM_LOCAL
#else
#define WENDARO_COM_LOCAL __attribute__((visibility("hidden")))
#endif

// Makes the server's export `name` the same entry point as `target`, an
// STDAPI function without arguments defined in the same file. On Windows the
// server's .def file makes it (name = target) instead.
#ifdef _WIN32
#define WENDARO_EXPORT_ALIAS(name, target) static_assert(true, #name " is made by the .def file")
#else
#define WENDARO_EXPORT_ALIAS(name, target) STDAPI name() __attribute__((alias(#target)))
#endif

class CComModule;

// Makes an instance of one class for CreateInstance: the rules of
// IClassFactory::CreateInstance, with `outer` non-NULL for aggregation.
using ComCreatorFunction = HRESULT (*)(IUnknown* outer, REFIID iid, void** object);
// Makes a class object for `create`, with one reference, into *object.
// E_OUTOFMEMORY when it cannot be had.
using ComClassObjectCreator = HRESULT (*)(ComCreatorFunction create, IUnknown** object);

// One class of the class list. ComClassEntryFor (ComClassFactory.h) fills it.
struct ComClassEntry {
    const CLSID* clsid;
    ComCreatorFunction createInstance;
    ComClassObjectCreator createClassObject;
    // The cached class object: NULL until the first request, then owned (one
    // reference) by the module object. Guarded by the module lock.
    IUnknown* classObject = nullptr;
};

namespace detail {

// This module's module object, from its construction to its destruction.
inline WENDARO_COM_LOCAL CComModule* g_comModule = nullptr;

// This module's module object. REQUIRES: it exists (objects and class
// objects live only while it does).
WENDARO_COM_LOCAL inline CComModule& ComModuleObject() {
    assert(g_comModule != nullptr);
    return *g_comModule;
}

}  // namespace detail

class CComModule {
  public:
    // `classes` must outlive this object; it caches class objects in them.
    WENDARO_COM_LOCAL explicit CComModule(std::span<ComClassEntry> classes) : classes_(classes) {
        assert(detail::g_comModule == nullptr);
        try {
            moduleLock_.emplace();
        } catch (const std::system_error&) {
            setupFailed_ = true;
        }
        detail::g_comModule = this;
    }
    CComModule(const CComModule&) = delete;
    CComModule& operator=(const CComModule&) = delete;

    // Releases the cached class objects.
    WENDARO_COM_LOCAL ~CComModule() {
        for (ComClassEntry& entry : classes_) {
            if (IUnknown* classObject = std::exchange(entry.classObject, nullptr)) {
                classObject->Release();
            }
        }
        detail::g_comModule = nullptr;
    }

    // Raise and lower the lock count; each returns the new count.
    WENDARO_COM_LOCAL LONG Lock() { return ++lockCount_; }
    WENDARO_COM_LOCAL LONG Unlock() { return --lockCount_; }
    WENDARO_COM_LOCAL LONG GetLockCount() const { return lockCount_.load(); }

    // True when setting up the module objects failed during static
    // construction (the module lock could not be made); DllMain then refuses
    // the load.
    WENDARO_COM_LOCAL bool SetupFailed() const { return setupFailed_; }

    // DllGetClassObject: NULL object: E_POINTER. Otherwise *object is set to
    // NULL first; a class id of the class list gives its class object queried
    // for `iid` (E_NOINTERFACE for an interface it does not have, E_OUTOFMEMORY
    // when it could not be made); any other class id
    // CLASS_E_CLASSNOTAVAILABLE. E_UNEXPECTED when setup failed.
    WENDARO_COM_LOCAL HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** object) {
        if (object == nullptr) return E_POINTER;
        *object = nullptr;
        for (ComClassEntry& entry : classes_) {
            if (!IsEqualCLSID(*entry.clsid, clsid)) continue;
            if (setupFailed_) return E_UNEXPECTED;
            const std::lock_guard<std::recursive_mutex> guard(*moduleLock_);
            if (entry.classObject == nullptr) {
                const HRESULT made =
                    entry.createClassObject(entry.createInstance, &entry.classObject);
                if (FAILED(made)) return made;
            }
            return entry.classObject->QueryInterface(iid, object);
        }
        return CLASS_E_CLASSNOTAVAILABLE;
    }

    // DllCanUnloadNow: S_OK at lock count 0, else S_FALSE.
    WENDARO_COM_LOCAL HRESULT DllCanUnloadNow() const {
        return GetLockCount() == 0 ? S_OK : S_FALSE;
    }

  private:
    std::span<ComClassEntry> classes_;
    std::atomic<LONG> lockCount_{0};
    // Serialises the making of class objects. Empty when it could not be made.
    std::optional<std::recursive_mutex> moduleLock_;
    bool setupFailed_ = false;
};
