#include "components/eventlog/EventLogger.h"

#include <cstdio>
#include <cstring>
#include <exception>
#include <nlohmann/json.hpp>

#include "components/eventlog/LogFile.h"
#include "components/eventlog/ServerLock.h"
#include "components/eventlog/Utf8.h"
#include "platform/Time.h"

namespace eventlog {

namespace {

std::string UtcTimestamp() {
    SYSTEMTIME now{};
    GetSystemTime(&now);
    char text[64];
    std::snprintf(text, sizeof(text), "%04u-%02u-%02uT%02u:%02u:%02u.%03uZ", now.wYear, now.wMonth,
                  now.wDay, now.wHour, now.wMinute, now.wSecond, now.wMilliseconds);
    return text;
}

// Frees the two texts of a field when it goes out of scope.
struct FieldTexts {
    char* name = nullptr;
    char* value = nullptr;
    ~FieldTexts() {
        CoTaskMemFree(name);
        CoTaskMemFree(value);
    }
};

// The line for `record` at the current time, with its newline; false when a
// field cannot be read.
bool FormatLogLine(IEventRecord* record, std::string* line) {
    ULONG count = 0;
    if (FAILED(record->GetFieldCount(&count))) return false;
    nlohmann::ordered_json object;
    object[kEventTimeField] = UtcTimestamp();
    for (ULONG i = 0; i < count; ++i) {
        FieldTexts field;
        if (FAILED(record->GetField(i, &field.name, &field.value)) || field.name == nullptr ||
            field.value == nullptr || std::strcmp(field.name, kEventTimeField) == 0) {
            return false;
        }
        object[ToUtf8(field.name)] = ToUtf8(field.value);
    }
    *line = object.dump() + "\n";
    return true;
}

}  // namespace

CEventLogger::CEventLogger() : path_(LogFilePath()) { LockServer(); }

CEventLogger::~CEventLogger() { UnlockServer(); }

HRESULT CEventLogger::QueryInterface(REFIID iid, void** object) {
    if (object == nullptr) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IEventLogger) {
        *object = static_cast<IEventLogger*>(this);
        AddRef();
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

ULONG CEventLogger::AddRef() { return ++references_; }

ULONG CEventLogger::Release() {
    const ULONG remaining = --references_;
    if (remaining == 0) delete this;
    return remaining;
}

HRESULT CEventLogger::GetLogFile(char** path) {
    if (path == nullptr) return E_POINTER;
    *path = static_cast<char*>(CoTaskMemAlloc(path_.size() + 1));
    if (*path == nullptr) return E_OUTOFMEMORY;
    std::memcpy(*path, path_.c_str(), path_.size() + 1);
    return S_OK;
}

HRESULT CEventLogger::GetRecordCount(ULONG* count) {
    if (count == nullptr) return E_POINTER;
    *count = recordCount_.load();
    return S_OK;
}

HRESULT CEventLogger::LogRecord(IEventRecord* record, LONG flags) {
    if (record == nullptr) return E_POINTER;
    if (flags != 0) return E_INVALIDARG;
    try {
        std::string line;
        if (!FormatLogLine(record, &line)) return E_INVALIDARG;
        if (!AppendLine(path_, line)) return E_FAIL;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (const std::exception&) {
        return E_FAIL;
    }
    ++recordCount_;
    return S_OK;
}

}  // namespace eventlog
