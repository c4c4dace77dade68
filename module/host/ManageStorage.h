// IManageStorage: the credential store.
//
// Named sections of named values; each value is a byte string of exact
// length (zero included). One section is current at a time and every value
// operation acts on it. Text is stored with its terminating NUL, counters as
// 4-byte little-endian integers, time stamps as the 16-byte SYSTEMTIME.
//
// Every call comes from the thread that runs a pass.
#pragma once

#include "platform/Com.h"

// The store's class id and its interface id have the same value.
// {8FEEB23A-E65E-11D0-BFAD-00A0248E9A55}
inline constexpr CLSID CLSID_ManageStorage = {
    0x8FEEB23A, 0xE65E, 0x11D0, {0xBF, 0xAD, 0x00, 0xA0, 0x24, 0x8E, 0x9A, 0x55}};
inline constexpr IID IID_IManageStorage = CLSID_ManageStorage;

struct IManageStorage : IUnknown {
    // Slot 3. Makes `section` current; `reserved` is always 0. A section that
    // does not exist may be selected: reads find nothing, writes create it.
    virtual HRESULT STDMETHODCALLTYPE SelectSection(LONG reserved, const char* section) = 0;
    // Slot 4. Makes the writes and deletions since the last Save durable.
    virtual HRESULT STDMETHODCALLTYPE Save() = 0;
    // Slot 5. Removes the current section with all its values.
    virtual HRESULT STDMETHODCALLTYPE DeleteSection() = 0;
    // Slot 6. *list receives NULL or the current section's value names, each
    // NUL-terminated, ended by an empty name, allocated with CoTaskMemAlloc;
    // the caller frees it with CoTaskMemFree. *size (may be NULL) receives
    // the block's length in bytes.
    virtual HRESULT STDMETHODCALLTYPE ListValueNames(char** list, DWORD* size) = 0;
    // Slot 7. The caller sets *data to NULL first. Success: S_OK, *data
    // points at bytes the store owns, valid until the next call on the store,
    // and *length (may be NULL) holds their count. A missing value: a
    // failure HRESULT and *data left NULL.
    virtual HRESULT STDMETHODCALLTYPE ReadValue(const char* name, BYTE** data, DWORD* length) = 0;
    // Slot 8. Stores exactly `length` bytes under `name`, replacing any old
    // value; data NULL with length 0 deletes the value. protect 1 stores the
    // value encrypted, which needs protection objects (SetProtection).
    virtual HRESULT STDMETHODCALLTYPE WriteValue(const char* name, const BYTE* data, DWORD length,
                                                 LONG protect) = 0;
    // Slot 9. The two authentication objects that let protected values be
    // written and read in plain form; (NULL, NULL) withdraws them.
    virtual HRESULT STDMETHODCALLTYPE SetProtection(IUnknown* a, IUnknown* b) = 0;

protected:
    ~IManageStorage() = default;
};
