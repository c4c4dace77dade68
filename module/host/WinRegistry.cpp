/*
 * Keeps one library reader from construction to destruction and forwards the reads to it through
 * the delay-import slots.
 */
#include "module/host/WinRegistry.h"

#include "module/host/SupportImports.h"

CWinRegistry::CWinRegistry(eRoot root, const char* key, int flag, unsigned long access)
    : reader_(nullptr) {
    // The destructor's close is bound before anything is opened: a binding
    // failure in a destructor would end the process.
    support_import::TandilRegistryClose.Bind();
    // The values of eRoot are the library's own root numbers, so a cast is enough.
    reader_ = support_import::TandilRegistryOpen(static_cast<int>(root), key, flag,
                                                 static_cast<ULONG>(access));
}

CWinRegistry::~CWinRegistry() {
    if (reader_ != nullptr) support_import::TandilRegistryClose(reader_);
}

const char* CWinRegistry::GetProfileStringA(const char* section, const char* entry,
                                            const char* defaultValue, int expand) {
    // Without a reader the caller gets its own default back, as for a missing value, so
    // construction needs no check before reading.
    if (reader_ == nullptr) return defaultValue;
    return support_import::TandilRegistryGetString(reader_, section, entry, defaultValue, expand);
}

unsigned CWinRegistry::GetProfileIntA(const char* section, const char* entry,
                                      unsigned defaultValue) {
    if (reader_ == nullptr) return defaultValue;
    return support_import::TandilRegistryGetInt(reader_, section, entry, defaultValue);
}
