// CWinRegistry: the support library's registry reader as the module uses it.
// A reader is opened on one key; each read names a subkey of it (the
// "section") and a value (the "entry") and gives a default for anything
// missing or of the wrong type.
//
// Every call binds the support library on first use and throws
// detail::DelayLoadFailure when it cannot be found. The constructor also
// binds the call the destructor makes, so that destruction never binds.
#pragma once

#include "module/host/SupportExports.h"

enum eRoot {
    eRootCurrentUser = 1,   // HKEY_CURRENT_USER
    eRootLocalMachine = 2,  // HKEY_LOCAL_MACHINE
};

// The constructor's flag: open an existing key only, or create it (and the
// keys above it) when it is missing.
inline constexpr int kRegistryOpenExisting = 0;
inline constexpr int kRegistryCreateMissing = 1;

// GetProfileStringA's last argument: return a REG_EXPAND_SZ as stored, or
// with its %NAME% references replaced from the environment (names that are
// not set stay as written). REG_SZ texts are never expanded.
inline constexpr int kRegistryAsStored = 0;
inline constexpr int kRegistryExpand = 1;

class CWinRegistry {
  public:
    // Opens `key` under `root` with `access` (KEY_READ, KEY_ALL_ACCESS...).
    // A key that cannot be opened or created leaves a reader whose every
    // read gives its default.
    CWinRegistry(eRoot root, const char* key, int flag, unsigned long access);
    virtual ~CWinRegistry();
    CWinRegistry(const CWinRegistry&) = delete;
    CWinRegistry& operator=(const CWinRegistry&) = delete;

    // The text of REG_SZ or REG_EXPAND_SZ value `entry` under subkey
    // `section` (NULL or "": the key itself), else `defaultValue`. The text
    // stays valid while the reader lives.
    const char* GetProfileStringA(const char* section, const char* entry, const char* defaultValue,
                                  int expand);

    // A REG_DWORD value, or a REG_SZ holding a decimal number below 2^32,
    // else `defaultValue`.
    unsigned GetProfileIntA(const char* section, const char* entry, unsigned defaultValue);

  private:
    TandilRegistry* reader_;  // owned; NULL only when the library ran out of memory
};
