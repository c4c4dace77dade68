// The in-memory form of one registry hive: a tree of keys, each with its
// values. Names are UTF-8 and spelled as first written; lookups ignore case
// as lstrcmpiA does. Keys and values keep the order in which they were first
// written (file order, new ones last). Finding, adding and replacing a value
// or subkey by name takes constant time (a hashed index on the folded name
// beside each list), so a key of many values parses in linear time;
// deleting one takes time linear in the size of its list.
//
// Value data is held as the platform holds it: the string types (REG_SZ,
// REG_EXPAND_SZ, REG_MULTI_SZ) as UTF-16LE bytes, every other type as the
// bytes given. The narrow functions convert at their boundary.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/Types.h"

namespace detail {

// The deepest a key may lie below its root, as on the platform (512 levels).
// Every walk over the tree (copying, writing, destroying it) recurses once per
// level, so this also bounds their stack use.
inline constexpr size_t kMaxKeyDepth = 512;

// True for REG_SZ, REG_EXPAND_SZ and REG_MULTI_SZ.
bool IsStringType(DWORD type);

// Items in the order they were added, each found by its `folded` name.
// Read like a vector; changed only through Find, Add and Erase, which keep
// the index in step with the list.
template <typename Item>
class NamedList {
  public:
    using const_iterator = typename std::vector<Item>::const_iterator;

    const_iterator begin() const { return items_.begin(); }
    const_iterator end() const { return items_.end(); }
    size_t size() const { return items_.size(); }
    bool empty() const { return items_.empty(); }
    const Item& operator[](size_t index) const { return items_[index]; }

    // The item whose folded name is `folded`, or nullptr. Not owned; valid
    // until the list changes.
    Item* Find(const std::u16string& folded) {
        const auto found = index_.find(folded);
        return found == index_.end() ? nullptr : &items_[found->second];
    }
    const Item* Find(const std::u16string& folded) const {
        return const_cast<NamedList*>(this)->Find(folded);
    }

    // Appends `item`, whose folded name no item has yet.
    Item& Add(Item item) {
        index_.emplace(item.folded, items_.size());
        return items_.emplace_back(std::move(item));
    }

    // Removes the item called `folded`; false when there is none.
    bool Erase(const std::u16string& folded) {
        const auto found = index_.find(folded);
        if (found == index_.end()) return false;
        const size_t position = found->second;
        index_.erase(found);
        items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(position));
        for (auto& [name, at] : index_) {
            if (at > position) --at;
        }
        return true;
    }

  private:
    std::vector<Item> items_;
    std::unordered_map<std::u16string, size_t> index_;
};

struct RegistryValue {
    std::string name;  // "" is the key's default value
    std::u16string folded;
    DWORD type = 0;
    std::vector<BYTE> data;
};

struct RegistryKey {
    std::string name;
    std::u16string folded;
    NamedList<RegistryValue> values;
    NamedList<RegistryKey> subkeys;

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
