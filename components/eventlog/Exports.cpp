// The event manager's in-process server entry points.
#include "components/eventlog/ClassFactory.h"
#include "components/eventlog/EventLogger.h"
#include "components/eventlog/EventRecord.h"
#include "components/eventlog/ServerLock.h"

namespace {

eventlog::CClassFactory<eventlog::CEventLogger> loggerFactory;
eventlog::CClassFactory<eventlog::CEventRecord> recordFactory;

}  // namespace

STDAPI DllGetClassObject(REFCLSID clsid, REFIID iid, LPVOID* object) {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (clsid == CLSID_EventLogger) return loggerFactory.QueryInterface(iid, object);
    if (clsid == CLSID_EventRecord) return recordFactory.QueryInterface(iid, object);
    return CLASS_E_CLASSNOTAVAILABLE;
}

STDAPI DllCanUnloadNow() { return eventlog::IsServerInUse() ? S_FALSE : S_OK; }
