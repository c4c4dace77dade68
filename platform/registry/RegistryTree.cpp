/*
 * Gives the key tree its lookups by name, its inserts and its removals. Each method that takes a
 * name folds it with FoldCase first and passes the folded form to NamedList, so spellings that
 * differ in case reach one item, while `name` keeps the spelling of the call that added it.
 * FindKey chains the subkey lookups into a walk down a path.
 */
#include "platform/registry/RegistryTree.h"

#include "platform/Registry.h"
#include "platform/text/Unicode.h"

namespace detail {

bool IsStringType(DWORD type) {
    return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ;
}

RegistryKey* RegistryKey::FindSubkey(std::string_view keyName) {
    return subkeys.Find(FoldCase(keyName));
}

const RegistryKey* RegistryKey::FindSubkey(std::string_view keyName) const {
    return subkeys.Find(FoldCase(keyName));
}

RegistryKey* RegistryKey::CreateSubkey(std::string_view keyName, bool* created) {
    std::u16string folded = FoldCase(keyName);
    if (RegistryKey* existing = subkeys.Find(folded)) {
        *created = false;
        return existing;
    }
    RegistryKey key;
    key.name = keyName;
    // Must be set before Add, which indexes the item under it.
    key.folded = std::move(folded);
    *created = true;
    return &subkeys.Add(std::move(key));
}

bool RegistryKey::DeleteSubkey(std::string_view keyName) {
    return subkeys.Erase(FoldCase(keyName));
}

const RegistryValue* RegistryKey::FindValue(std::string_view valueName) const {
    return values.Find(FoldCase(valueName));
}

bool RegistryKey::SetValue(std::string_view valueName, DWORD type, std::vector<BYTE> data) {
    std::u16string folded = FoldCase(valueName);
    if (RegistryValue* found = values.Find(folded)) {
        // Equal bytes under another type still count as a change.
        if (found->type == type && found->data == data) return false;
        found->type = type;
        found->data = std::move(data);
        return true;
    }
    RegistryValue value;
    value.name = valueName;
    value.folded = std::move(folded);
    value.type = type;
    value.data = std::move(data);
    values.Add(std::move(value));
    return true;
}

bool RegistryKey::DeleteValue(std::string_view valueName) {
    return values.Erase(FoldCase(valueName));
}

RegistryKey* FindKey(RegistryKey* root, const std::vector<std::string>& path) {
    RegistryKey* key = root;
    for (const std::string& name : path) {
        // An earlier name was missing. An empty path never gets here and returns root itself.
        if (key == nullptr) break;
        key = key->FindSubkey(name);
    }
    return key;
}

const RegistryKey* FindKey(const RegistryKey* root, const std::vector<std::string>& path) {
    // The shared walk only looks names up, so dropping const changes nothing.
    return FindKey(const_cast<RegistryKey*>(root), path);
}

}  // namespace detail
