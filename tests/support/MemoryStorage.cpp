/*
 * Implements a small section store in maps: SelectSection sets the name that later reads, writes,
 * listings and deletions work on. Values and the names marked protected live in two separate maps,
 * so each change has to keep both in step. SetProtection only flips a flag, which ReadValue and
 * WriteValue consult.
 */
#include "tests/support/MemoryStorage.h"

#include <cstring>

namespace {

// The store's answer to a protected value without protection objects.
constexpr HRESULT kAccessDenied = HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED);

}  // namespace

HRESULT CMemoryStorage::QueryInterface(REFIID iid, void** object) {
    if (object == nullptr) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IManageStorage) {
        *object = static_cast<IManageStorage*>(this);
        AddRef();
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

HRESULT CMemoryStorage::SelectSection(LONG, const char* section) {
    if (section == nullptr) return E_POINTER;
    // Selecting creates nothing; the section appears with its first write.
    current_ = section;
    return S_OK;
}

HRESULT CMemoryStorage::Save() {
    ++saves_;
    return S_OK;
}

HRESULT CMemoryStorage::DeleteSection() {
    // The section stays selected, so a later write creates it afresh. Its protected names go too,
    // or a value rewritten there could not be told from a protected one.
    sections_.erase(current_);
    protectedNames_.erase(current_);
    return S_OK;
}

HRESULT CMemoryStorage::ListValueNames(char** list, DWORD* size) {
    if (list == nullptr) return E_POINTER;
    *list = nullptr;
    std::string block;
    const auto found = sections_.find(current_);
    if (found != sections_.end()) {
        for (const auto& [name, value] : found->second) block.append(name).push_back('\0');
    }
    // The extra NUL ends the list: names "a" and "bc" give 2 + 3 + 1 = 6 bytes, an empty or absent
    // section a single NUL. The caller frees the block with CoTaskMemFree.
    block.push_back('\0');
    *list = static_cast<char*>(CoTaskMemAlloc(block.size()));
    if (*list == nullptr) return E_OUTOFMEMORY;
    std::memcpy(*list, block.data(), block.size());
    if (size != nullptr) *size = static_cast<DWORD>(block.size());
    return S_OK;
}

HRESULT CMemoryStorage::ReadValue(const char* name, BYTE** data, DWORD* length) {
    if (name == nullptr || data == nullptr) return E_POINTER;
    *data = nullptr;
    const auto section = sections_.find(current_);
    if (section == sections_.end()) return E_FAIL;
    const auto value = section->second.find(name);
    if (value == section->second.end()) return E_FAIL;
    // Checked after the lookups, so access denied means that the value exists.
    if (!protection_ && protectedNames_[current_].count(name) != 0) return kAccessDenied;
    // A fresh exact-size block each time; the previous one goes, as the
    // store's bytes do at its next call. Zero-length values still get a
    // non-NULL pointer.
    lastRead_ = std::vector<BYTE>(value->second.begin(), value->second.end());
    static BYTE emptyValue = 0;
    *data = lastRead_.empty() ? &emptyValue : lastRead_.data();
    if (length != nullptr) *length = static_cast<DWORD>(value->second.size());
    return S_OK;
}

HRESULT CMemoryStorage::WriteValue(const char* name, const BYTE* data, DWORD length, LONG protect) {
    if (name == nullptr) return E_POINTER;
    // Deletion comes before the protection check and succeeds even when nothing is there. Non-NULL
    // data of length 0 goes on and stores an empty value.
    if (data == nullptr && length == 0) {
        const auto section = sections_.find(current_);
        if (section != sections_.end()) section->second.erase(name);
        protectedNames_[current_].erase(name);
        return S_OK;
    }
    if (data == nullptr) return E_POINTER;
    // Refused before anything is stored, so the old value survives.
    if (protect != 0 && !protection_) return kAccessDenied;
    sections_[current_][name].assign(reinterpret_cast<const char*>(data), length);
    if (protect != 0) {
        protectedNames_[current_].insert(name);
    } else {
        protectedNames_[current_].erase(name);
    }
    return S_OK;
}

HRESULT CMemoryStorage::SetProtection(IUnknown* a, IUnknown* b) {
    protection_ = a != nullptr && b != nullptr;
    return S_OK;
}
