/*
 * Forwards each call to its delay-import slot, which binds the export on first use, and passes the
 * results through unchanged.
 */
#include "module/host/SupportLibrary.h"

#include "module/host/SupportImports.h"

IUnknown* GetClassFromFactoryWithSourceInfo(const char* path, REFCLSID clsid, const char* caller,
                                            const char* file, int line) {
    return support_import::TandilGetClassFromFactory(path, &clsid, caller, file, line);
}

int CPWShare(IManageStorage* store) { return support_import::TandilPWShare(store); }

void* SupportAlloc(std::size_t size) { return support_import::TandilAlloc(size); }

void SupportFree(void* block) { support_import::TandilFree(block); }

// Resolves the slot without calling it, so no block is needed.
void BindSupportFree() { support_import::TandilFree.Bind(); }
