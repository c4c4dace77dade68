/*
 * Turns an event record into one line of JSON and appends it to a log file whose path is fixed
 * when the logger is made. LogRecord has the whole line formatted before AppendLine sees it, so a
 * record that cannot be read adds nothing to the file. The count belongs to the logger object and
 * covers its own successful appends.
 */
#include "components/eventlog/EventLogger.h"

#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>

#include "components/eventlog/LogFile.h"
#include "components/eventlog/Utf8.h"
#include "platform/ComBoundary.h"
#include "platform/Time.h"

namespace eventlog {

namespace {

std::string UtcTimestamp() {
    SYSTEMTIME now{};
    GetSystemTime(&now);
    char text[64];
    // Fixed-width fields, largest unit first, let the stamps sort as plain text.
    std::snprintf(text, sizeof(text), "%04u-%02u-%02uT%02u:%02u:%02u.%03uZ", now.wYear, now.wMonth,
                  now.wDay, now.wHour, now.wMinute, now.wSecond, now.wMilliseconds);
    return text;
}

// Frees the two texts of a field when it goes out of scope.
struct FieldTexts {
    // Null from the start, so the destructor is harmless when GetField fails early.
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
    // ordered_json keeps insertion order, so the time leads the line.
    object[kEventTimeField] = UtcTimestamp();
    for (ULONG i = 0; i < count; ++i) {
        FieldTexts field;
        // The time's name is reserved: such a field would overwrite the stamp.
        if (FAILED(record->GetField(i, &field.name, &field.value)) || field.name == nullptr ||
            field.value == nullptr || std::strcmp(field.name, kEventTimeField) == 0) {
            return false;
        }
        // A repeated name keeps its first position and takes the last value.
        object[ToUtf8(field.name)] = ToUtf8(field.value);
    }
    *line = object.dump() + "\n";
    return true;
}

}  // namespace

CEventLogger::CEventLogger() : path_(LogFilePath()) {}

HRESULT CEventLogger::GetLogFile(char** path) {
    if (path == nullptr) return E_POINTER;
    *path = static_cast<char*>(CoTaskMemAlloc(path_.size() + 1));
    // The caller owns the copy and frees it with CoTaskMemFree.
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
    const HRESULT hr = ComBoundary([&]() -> HRESULT {
        std::string line;
        try {
            if (!FormatLogLine(record, &line)) return E_INVALIDARG;
        } catch (const nlohmann::json::exception&) {
            // A field the JSON writer refuses.
            return E_FAIL;
        }
        return AppendLine(path_, line) ? S_OK : E_FAIL;
    });
    if (SUCCEEDED(hr)) ++recordCount_;
    return hr;
}

}  // namespace eventlog
