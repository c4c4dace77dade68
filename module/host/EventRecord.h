// IEventRecord: one event for the event manager, a list of named text fields
// in the order they were first set. The module fills one with SetField and
// hands it to IEventLogger::LogRecord.
//
// Texts are narrow and zero-terminated. Texts handed out are allocated with
// CoTaskMemAlloc; the caller frees them with CoTaskMemFree. A record is used
// from one thread at a time.
#pragma once

#include "platform/Com.h"

// The class id and the interface id have the same value.
// {FDFF20CA-2042-4A73-A2F0-7E20F27EC516}
inline constexpr CLSID CLSID_EventRecord = {
    0xFDFF20CA, 0x2042, 0x4A73, {0xA2, 0xF0, 0x7E, 0x20, 0xF2, 0x7E, 0xC5, 0x16}};
inline constexpr IID IID_IEventRecord = CLSID_EventRecord;

// The field name that every logged line uses for its time stamp; a record
// cannot carry a field of that name.
inline constexpr char kEventTimeField[] = "time";

struct IEventRecord : IUnknown {
    // Slot 3. Removes every field; S_OK.
    virtual HRESULT STDMETHODCALLTYPE Clear() = 0;
    // Slot 4. *count receives the number of fields. NULL count: E_POINTER.
    virtual HRESULT STDMETHODCALLTYPE GetFieldCount(ULONG* count) = 0;
    // Slot 5. The field at `index` (0 = first set): *name and *value receive
    // copies, S_OK. Index out of range: E_INVALIDARG and both NULL. NULL out
    // pointer: E_POINTER, and the other one NULL. Out of memory: E_OUTOFMEMORY and both NULL.
    virtual HRESULT STDMETHODCALLTYPE GetField(ULONG index, char** name, char** value) = 0;
    // Slot 6. Sets field `name` to `value`: a new name is appended, a name
    // already set (exact spelling) keeps its place and gets the new value.
    // NULL name or value: E_POINTER. Empty name, or kEventTimeField:
    // E_INVALIDARG, nothing changes.
    virtual HRESULT STDMETHODCALLTYPE SetField(const char* name, const char* value) = 0;

  protected:
    ~IEventRecord() = default;
};
