// The exports of a credential store's in-process server, the same for every
// store: one class, `StoreClass`, made stand-alone under CLSID_ManageStorage,
// and the reason of the last failed creation. A server's entry file uses the
// macro once, at namespace scope.
//
// The server is in use while a store lives, while the host holds the class
// object or a LockServer(TRUE). WendaroStoreLastError() gives the reason the
// last IClassFactory::CreateInstance in this process failed, one line
// (e.g. "/home/u/.local/share/wendaro/store.db: not a credential store
// database: file is not a database"); "" after one that succeeded. Valid
// until the next CreateInstance in this process.
#pragma once

#include "components/store/CreationError.h"
#include "module/host/ManageStorage.h"
#include "platform/ComClassFactory.h"
#include "platform/ComModule.h"

// The class list comes before the module object that caches its class
// object in it, in the one file, so that it is there when the module object
// is made.
#define WENDARO_STORE_SERVER_EXPORTS(StoreClass)                                     \
    namespace {                                                                      \
    ComClassEntry g_classes[] = {ComClassEntryFor<StoreClass>(CLSID_ManageStorage)}; \
    CComModule g_module(g_classes);                                                  \
    }                                                                                \
    STDAPI DllGetClassObject(REFCLSID clsid, REFIID iid, LPVOID* object) {           \
        return g_module.DllGetClassObject(clsid, iid, object);                       \
    }                                                                                \
    STDAPI DllCanUnloadNow() { return g_module.DllCanUnloadNow(); }                  \
    extern "C" const char* WendaroStoreLastError() { return store::LastCreationError(); }
