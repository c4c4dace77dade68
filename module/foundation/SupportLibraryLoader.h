// Lazy loading of the support library from the install directory.
//
// The module binds the support library through its delay-load helper, at the
// first call of one of its functions. CSupportLibraryLoader puts its two hooks
// in front of whatever hooks were installed before it, so that this first
// load looks in the install directory that the registry names
// (GetInstallPath) before the normal library search, and it unloads the
// library again when the module is unloaded. Events of every other library
// pass through to the hooks that were there before.
//
// Where the instance lives. There is exactly one, a static object of the
// module, defined in the module's one translation unit of static objects,
// before the module object:
//
//     CSupportLibraryLoader g_supportLibraryLoader(kSupportLibraryName);
//     CZubModule _Module;
//
// C++ constructs the static objects of one translation unit in the order of
// their definitions and destroys them in reverse, so the hooks are in place
// before the module object exists (and before DllMain runs), and the module
// object ends first, while the support library is still loaded; the loader
// ends last, unloading the library. This file defines no instance itself: a
// static defined here would be ordered against that translation unit by the
// linker's whim. Static objects of other translation units must not call the
// support library during construction.
//
// Threads. Construction and destruction run during the module's static
// initialisation and teardown; the hooks run on whichever thread first calls
// into the support library.
#pragma once

#include <string>

#include "platform/Types.h"
#include "platform/delayload/DelayLoad.h"

class CSupportLibraryLoader {
  public:
    // Remembers `libraryName` (the name the module's delay imports declare,
    // compared case-sensitively) and installs both hooks, remembering the
    // ones installed before. REQUIRES: no other instance is alive.
    explicit CSupportLibraryLoader(LPCSTR libraryName);
    // Unloads the library through the helper (its entry points return to the
    // unbound state), puts the previous hooks back and forgets the name.
    ~CSupportLibraryLoader();

    CSupportLibraryLoader(const CSupportLibraryLoader&) = delete;
    CSupportLibraryLoader& operator=(const CSupportLibraryLoader&) = delete;

  private:
    // Before the support library is loaded: loads it from the install
    // directory and answers that handle (none if that failed, so the helper
    // then loads it by name); before its entries are looked up: none. Every
    // other event goes to the previous notification hook.
    static FARPROC NotifyHook(unsigned code, DelayLoadInfo* info);
    // The support library could not be loaded: loads it by its bare name and
    // answers that handle (none makes the helper throw); an entry of it is
    // missing: none. Every other failure goes to the previous failure hook.
    static FARPROC FailureHook(unsigned code, DelayLoadInfo* info);

    bool IsSupportLibrary(const DelayLoadInfo* info) const;

    std::string libraryName_;
    PfnDliHook previousNotifyHook_ = nullptr;
    PfnDliHook previousFailureHook_ = nullptr;
};
