/*
 * Keeps the fields as name and value pairs in a vector, which preserves the order of first
 * setting. SetField copies text in and GetField copies it out, so the record and its caller never
 * share a buffer.
 */
#include "components/eventlog/EventRecord.h"

#include <cstring>

#include "platform/ComBoundary.h"

namespace eventlog {

namespace {

// A CoTaskMemAlloc copy of `text`, NULL when out of memory.
char* CopyText(const std::string& text) {
    // The extra byte holds the closing NUL: "Info" takes 5 bytes.
    auto* copy = static_cast<char*>(CoTaskMemAlloc(text.size() + 1));
    if (copy != nullptr) std::memcpy(copy, text.c_str(), text.size() + 1);
    return copy;
}

}  // namespace

HRESULT CEventRecord::Clear() {
    fields_.clear();
    return S_OK;
}

HRESULT CEventRecord::GetFieldCount(ULONG* count) {
    if (count == nullptr) return E_POINTER;
    *count = static_cast<ULONG>(fields_.size());
    return S_OK;
}

HRESULT CEventRecord::GetField(ULONG index, char** name, char** value) {
    // Cleared before any check, so that a failed call leaves no stale pointer behind.
    if (name != nullptr) *name = nullptr;
    if (value != nullptr) *value = nullptr;
    if (name == nullptr || value == nullptr) return E_POINTER;
    if (index >= fields_.size()) return E_INVALIDARG;
    char* nameCopy = CopyText(fields_[index].first);
    char* valueCopy = CopyText(fields_[index].second);
    // Either copy may be the one that failed. CoTaskMemFree accepts NULL, so both are freed and
    // the caller gets neither.
    if (nameCopy == nullptr || valueCopy == nullptr) {
        CoTaskMemFree(nameCopy);
        CoTaskMemFree(valueCopy);
        return E_OUTOFMEMORY;
    }
    *name = nameCopy;
    *value = valueCopy;
    return S_OK;
}

HRESULT CEventRecord::SetField(const char* name, const char* value) {
    if (name == nullptr || value == nullptr) return E_POINTER;
    if (*name == '\0' || std::strcmp(name, kEventTimeField) == 0) return E_INVALIDARG;
    // The string copies below can throw, and an exception must not leave a COM method.
    return ComBoundary([&] {
        for (auto& field : fields_) {
            if (field.first == name) {
                field.second = value;
                return S_OK;
            }
        }
        fields_.emplace_back(name, value);
        return S_OK;
    });
}

}  // namespace eventlog
