// The support library's registry reader: values under one key of the
// platform registry, read by subkey ("section") and value name ("entry"),
// with a default for anything missing or of the wrong type.
#pragma once

#include <deque>
#include <string>

#include "platform/Registry.h"
#include "platform/UniqueHandle.h"

namespace tandil {

class RegistryReader {
  public:
    // root 1 = HKEY_CURRENT_USER, 2 = HKEY_LOCAL_MACHINE, anything else opens
    // nothing. flag 1 creates `key` when it is missing; flag 0 only opens it.
    // A key that cannot be opened leaves the reader giving defaults.
    RegistryReader(int root, const char* key, int flag, REGSAM access);
    RegistryReader(const RegistryReader&) = delete;
    RegistryReader& operator=(const RegistryReader&) = delete;

    // The text of REG_SZ or REG_EXPAND_SZ value `entry` under subkey
    // `section` (NULL or "": the key itself), up to its first NUL; else
    // `defaultValue`. `expand` non-zero replaces %NAME% references of a
    // REG_EXPAND_SZ from the environment. The result lives as long as the
    // reader. NULL only when the value is absent and `defaultValue` is NULL.
    const char* GetString(const char* section, const char* entry, const char* defaultValue,
                          int expand);

    // A REG_DWORD, or a REG_SZ whose text (blanks around it ignored) is a
    // decimal number below 2^32; else `defaultValue`.
    UINT GetInt(const char* section, const char* entry, UINT defaultValue);

  private:
    // Reads the value into *data and its type into *type; false when the
    // key, subkey or value is missing or unreadable.
    bool Read(const char* section, const char* entry, DWORD* type, std::string* data) const;

    detail::CRegistryKey key_;
    // Every text handed out; a deque keeps their addresses stable.
    std::deque<std::string> texts_;
};

}  // namespace tandil
