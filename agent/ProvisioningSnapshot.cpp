/*
 * Builds a picture of the provisioning section of a store, taken from either a SQLite file or the
 * server store through the same backend interface. The reader walks the numbered items up to the
 * counter, follows each to the section it names, and sorts that section into keys or instructions.
 * Absent values are normal and only shorten the result, while a database failure is latched and
 * fails the whole read. The query methods then work on the copied data alone, so they need no open
 * database.
 */
#include "agent/ProvisioningSnapshot.h"

#include <cstdlib>

#include "agent/ServerStore.h"
#include "components/store/StoreDatabase.h"
#include "module/host/StoredValueCodec.h"
#include "module/instructions/InstructionNames.h"
#include "module/keys/KeyItemRules.h"
#include "module/pass/ProvisionNames.h"

namespace agent {
namespace {

// The bytes the database read, as the store would give them.
StoredValue Stored(const SecretBytes& data) {
    // A value of no bytes may have no buffer at all: it reads as an empty
    // value, present all the same.
    static const BYTE kNoBytes = 0;
    return StoredValue{data.empty() ? &kNoBytes : data.data(), static_cast<DWORD>(data.size())};
}

// A stored text up to its first NUL.
std::string TextOf(const SecretBytes& data) { return Stored(data).Text(); }

// Runs one read over an already opened backend. Once ok_ turns false it stays false, so the
// helpers need not pass failures up themselves.
class CSnapshotReader {
  public:
    explicit CSnapshotReader(store::CStoreBackend* database) : database_(database) {}

    // False when the database failed (not for absent values).
    bool Read(ProvisioningSnapshot* snapshot) {
        SecretBytes data;
        // Without a counter there is nothing to walk: an absent one is a successful, empty
        // snapshot with hasCounter false, a failed read returns false.
        if (!Value(kProvManagerSection, kCounterValue, &data)) return ok_;
        snapshot->hasCounter = true;
        DWORD counter = 0;
        // When the bytes do not decode, counter stays 0 and the loop below still looks at item 0.
        if (DecodeCounter(Stored(data), &counter))
            snapshot->counter = static_cast<int32_t>(counter);
        // The bound is inclusive, so a counter of 3 visits items 0 to 3. The 64-bit index lets the
        // loop end even at the largest 32-bit counter, and a negative counter visits nothing.
        for (int64_t i = 0; i <= snapshot->counter && ok_; ++i) {
            const std::string item = NumberedName(kProvItemPrefix, static_cast<unsigned long>(i));
            if (!Value(kProvManagerSection, item.c_str(), &data)) continue;
            ReadItem(item, TextOf(data), snapshot);
        }
        return ok_;
    }

    const std::string& Message() const { return database_->Message(); }

  private:
    // The key type is tested first, so a section holding both kinds of value counts as a key.
    // Returns nothing: a failure shows in ok_.
    void ReadItem(const std::string& item, const std::string& section,
                  ProvisioningSnapshot* snapshot) {
        SecretBytes data;
        if (Value(section, kKeyTypeValue, &data)) {
            KeyItem key{item, section, TextOf(data), 0};
            // Chunks are counted until the first missing number, so chunks of 100 and 48 bytes
            // give 148, and a chunk after a gap is not seen.
            for (unsigned long chunk = 0;
                 Value(section, NumberedName(kPublicKeyValue, chunk).c_str(), &data); ++chunk) {
                key.publicKeyLength += data.size();
            }
            snapshot->keys.push_back(key);
            return;
        }
        if (!Value(section, kOperationTypeValue, &data)) return;
        // Text without leading digits gives state 0, so an empty operation type reads as a new
        // instruction.
        InstructionItem instruction{item, section, std::atoi(TextOf(data).c_str()), "", "", ""};
        if (Value(section, kResultCodeValue, &data)) instruction.resultCode = TextOf(data);
        if (Value(section, kResultsDescriptionValue, &data)) instruction.description = TextOf(data);
        if (Value(section, kExecutionTimeValue, &data)) instruction.executionTime = TextOf(data);
        snapshot->instructions.push_back(instruction);
    }

    // True when the value exists; a database failure also clears ok_.
    bool Value(const std::string& section, const char* name, SecretBytes* data) {
        bool isProtected = false;
        const store::StoreStatus status = database_->Read(section, name, data, &isProtected);
        if (status == store::StoreStatus::kOk) return true;
        // Only a status other than "not found" marks the read as failed; callers see false in both
        // cases.
        if (status != store::StoreStatus::kNotFound) ok_ = false;
        return false;
    }

    // Not owned; the backend must outlive the reader.
    store::CStoreBackend* database_;
    bool ok_ = true;
};

}  // namespace

// The result points into `keys` and is invalid once that vector changes.
const KeyItem* ProvisioningSnapshot::UserKey() const {
    // Items are read up to Counter; the one at Counter is not complete.
    const std::string uncommitted =
        NumberedName(kProvItemPrefix, static_cast<unsigned long>(counter));
    for (const KeyItem& key : keys) {
        if (IsUserKeyType(key.keyType) && key.item != uncommitted) return &key;
    }
    return nullptr;
}

const InstructionItem* ProvisioningSnapshot::Instruction(const std::string& item) const {
    for (const InstructionItem& instruction : instructions) {
        if (instruction.item == item) return &instruction;
    }
    return nullptr;
}

size_t ProvisioningSnapshot::Waiting() const {
    size_t waiting = 0;
    for (const InstructionItem& instruction : instructions) {
        // States other than 0 and 1, such as 2 for completed, are not counted.
        if (instruction.state == 0 || instruction.state == 1) ++waiting;
    }
    return waiting;
}

bool ReadProvisioningSnapshot(const HomeStore& home, ProvisioningSnapshot* snapshot,
                              std::string* message) {
    *snapshot = ProvisioningSnapshot{};
    // Both backends are declared before the reader, which borrows whichever one gets opened.
    store::CStoreDatabase file;
    CServerRows server;
    store::CStoreBackend* database = &file;
    if (home.onServer) {
        if (server.Open(home.server, ServerAccess::kReadOnly) != store::StoreStatus::kOk) {
            *message = server.Message();
            return false;
        }
        database = server.Backend();
    } else if (file.Open(home.file.databasePath, home.file.busyTimeoutMs,
                         store::StoreOpen::kExisting) != store::StoreStatus::kOk) {
        *message = file.Message();
        return false;
    }
    CSnapshotReader reader(database);
    // A failure partway can leave items already read in *snapshot, so its contents count only when
    // the result is true.
    if (!reader.Read(snapshot)) {
        *message = "cannot read " + home.Name() + ": " + reader.Message();
        return false;
    }
    return true;
}

}  // namespace agent
