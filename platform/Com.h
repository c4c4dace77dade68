// COM basics: GUIDs, the IUnknown and IClassFactory interfaces, and the task
// allocator.
//
// Interfaces are declared as pure virtual functions in the platform's slot
// order, with no data and no virtual destructor: a virtual destructor takes
// two vtable slots under the Itanium ABI and would shift every slot after it.
// Objects destroy themselves in Release.
#pragma once

#include <string>

#include "platform/Types.h"

#ifndef _WIN32  // Windows: the real headers' declarations (Types.h).
// 16 bytes: a 32-bit and two 16-bit numbers (stored little-endian on this
// platform, as on the original), then 8 bytes in order.
struct GUID {
    DWORD Data1;
    WORD Data2;
    WORD Data3;
    BYTE Data4[8];
};
static_assert(sizeof(GUID) == 16);

using IID = GUID;
using CLSID = GUID;
using REFGUID = const GUID&;
using REFIID = const IID&;
using REFCLSID = const CLSID&;

// Equality is a comparison of the 16 bytes.
bool IsEqualGUID(REFGUID a, REFGUID b);
inline bool IsEqualIID(REFIID a, REFIID b) { return IsEqualGUID(a, b); }
inline bool IsEqualCLSID(REFCLSID a, REFCLSID b) { return IsEqualGUID(a, b); }
inline bool operator==(REFGUID a, REFGUID b) { return IsEqualGUID(a, b); }

extern const IID IID_IUnknown;       // {00000000-0000-0000-C000-000000000046}
extern const IID IID_IClassFactory;  // {00000001-0000-0000-C000-000000000046}

struct IUnknown {
    // Slot 0. Success: *object receives the interface with one reference
    // added, S_OK. Unsupported interface: *object = NULL, E_NOINTERFACE.
    // NULL object: E_POINTER.
    virtual HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) = 0;
    // Slot 1. Returns the new count, for diagnostics only.
    virtual ULONG STDMETHODCALLTYPE AddRef() = 0;
    // Slot 2. Returns the new count; at zero the object destroys itself.
    virtual ULONG STDMETHODCALLTYPE Release() = 0;

protected:
    ~IUnknown() = default;
};

struct IClassFactory : IUnknown {
    // Slot 3. outer non-NULL asks for aggregation, which requires
    // iid == IID_IUnknown.
    virtual HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid,
                                                     void** object) = 0;
    // Slot 4. Keeps the server loaded while locked.
    virtual HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) = 0;

protected:
    ~IClassFactory() = default;
};

// The task allocator. CoTaskMemAlloc(0) returns a valid zero-length block;
// NULL means out of memory. CoTaskMemFree(NULL) does nothing. Memory that one
// module allocates may be freed by any other: there is one allocator per
// process.
extern "C" LPVOID CoTaskMemAlloc(SIZE_T size);
extern "C" void CoTaskMemFree(LPVOID block);

// The entry points of an in-process server, as a loader looks them up.
using LPFNGETCLASSOBJECT = HRESULT (*)(REFCLSID, REFIID, LPVOID*);
using LPFNCANUNLOADNOW = HRESULT (*)();
#endif  // _WIN32

namespace detail {

// Text form "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper-case hex.
std::string GuidToString(REFGUID guid);

// Parses the text form with braces; hex digits of either case. Returns false
// and leaves *guid untouched for anything else.
bool GuidFromString(const char* text, GUID* guid);

}  // namespace detail
