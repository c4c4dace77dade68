// The event manager's in-process server entry points: the logger and the
// record classes, stand-alone only. The server is in use while an object
// lives, while the host holds a class object or a LockServer(TRUE).
#include "components/eventlog/EventLogger.h"
#include "components/eventlog/EventRecord.h"
#include "platform/ComClassFactory.h"
#include "platform/ComModule.h"

namespace {

// The class list before the module object that caches class objects in it,
// in this one file so that it is there when the module object is made.
ComClassEntry g_classes[] = {
    ComClassEntryFor<eventlog::CEventLogger>(CLSID_EventLogger),
    ComClassEntryFor<eventlog::CEventRecord>(CLSID_EventRecord),
};
CComModule g_module(g_classes);

}  // namespace

STDAPI DllGetClassObject(REFCLSID clsid, REFIID iid, LPVOID* object) {
    return g_module.DllGetClassObject(clsid, iid, object);
}

STDAPI DllCanUnloadNow() { return g_module.DllCanUnloadNow(); }
