/*
 * Walks the numbered entries of one index section and follows each to the section it names,
 * gathering that section's values into a list in number order. The store has a single current
 * section that every read depends on, so the loop keeps switching between the index and the item.
 */
#include "admin/QueueReader.h"

#include "module/foundation/TimeStamp.h"
#include "module/host/StoredValueCodec.h"
#include "module/instructions/InstructionNames.h"
#include "module/pass/ProvisionNames.h"

namespace admin {

std::vector<QueueItem> ReadQueueItems(IManageStorage* store) {
    std::vector<QueueItem> items;
    (void)store->SelectSection(0, kProvManagerSection);
    DWORD stored = 0;
    if (!ReadStoredCounter(store, kCounterValue, &stored)) return items;
    const LONG counter = static_cast<LONG>(stored);
    if (counter < 0) return items;
    // Counter is itself a visited number: 2 visits 0, 1 and 2. The 64-bit index can step past the
    // largest LONG, so the loop ends even for that counter.
    for (LONGLONG i = 0; i <= counter; ++i) {
        QueueItem item;
        item.number = static_cast<DWORD>(i);
        (void)store->SelectSection(0, kProvManagerSection);
        if (!ReadStoredText(store, NumberedName(kProvItemPrefix, item.number).c_str(),
                            &item.section)) {
            continue;
        }
        (void)store->SelectSection(0, item.section.c_str());
        // Presence alone decides the kind, whatever the text says. Both values are read before
        // choosing, so an item with both is an instruction that still carries its keyType.
        const bool instruction = ReadStoredText(store, kOperationTypeValue, &item.state);
        const bool key = ReadStoredText(store, kKeyTypeValue, &item.keyType);
        item.kind = instruction ? QueueItemKind::kInstruction
                    : key       ? QueueItemKind::kKey
                                : QueueItemKind::kOther;
        const std::pair<const char*, std::string*> texts[] = {
            {kInstructionTypeValue, &item.operation},  {kConfigKeyValue, &item.configKey},
            {kConfigNameValue, &item.configName},      {kResultCodeValue, &item.resultCode},
            {kResultsDescriptionValue, &item.description}, {kExecutionTimeValue, &item.executionTime},
        };
        for (const auto& [name, text] : texts) (void)ReadStoredText(store, name, text);
        const StoredValue stamp = ReadStoredValue(store, kModifiedValue);
        // A stamp that is absent or does not decode leaves modified empty; the item is listed all
        // the same.
        SYSTEMTIME modified{};
        if (stamp.IsPresent() && DecodeTimeStamp(stamp.data, stamp.length, &modified)) {
            item.modified = modified;
        }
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
