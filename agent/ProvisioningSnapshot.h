// What the store's "ProvManager" section says at one moment: the published
// key items and the instructions with their last results. The agent reads
// it before and after a pass and reports the difference, so that it learns
// what the pass wrote without watching the pass itself.
//
// "ProvManager" holds "Counter" (4 bytes, least significant first) and
// ProvItem0 .. ProvItem<Counter> (text with its NUL), each naming a section.
// A section with "KEYTYPE" is a key item, whose public key is the chunked
// value PublicKey0, PublicKey1, ...; a section with "OperationType" ("0"
// new, "1" retrieved, "2" completed) is an instruction, whose last result is
// in "ResultCode" and "RESULTSDESCRIPTION" and whose due time (UTC) is the
// text "EXECUTIONTIME". Items of neither kind are skipped, as the pass skips
// them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "agent/HomeStore.h"
#include "platform/Types.h"

namespace agent {

struct KeyItem {
    std::string item;  // the ProvItem value's name
    std::string section;
    std::string keyType;
    size_t publicKeyLength = 0;
};

struct InstructionItem {
    std::string item;
    std::string section;
    int state = 0;  // OperationType as atoi reads it
    std::string resultCode;
    std::string description;
    std::string executionTime;  // the clear text "EXECUTIONTIME", as written (UTC)
};

struct ProvisioningSnapshot {
    bool hasCounter = false;
    int32_t counter = 0;
    std::vector<KeyItem> keys;
    std::vector<InstructionItem> instructions;

    // The first item below Counter whose KEYTYPE is exactly "USER", as the
    // pass looks for the user's key (module/keys/KeyItemRules.h); NULL when
    // there is none.
    const KeyItem* UserKey() const;
    // The instruction of item `item`; NULL when there is none.
    const InstructionItem* Instruction(const std::string& item) const;
    // Instructions a pass would load: state 0 or 1.
    size_t Waiting() const;
};

// Reads the snapshot from the home's store: a SQLite file must be an
// existing store's (a missing or empty file fails); the server store is read
// by a read-only session, without the owner's lock (HomeStore.h). Reads
// only: a damaged database is left as it is. False with a one-line reason
// on failure.
bool ReadProvisioningSnapshot(const HomeStore& home, ProvisioningSnapshot* snapshot,
                              std::string* message);

}  // namespace agent
