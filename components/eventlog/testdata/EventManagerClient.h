// For the event manager's tests and their writer program: the event
// manager's two objects, made from its server file the way the module makes
// them (through the support library's factory).
#pragma once

#include <string>

#include "module/host/EventLogger.h"
#include "module/host/EventRecord.h"
#include "module/host/SupportLibrary.h"
#include "platform/ComPtr.h"
#include "platform/testing/BuiltFiles.h"

namespace eventlog_testing {

// The server file built next to the tests.
inline std::string EventManagerPath() {
    return detail::BuiltFile(detail::LibraryFileName("wendaro_events.dll"));
}

// An object of `clsid` from the event manager, queried for `iid`; empty on
// any failure.
template <typename Interface>
ComPtr<Interface> MakeEventObject(REFCLSID clsid, REFIID iid) {
    ComPtr<IUnknown> object;
    object.Attach(GetClassFromFactoryWithSourceInfo(EventManagerPath().c_str(), clsid,
                                                    "MakeEventObject", __FILE__, __LINE__));
    ComPtr<Interface> result;
    if (object) object.QueryTo(iid, &result);
    return result;
}

inline ComPtr<IEventLogger> MakeLogger() {
    return MakeEventObject<IEventLogger>(CLSID_EventLogger, IID_IEventLogger);
}

inline ComPtr<IEventRecord> MakeRecord() {
    return MakeEventObject<IEventRecord>(CLSID_EventRecord, IID_IEventRecord);
}

}  // namespace eventlog_testing
