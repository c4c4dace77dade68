// What the administrator sees of a user's "ProvManager" queue: every item,
// instruction or key, with the result the last pass wrote into it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "module/host/ManageStorage.h"
#include "platform/Time.h"

namespace admin {

enum class QueueItemKind {
    kInstruction,  // its section has "OperationType"
    kKey,          // its section has "KEYTYPE" (and no "OperationType")
    kOther,        // neither: a pass passes over it
};

// One item as its section holds it now; a value the section lacks is empty.
struct QueueItem {
    DWORD number = 0;             // n of "ProvItem<n>"
    std::string section;          // the text of "ProvItem<n>"
    QueueItemKind kind = QueueItemKind::kOther;
    std::string keyType;          // "KEYTYPE"
    std::string operation;        // "INSTRUCTIONTYPE"
    std::string configKey;        // "ConfigKey"
    std::string configName;       // "ConfigName"
    std::string state;            // "OperationType": "0" new, "1" retrieved, "2" completed
    std::string resultCode;       // "ResultCode": "Retrieved", "SUCCESS", "FAILED" ("KEYS")
    std::string description;      // "RESULTSDESCRIPTION"
    std::string executionTime;    // "EXECUTIONTIME", the UTC time text
    std::optional<SYSTEMTIME> modified;  // "Modified", 16 bytes of local time; else none
};

// Every item that "ProvManager" lists, visiting the numbers a pass visits (0
// to Counter, both included) and skipping the numbers without an item name.
// No Counter, or a negative one: no items. Reads only unprotected values and
// writes nothing.
std::vector<QueueItem> ReadQueueItems(IManageStorage* store);

// "new", "retrieved", "completed" for the states "0", "1", "2"; the text
// itself for anything else.
std::string StateName(const std::string& state);

}  // namespace admin
