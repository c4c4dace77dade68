// IEventLogger: the event manager's log. Each logged record becomes one line
// of the event log, written whole and handed to the file system before
// LogRecord returns, so that concurrent loggers in any process never mix
// their lines.
//
// Texts handed out are allocated with CoTaskMemAlloc; the caller frees them
// with CoTaskMemFree.
#pragma once

#include "module/host/EventRecord.h"
#include "platform/Com.h"

// The class id and the interface id have the same value.
// {B08CDC82-DB4F-4756-B8CA-BA32C4AAE713}
inline constexpr CLSID CLSID_EventLogger = {
    0xB08CDC82, 0xDB4F, 0x4756, {0xB8, 0xCA, 0xBA, 0x32, 0xC4, 0xAA, 0xE7, 0x13}};
inline constexpr IID IID_IEventLogger = CLSID_EventLogger;

struct IEventLogger : IUnknown {
    // Slot 3. *path receives the path of the log file this logger appends
    // to, chosen when the logger was made. NULL path: E_POINTER.
    virtual HRESULT STDMETHODCALLTYPE GetLogFile(char** path) = 0;
    // Slot 4. *count receives the number of records this logger has written.
    // NULL count: E_POINTER.
    virtual HRESULT STDMETHODCALLTYPE GetRecordCount(ULONG* count) = 0;
    // Slot 5. Appends `record` as one line: the current UTC time, then every
    // field of the record in its order. `flags` must be 0. NULL record:
    // E_POINTER; flags not 0: E_INVALIDARG; the log cannot be written:
    // E_FAIL. Nothing is written on failure.
    virtual HRESULT STDMETHODCALLTYPE LogRecord(IEventRecord* record, LONG flags) = 0;

  protected:
    ~IEventLogger() = default;
};
