/*
 * Searches and edits a tree of registry keys in memory, where each key owns its values and subkeys
 * in vectors. Lookups by name share one linear search over case-folded names, so an entry's folded
 * form must stay in step with its name. Creating or setting searches first and appends only on a
 * miss, which keeps folded names unique within a key. Results point into those vectors, so adding
 * or removing an entry can leave earlier pointers dangling.
 */
#include "platform/RegistryTree.h"

#include <algorithm>

#include "platform/Registry.h"
#include "platform/Unicode.h"

namespace detail {

namespace {

template <typename Item>
auto FindByName(std::vector<Item>& items, std::string_view name) {
    // Folded once per search; the items already carry their own folded form.
    const std::u16string folded = FoldCase(name);
    return std::find_if(items.begin(), items.end(),
                        [&](const Item& item) { return item.folded == folded; });
}

}  // namespace

bool IsStringType(DWORD type) {
    return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ;
}

RegistryKey* RegistryKey::FindSubkey(std::string_view keyName) {
    const auto found = FindByName(subkeys, keyName);
    return found == subkeys.end() ? nullptr : &*found;
}

const RegistryKey* RegistryKey::FindSubkey(std::string_view keyName) const {
    // The cast selects the non-const overload; without it this would call itself endlessly.
    return const_cast<RegistryKey*>(this)->FindSubkey(keyName);
}

RegistryKey* RegistryKey::CreateSubkey(std::string_view keyName, bool* created) {
    if (RegistryKey* existing = FindSubkey(keyName)) {
        *created = false;
        return existing;
    }
    // Growing the vector may move the sibling keys, so pointers to them must be looked up again.
    RegistryKey& key = subkeys.emplace_back();
    key.name = keyName;
    key.folded = FoldCase(keyName);
    *created = true;
    return &key;
}

bool RegistryKey::DeleteSubkey(std::string_view keyName) {
    const auto found = FindByName(subkeys, keyName);
    if (found == subkeys.end()) return false;
    subkeys.erase(found);
    return true;
}

const RegistryValue* RegistryKey::FindValue(std::string_view valueName) const {
    auto& mutableValues = const_cast<std::vector<RegistryValue>&>(values);
    const auto found = FindByName(mutableValues, valueName);
    return found == mutableValues.end() ? nullptr : &*found;
}

bool RegistryKey::SetValue(std::string_view valueName, DWORD type, std::vector<BYTE> data) {
    const auto found = FindByName(values, valueName);
    if (found != values.end()) {
        // The type counts too: the same bytes going from REG_SZ to REG_EXPAND_SZ are a change.
        if (found->type == type && found->data == data) return false;
        found->type = type;
        found->data = std::move(data);
        return true;
    }
    RegistryValue& value = values.emplace_back();
    value.name = valueName;
    value.folded = FoldCase(valueName);
    value.type = type;
    value.data = std::move(data);
    return true;
}

bool RegistryKey::DeleteValue(std::string_view valueName) {
    const auto found = FindByName(values, valueName);
    if (found == values.end()) return false;
    values.erase(found);
    return true;
}

RegistryKey* FindKey(RegistryKey* root, const std::vector<std::string>& path) {
    // An empty path yields the root itself. For {"A", "B"} with no "A", key becomes null and the
    // loop stops before "B".
    RegistryKey* key = root;
    for (const std::string& name : path) {
        if (key == nullptr) break;
        key = key->FindSubkey(name);
    }
    return key;
}

const RegistryKey* FindKey(const RegistryKey* root, const std::vector<std::string>& path) {
    return FindKey(const_cast<RegistryKey*>(root), path);
}

}  // namespace detail
