// The in-memory form of one registry hive: a tree of keys, each with its
// values. Names are UTF-8 and spelled as first written; lookups ignore case
// as lstrcmpiA does. Keys and values keep the order in which they were first
// written (file order, new ones last).
//
// Value data is held as the platform holds it: the string types (REG_SZ,
// REG_EXPAND_SZ, REG_MULTI_SZ) as UTF-16LE bytes, every other type as the
// bytes given. The narrow functions convert at their boundary.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/Types.h"

namespace detail {

// The deepest a key may lie below its root, as on the platform (512 levels).
// Every walk over the tree (copying, writing, destroying it) recurses once per
// level, so this also bounds their stack use.
inline constexpr size_t kMaxKeyDepth = 512;

// True for REG_SZ, REG_EXPAND_SZ and REG_MULTI_SZ.
bool IsStringType(DWORD type);

struct RegistryValue {
    std::string name;  // "" is the key's default value
    std::u16string folded;
    DWORD type = 0;
    std::vector<BYTE> data;
};

struct RegistryKey {
    std::string name;
    std::u16string folded;
    std::vector<RegistryValue> values;
    std::vector<RegistryKey> subkeys;

    // Not owned; valid until the tree changes.
    RegistryKey* FindSubkey(std::string_view keyName);
    const RegistryKey* FindSubkey(std::string_view keyName) const;
    // Returns the existing subkey or a new last one; *created tells which.
    RegistryKey* CreateSubkey(std::string_view keyName, bool* created);
    // Removes the subkey with everything below it; false when there is none.
    bool DeleteSubkey(std::string_view keyName);

    const RegistryValue* FindValue(std::string_view valueName) const;
    // Replaces the data and type of an existing value (its spelling stays) or
    // adds a new last value. Returns false when nothing changed.
    bool SetValue(std::string_view valueName, DWORD type, std::vector<BYTE> data);
    // False when there is no such value.
    bool DeleteValue(std::string_view valueName);
};

// The key at `path` (names from the root down), or nullptr. Not owned.
RegistryKey* FindKey(RegistryKey* root, const std::vector<std::string>& path);
const RegistryKey* FindKey(const RegistryKey* root, const std::vector<std::string>& path);

}  // namespace detail
