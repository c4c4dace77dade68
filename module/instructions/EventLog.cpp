// Events of instruction results, sent to the event manager: the in-process
// server file named by HKEY_LOCAL_MACHINE SOFTWARE\Tessarine\Extensions,
// subkey "EventManager", value "Path". Each event makes an event logger and
// an event record from that file anew, sets "Type" = "Info", "Category" =
// "Feature", "Field1" = "Wendaro," and the text, and logs the record.
// Nothing is cached between events, so a changed setting or a replaced file
// takes effect at the next event.
#include <string>

#include "module/foundation/RegistryNames.h"
#include "module/host/EventLogger.h"
#include "module/host/EventRecord.h"
#include "module/host/SupportLibrary.h"
#include "module/host/WinRegistry.h"
#include "module/instructions/InstructionNames.h"
#include "module/instructions/InstructionObject.h"
#include "platform/ComPtr.h"
#include "platform/Registry.h"

void CInstructionObject::LogEvent(std::string text) {
    CWinRegistry registry(eRootLocalMachine, kExtensionsKey, kRegistryOpenExisting, KEY_READ);
    const char* path =
        registry.GetProfileStringA(kEventManagerSection, kEventManagerPathEntry, "", kRegistryAsStored);
    if (path == nullptr || path[0] == '\0') return;

    ComPtr<IUnknown> loggerObject;
    loggerObject.Attach(GetClassFromFactoryWithSourceInfo(path, CLSID_EventLogger,
                                                          __PRETTY_FUNCTION__, __FILE__, __LINE__));
    ComPtr<IUnknown> recordObject;
    recordObject.Attach(GetClassFromFactoryWithSourceInfo(path, CLSID_EventRecord,
                                                          __PRETTY_FUNCTION__, __FILE__, __LINE__));
    // Only one made: it goes at once, released by its holder on return.
    if (!loggerObject || !recordObject) return;

    ComPtr<IEventLogger> logger;
    (void)loggerObject.QueryTo(IID_IEventLogger, &logger);
    loggerObject.Reset();
    ComPtr<IEventRecord> record;
    (void)recordObject.QueryTo(IID_IEventRecord, &record);
    recordObject.Reset();
    if (!logger || !record) return;

    // The event manager's answers change nothing here: an event that is not
    // logged is lost, and the result is written all the same.
    const std::string field = kEventTextPrefix + text;
    (void)record->SetField(kEventTypeField, kEventTypeInfo);
    (void)record->SetField(kEventCategoryField, kEventCategoryFeature);
    (void)record->SetField(kEventTextField, field.c_str());
    (void)logger->LogRecord(record.Get(), 0);
    logger.Reset();
    record.Reset();
}
