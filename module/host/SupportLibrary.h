// The support library's free functions as the module uses them: the object
// factory, the credential-share notification and the library's allocator.
//
// Every call binds the support library on first use and throws
// detail::DelayLoadFailure when it cannot be found.
#pragma once

#include <cstddef>

#include "module/host/ManageStorage.h"
#include "platform/Com.h"

// A new reference to an object of class `clsid` made from the in-process
// server file at `path` without any registration, or NULL when the file is
// missing, is not a server, lacks the class or cannot create it. `caller`,
// `file` and `line` name the call for the library's failure reports. The
// server stays loaded while the support library is.
IUnknown* GetClassFromFactoryWithSourceInfo(const char* path, REFCLSID clsid, const char* caller,
                                            const char* file, int line);

// Tells the host that credentials in `store` were saved and may be shared.
// 1 when the host was told; 0 for a NULL store.
int CPWShare(IManageStorage* store);

// Memory from the support library's allocator: NULL when out of memory.
void* SupportAlloc(std::size_t size);
// Frees memory that the support library allocated. NULL is ignored.
void SupportFree(void* block);

// Binds SupportFree now (throws detail::DelayLoadFailure when it cannot be),
// for owners whose destructor frees: a destructor must not be the first
// caller, since a binding failure there ends the process.
void BindSupportFree();
