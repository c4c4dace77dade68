// Feeds arbitrary instruction sections through CInstructionObject: reading
// them, every accessor (the decrypting ones with a real key container and a
// key header taken from the input) and the results, over an in-memory store.
//
// Input format: a sequence of records, read until the input ends:
//
//   byte 0     slot: the value it fills, modulo the number of slots
//   bytes 1-2  length n, least significant byte first
//   bytes 3..  n bytes of content (fewer when the input ends first)
//
// Slots 0 to 22 are the values of the instruction section (kValueNames);
// a slot used twice keeps the later content. Slot 23 is the instruction key
// header given to SetKeyHeader after the read; slot 24 is a result to write:
// its content up to the first NUL is the result word, the rest the
// description, and n modulo 3 the processing state. Without slot 24 a
// success is written. Slot 25 is the value "ModifyTargets" (after the
// others, so that the seeds keep their slots).
//
// Run with WENDARO_HOME set to a scratch folder: the key container and the
// registry hives live there. No event manager is configured, so each result
// reads the registry through the support library and sends nothing.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "module/foundation/SecureBuffer.h"
#include "module/instructions/InstructionNames.h"
#include "module/instructions/InstructionObject.h"
#include "module/keys/KeyContainer.h"
#include "tests/support/MemoryStorage.h"

namespace {

constexpr char kSection[] = "FuzzInstruction";

const char* const kValueNames[] = {
    kUidValue,          kOperationTypeValue,     kResultCodeValue,     kResultsDescriptionValue,
    kSsoUserIdValue,    kConfigKeyValue,         kUserIdValue,         kPasswordValue,
    kThirdFieldValue,   kFourthFieldValue,       kProvisioningAgentValue, kInstructionTypeValue,
    kExecutionTimeValue, kCreationTimeValue,     "INSTRUCTIONKEY0",    "INSTRUCTIONKEY1",
    "INSTRUCTIONKEY2",  "INSTRUCTIONKEY3",       kInstructionCspValue, kConfigNameValue,
    kDescriptionValue,  kModifiedValue,          kLastUsedValue,
};
constexpr std::size_t kValueSlots = std::size(kValueNames);
constexpr std::size_t kHeaderSlot = kValueSlots;
constexpr std::size_t kResultSlot = kValueSlots + 1;
constexpr std::size_t kTargetsSlot = kValueSlots + 2;
constexpr std::size_t kSlots = kValueSlots + 3;

CKeyContainer* keys = nullptr;

// Reads every byte, so that the address sanitizer sees a buffer shorter
// than its reported length.
void Touch(const BYTE* bytes, DWORD length) {
    if (bytes == nullptr) return;
    volatile BYTE sink = 0;
    for (DWORD i = 0; i < length; ++i) sink = sink ^ bytes[i];
}

void Decrypted(BYTE* value, DWORD count) {
    if (value == nullptr) return;
    // The accessor promises a 0 byte after the plaintext.
    if (value[count] != 0) std::abort();
    WipeAndFree(value, static_cast<std::size_t>(count) + 1);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    static CKeyContainer container;
    container.Open();
    keys = &container;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    CMemoryStorage store;
    auto& section = store.Sections()[kSection];
    std::string header;
    bool hasHeader = false;
    std::string result;
    bool hasResult = false;
    for (std::size_t at = 0; at + 3 <= size;) {
        const std::size_t slot = data[at] % kSlots;
        const std::size_t length = data[at + 1] | (data[at + 2] << 8);
        at += 3;
        const std::size_t taken = length < size - at ? length : size - at;
        std::string content(reinterpret_cast<const char*>(data + at), taken);
        at += taken;
        if (slot < kValueSlots) {
            section[kValueNames[slot]] = std::move(content);
        } else if (slot == kHeaderSlot) {
            header = std::move(content);
            hasHeader = true;
        } else if (slot == kResultSlot) {
            result = std::move(content);
            result.push_back(static_cast<char>(length % 3));
            hasResult = true;
        } else if (slot == kTargetsSlot) {
            section[kModifyTargetsValue] = std::move(content);
        }
    }

    store.SelectSection(0, kSection);
    CInstructionObject instruction(&store);
    instruction.ReadFromItem(&store, kSection);

    (void)instruction.GetOperationCode();
    (void)instruction.GetAppType();
    (void)instruction.HasSoftIdField();
    (void)instruction.GetConfigName();
    (void)instruction.GetDescription();
    (void)IsDueAt(instruction.GetExecutionTime(), instruction.GetCreationTime());
    DWORD count = 0;
    const BYTE* raw = instruction.GetRawUserId(&count);
    Touch(raw, count);
    Touch(instruction.GetInstructionKey(), instruction.GetInstructionKeyLength());

    if (hasHeader) {
        instruction.SetKeyHeader(reinterpret_cast<const BYTE*>(header.data()),
                                 static_cast<DWORD>(header.size()));
    }
    Decrypted(instruction.DecryptUserId(&count, keys), count);
    Decrypted(instruction.DecryptPassword(&count, keys), count);
    Decrypted(instruction.DecryptThirdField(&count, keys), count);
    Decrypted(instruction.DecryptFourthField(&count, keys), count);
    (void)instruction.CanDecryptAllValues(keys);

    instruction.AddTargets(instruction.GetSavedTargets());
    instruction.AddTargets({instruction.GetConfigKey(), instruction.GetConfigName()});
    for (std::size_t i = 0; i <= instruction.GetTargetCount(); ++i) (void)instruction.GetTarget(i);
    instruction.SaveTargets();
    instruction.SetOperationCode(instruction.GetOperationCode());

    if (hasResult) {
        const LONG state = static_cast<unsigned char>(result.back());
        result.pop_back();
        const std::size_t nul = result.find('\0');
        const std::string word = result.substr(0, nul);
        const std::string description = nul == std::string::npos ? "" : result.substr(nul + 1);
        instruction.WriteResult(word, description, state);
    } else {
        instruction.MarkSucceeded();
    }
    if (!instruction.HasResult()) std::abort();
    return 0;
}
