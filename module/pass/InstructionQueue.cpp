// The instruction queue: the items of "ProvManager" that are not yet
// completed become instructions; those due are queued in order of execution
// time, then creation time.
//
// An item is an instruction when its section has "OperationType", its
// processing state: "0" new, "1" retrieved, "2" completed. Key items share
// the numbering but have no "OperationType", so the loader passes over them.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>

#include "module/foundation/DecimalText.h"
#include "module/foundation/HResultException.h"
#include "module/foundation/InstructionTimes.h"
#include "module/host/StoredValue.h"
#include "module/instructions/InstructionNames.h"
#include "module/instructions/InstructionObject.h"
#include "module/pass/ProvManagerItems.h"
#include "module/pass/ProvisionManager.h"

namespace {

// Processing states that the loader takes up.
constexpr long kStateNew = 0;

int CompareKeys(const void* a, const void* b) {
    return CompareInstructionTimes(static_cast<const InstructionTimeKey*>(a),
                                   static_cast<const InstructionTimeKey*>(b));
}

}  // namespace

bool CProvisionManager::LoadInstructions() {
    LONG counter = 0;
    if (!ReadItemCounter(store_.Get(), &counter)) return false;
    // Counter numbers the next item, so 0 to Counter covers one number more
    // than exist; a negative Counter covers none.
    for (std::int64_t i = 0; i <= counter; ++i) {
        std::string section;
        if (!ReadItemSection(store_.Get(), static_cast<unsigned long>(i), &section)) continue;
        (void)store_->SelectSection(0, section.c_str());
        const StoredValue state = ReadStoredValue(store_.Get(), kOperationTypeValue);
        if (!state.IsPresent()) continue;
        // As atoi reads it: text that is not a number is 0, a new item.
        const long number = DecimalPrefix(state.Text());
        if (number != kStateNew && number != kStateRetrieved) continue;

        // The instruction section is still current, as MakeInstruction needs.
        std::unique_ptr<CInstructionObject> instruction(MakeInstruction(section.c_str()));
        if (IsDue(instruction.get())) {
            queue_.Append(instruction.get());
            instruction.release();  // the queue owns it now
        } else {
            instruction->MarkNotYetDue();
        }
    }
    SortInstructions();
    return !queue_.IsEmpty();
}

CInstructionObject* CProvisionManager::MakeInstruction(const char* section) {
    std::unique_ptr<CInstructionObject> instruction(new CInstructionObject(store_.Get()));
    instruction->ReadFromItem(store_.Get(), section);
    return instruction.release();
}

bool CProvisionManager::IsDue(CInstructionObject* instruction) const {
    SYSTEMTIME now{};
    GetSystemTime(&now);
    // EXECUTIONTIME is UTC. An execution time equal to now is due. One that is
    // missing or not a valid calendar time (SystemTimeToFileTime refuses it)
    // is due at once: the administrator asked for the instruction, gave no
    // usable time to wait for, and waiting would keep it retrieved forever.
    return IsDueAt(instruction->GetExecutionTime(), now);
}

void CProvisionManager::SortInstructions() {
    if (queue_.IsEmpty()) return;
    const std::size_t count = queue_.Size();
    // Without the keys the order cannot be had; ending the pass leaves the
    // instructions retrieved, and the next pass runs them in order.
    std::unique_ptr<InstructionTimeKey[]> keys(new (std::nothrow) InstructionTimeKey[count]);
    if (keys == nullptr) throw CHResultException(E_OUTOFMEMORY);
    for (std::size_t i = 0; i < count; ++i) {
        keys[i].executionTime = queue_[i]->GetExecutionTime();
        keys[i].creationTime = queue_[i]->GetCreationTime();
        keys[i].instruction = queue_[i];
    }
    std::qsort(keys.get(), count, sizeof(InstructionTimeKey), CompareKeys);
    // The capacity stays, so appending the same number again cannot fail.
    queue_.Clear();
    for (std::size_t i = 0; i < count; ++i) queue_.Append(keys[i].instruction);
}
