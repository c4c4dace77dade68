#include "admin/QueueReader.h"

#include "admin/StoreValues.h"
#include "module/foundation/TimeStamp.h"
#include "module/instructions/InstructionNames.h"
#include "module/pass/ProvisionNames.h"

namespace admin {

std::vector<QueueItem> ReadQueueItems(IManageStorage* store) {
    std::vector<QueueItem> items;
    (void)store->SelectSection(0, kProvManagerSection);
    LONG counter = 0;
    if (!ReadCounter(store, kCounterValue, &counter) || counter < 0) return items;
    for (LONGLONG i = 0; i <= counter; ++i) {
        QueueItem item;
        item.number = static_cast<DWORD>(i);
        (void)store->SelectSection(0, kProvManagerSection);
        if (!ReadText(store, ItemName(kProvItemPrefix, item.number).c_str(), &item.section)) {
            continue;
        }
        (void)store->SelectSection(0, item.section.c_str());
        const bool instruction = ReadText(store, kOperationTypeValue, &item.state);
        const bool key = ReadText(store, kKeyTypeValue, &item.keyType);
        item.kind = instruction ? QueueItemKind::kInstruction
                    : key       ? QueueItemKind::kKey
                                : QueueItemKind::kOther;
        const std::pair<const char*, std::string*> texts[] = {
            {kInstructionTypeValue, &item.operation},  {kConfigKeyValue, &item.configKey},
            {kConfigNameValue, &item.configName},      {kResultCodeValue, &item.resultCode},
            {kResultsDescriptionValue, &item.description}, {kExecutionTimeValue, &item.executionTime},
        };
        for (const auto& [name, text] : texts) (void)ReadText(store, name, text);
        BYTE* data = nullptr;
        DWORD length = 0;
        (void)store->ReadValue(kModifiedValue, &data, &length);
        SYSTEMTIME modified{};
        if (data != nullptr && DecodeTimeStamp(data, length, &modified)) item.modified = modified;
        items.push_back(std::move(item));
    }
    return items;
}

std::string StateName(const std::string& state) {
    if (state == "0") return "new";
    if (state == "1") return "retrieved";
    if (state == "2") return "completed";
    return state;
}

}  // namespace admin
