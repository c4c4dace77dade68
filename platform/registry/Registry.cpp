#include "platform/Registry.h"

#include <cstring>
#include <mutex>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "platform/registry/RegistryHive.h"
#include "platform/text/Unicode.h"

namespace {

using detail::RegistryHive;
using detail::RegistryKey;

// What a handle refers to: a hive and the key's path from its root. Keys are
// found by path on every call, so a handle stays valid when the file is
// re-read, and one whose key was deleted reports ERROR_KEY_DELETED.
struct OpenKey {
    RegistryHive* hive = nullptr;
    std::vector<std::string> path;  // UTF-8, spelled as stored
    REGSAM access = 0;
};

// Process-wide registry state. Never destroyed, so that keys closed by other
// statics' destructors at exit still find it.
struct State {
    std::mutex mutex;
    RegistryHive machine{"HKEY_LOCAL_MACHINE", "machine.reg"};
    RegistryHive user{"HKEY_CURRENT_USER", "user.reg"};
    // Handles are numbers, never addresses, so an unknown or closed one is
    // only a failed lookup.
    std::unordered_map<ULONG_PTR, OpenKey> handles;
    ULONG_PTR nextHandle = 0x1000;
    std::string lastHiveError;
};

State& Registry() {
    static State* state = new State;
    return *state;
}

// Caller holds the mutex.
bool Resolve(State& state, HKEY key, OpenKey* open) {
    if (key == HKEY_LOCAL_MACHINE || key == HKEY_CURRENT_USER) {
        *open =
            OpenKey{key == HKEY_LOCAL_MACHINE ? &state.machine : &state.user, {}, KEY_ALL_ACCESS};
        return true;
    }
    const auto found = state.handles.find(reinterpret_cast<ULONG_PTR>(key));
    if (found == state.handles.end()) return false;
    *open = found->second;
    return true;
}

HKEY AddHandle(State& state, OpenKey open) {
    const ULONG_PTR number = state.nextHandle;
    state.nextHandle += 4;
    state.handles.emplace(number, std::move(open));
    return reinterpret_cast<HKEY>(number);
}

// Refreshes the hive, remembering where a malformed one failed.
DWORD RefreshHive(State& state, RegistryHive* hive) {
    const DWORD status = hive->Refresh();
    if (status == ERROR_BADDB) state.lastHiveError = hive->LastError();
    return status;
}

DWORD ModifyHive(State& state, RegistryHive* hive, const RegistryHive::Change& change) {
    const DWORD status = hive->Modify(change);
    if (status == ERROR_BADDB) state.lastHiveError = hive->LastError();
    return status;
}

// ANSI names to UTF-8. A line break cannot be written in the hive file's
// quoted names, so names holding one are refused.
bool NameToUtf8(LPCSTR name, std::string* utf8) {
    const std::string_view ansi = name == nullptr ? std::string_view() : std::string_view(name);
    if (ansi.find_first_of("\r\n") != std::string_view::npos) return false;
    *utf8 = detail::Utf16ToUtf8(detail::AnsiToUtf16(ansi));
    return true;
}

// The components of a subkey path; empty ones (doubled or trailing
// backslashes) are skipped.
bool SplitPath(LPCSTR subKey, std::vector<std::string>* names) {
    names->clear();
    if (subKey == nullptr) return true;
    const std::string_view path(subKey);
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('\\', start);
        if (end == std::string_view::npos) end = path.size();
        if (end > start) {
            std::string name;
            if (!NameToUtf8(std::string(path.substr(start, end - start)).c_str(), &name)) {
                return false;
            }
            names->push_back(std::move(name));
        }
        start = end + 1;
    }
    return true;
}

// The common start of opening `subKey` below `key`: resolves the handle,
// splits the path (a name that cannot be stored gives `badName`) and brings
// the hive up to date. Caller holds the mutex.
DWORD PrepareOpen(State& state, HKEY key, LPCSTR subKey, DWORD badName, OpenKey* parent,
                  std::vector<std::string>* names) {
    if (!Resolve(state, key, parent)) return ERROR_INVALID_HANDLE;
    if (!SplitPath(subKey, names)) return badName;
    return RefreshHive(state, parent->hive);
}

// Finds the key `names` below the key at `from`, filling *path with the
// names as stored. In a const tree a missing key is ERROR_FILE_NOT_FOUND;
// in a mutable one it is created, and *created set.
template <typename Tree>
DWORD WalkPath(Tree* root, const std::vector<std::string>& from,
               const std::vector<std::string>& names, std::vector<std::string>* path,
               bool* created) {
    Tree* key = detail::FindKey(root, from);
    if (key == nullptr) return ERROR_KEY_DELETED;
    *path = from;
    for (const std::string& name : names) {
        Tree* next = key->FindSubkey(name);
        if (next == nullptr) {
            if constexpr (std::is_const_v<Tree>) {
                return ERROR_FILE_NOT_FOUND;
            } else {
                bool added = false;
                next = key->CreateSubkey(name, &added);
                *created = *created || added;
            }
        }
        key = next;
        path->push_back(key->name);
    }
    return ERROR_SUCCESS;
}

// The bytes the narrow functions see: string types converted from UTF-16 to
// code page 1252 (an odd last byte is dropped), the rest as stored.
std::vector<BYTE> AnsiData(const detail::RegistryValue& value) {
    if (!detail::IsStringType(value.type)) return value.data;
    const std::string ansi = detail::Utf16ToAnsi(detail::Utf16FromLittleEndian(value.data));
    return std::vector<BYTE>(ansi.begin(), ansi.end());
}

}  // namespace

extern "C" LSTATUS RegOpenKeyExA(HKEY key, LPCSTR subKey, DWORD, REGSAM access, HKEY* result) {
    if (result == nullptr) return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    State& state = Registry();
    std::lock_guard<std::mutex> lock(state.mutex);
    OpenKey parent;
    std::vector<std::string> names;
    if (const DWORD status = PrepareOpen(state, key, subKey, ERROR_FILE_NOT_FOUND, &parent, &names);
        status != ERROR_SUCCESS) {
        return status;
    }
    OpenKey opened{parent.hive, {}, access};
    bool created = false;
    if (const DWORD status =
            WalkPath(&parent.hive->Root(), parent.path, names, &opened.path, &created);
        status != ERROR_SUCCESS) {
        return status;
    }
    *result = AddHandle(state, std::move(opened));
    return ERROR_SUCCESS;
}

extern "C" LSTATUS RegCreateKeyExA(HKEY key, LPCSTR subKey, DWORD, LPSTR, DWORD, REGSAM access,
                                   void*, HKEY* result, DWORD* disposition) {
    if (result == nullptr || subKey == nullptr) return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    State& state = Registry();
    std::lock_guard<std::mutex> lock(state.mutex);
    OpenKey parent;
    std::vector<std::string> names;
    if (const DWORD status =
            PrepareOpen(state, key, subKey, ERROR_INVALID_PARAMETER, &parent, &names);
        status != ERROR_SUCCESS) {
        return status;
    }
    if (parent.path.size() + names.size() > detail::kMaxKeyDepth) return ERROR_INVALID_PARAMETER;
    OpenKey opened{parent.hive, {}, access};
    bool created = false;
    DWORD status = WalkPath(&parent.hive->Root(), parent.path, names, &opened.path, &created);
    if (status == ERROR_FILE_NOT_FOUND) {
        if ((parent.access & KEY_CREATE_SUB_KEY) == 0) return ERROR_ACCESS_DENIED;
        status = ModifyHive(state, parent.hive, [&](RegistryKey* root, bool* changed) {
            // Another process may have created it meanwhile.
            created = false;
            const DWORD walked = WalkPath(root, parent.path, names, &opened.path, &created);
            *changed = created;
            return walked;
        });
    }
    if (status != ERROR_SUCCESS) return status;
    if (disposition != nullptr) {
        *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    }
    *result = AddHandle(state, std::move(opened));
    return ERROR_SUCCESS;
}

extern "C" LSTATUS RegQueryValueExA(HKEY key, LPCSTR name, DWORD* reserved, DWORD* type, BYTE* data,
                                    DWORD* size) {
    if (reserved != nullptr || (data != nullptr && size == nullptr)) {
        return ERROR_INVALID_PARAMETER;
    }
    State& state = Registry();
    std::lock_guard<std::mutex> lock(state.mutex);
    OpenKey open;
    if (!Resolve(state, key, &open)) return ERROR_INVALID_HANDLE;
    if ((open.access & KEY_QUERY_VALUE) == 0) return ERROR_ACCESS_DENIED;
    std::string valueName;
    if (!NameToUtf8(name, &valueName)) return ERROR_FILE_NOT_FOUND;
    if (const DWORD status = RefreshHive(state, open.hive); status != ERROR_SUCCESS) return status;
    const RegistryKey* found = detail::FindKey(&open.hive->Root(), open.path);
    if (found == nullptr) return ERROR_KEY_DELETED;
    const detail::RegistryValue* value = found->FindValue(valueName);
    if (value == nullptr) return ERROR_FILE_NOT_FOUND;
    const std::vector<BYTE> bytes = AnsiData(*value);
    const auto needed = static_cast<DWORD>(bytes.size());
    if (type != nullptr) *type = value->type;
    if (data == nullptr) {
        if (size != nullptr) *size = needed;
        return ERROR_SUCCESS;
    }
    if (*size < needed) {
        *size = needed;
        return ERROR_MORE_DATA;
    }
    if (needed != 0) std::memcpy(data, bytes.data(), needed);
    // A string stored without its terminator gets one when there is room;
    // it is not counted.
    if (detail::IsStringType(value->type) && *size > needed && (needed == 0 || bytes.back() != 0)) {
        data[needed] = 0;
    }
    *size = needed;
    return ERROR_SUCCESS;
}

extern "C" LSTATUS RegSetValueExA(HKEY key, LPCSTR name, DWORD, DWORD type, const BYTE* data,
                                  DWORD size) {
    if (data == nullptr && size != 0) return ERROR_INVALID_PARAMETER;
    State& state = Registry();
    std::lock_guard<std::mutex> lock(state.mutex);
    OpenKey open;
    if (!Resolve(state, key, &open)) return ERROR_INVALID_HANDLE;
    if ((open.access & KEY_SET_VALUE) == 0) return ERROR_ACCESS_DENIED;
    std::string valueName;
    if (!NameToUtf8(name, &valueName)) return ERROR_INVALID_PARAMETER;
    std::vector<BYTE> stored(data, data + size);
    if (detail::IsStringType(type)) {
        stored = detail::Utf16ToLittleEndian(
            detail::AnsiToUtf16(std::string_view(reinterpret_cast<const char*>(data), size)));
    }
    return ModifyHive(state, open.hive, [&](RegistryKey* root, bool* changed) -> DWORD {
        RegistryKey* found = detail::FindKey(root, open.path);
        if (found == nullptr) return ERROR_KEY_DELETED;
        *changed = found->SetValue(valueName, type, std::move(stored));
        return ERROR_SUCCESS;
    });
}

extern "C" LSTATUS RegDeleteValueA(HKEY key, LPCSTR name) {
    State& state = Registry();
    std::lock_guard<std::mutex> lock(state.mutex);
    OpenKey open;
    if (!Resolve(state, key, &open)) return ERROR_INVALID_HANDLE;
    if ((open.access & KEY_SET_VALUE) == 0) return ERROR_ACCESS_DENIED;
    std::string valueName;
    if (!NameToUtf8(name, &valueName)) return ERROR_FILE_NOT_FOUND;
    return ModifyHive(state, open.hive, [&](RegistryKey* root, bool* changed) -> DWORD {
        RegistryKey* found = detail::FindKey(root, open.path);
        if (found == nullptr) return ERROR_KEY_DELETED;
        *changed = found->DeleteValue(valueName);
        return *changed ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
    });
}

extern "C" LSTATUS RegCloseKey(HKEY key) {
    if (key == HKEY_LOCAL_MACHINE || key == HKEY_CURRENT_USER) return ERROR_SUCCESS;
    State& state = Registry();
    std::lock_guard<std::mutex> lock(state.mutex);
    return state.handles.erase(reinterpret_cast<ULONG_PTR>(key)) == 1 ? ERROR_SUCCESS
                                                                      : ERROR_INVALID_HANDLE;
}

namespace detail {

std::string LastHiveError() {
    State& state = Registry();
    std::lock_guard<std::mutex> lock(state.mutex);
    return state.lastHiveError;
}

void ReloadRegistryForTesting() {
    State& state = Registry();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.machine.Forget();
    state.user.Forget();
    state.lastHiveError.clear();
}

}  // namespace detail
