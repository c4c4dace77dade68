// Step 4 of a pass: the queued instructions are opened, routed by their
// operation and carried out, each ending with a result.
//
// The order of changes in a pass: DELETEs, ADDs and single-target MODIFYs in
// queue order, each finished before the next instruction is opened; then the
// MODIFYs with several targets, in queue order. The pending list carries an
// accepted ADD or MODIFY from dispatch to the loop that changes the
// credential list; it holds at most one instruction and is emptied after
// each one.
#include <string>
#include <utility>
#include <vector>

#include "module/credentials/CredentialNames.h"
#include "module/credentials/CredentialValues.h"
#include "module/foundation/PointerArray.h"
#include "module/foundation/RegistryNames.h"
#include "module/host/WinRegistry.h"
#include "module/instructions/InstructionObject.h"
#include "module/pass/ProvisionManager.h"

namespace {

// The targets that an earlier pass saved with a MODIFY it dispatched with
// several targets and did not finish, when they are what a pass saves: two
// or more credential section names. Anything else (a damaged value) is not
// taken, and the MODIFY searches for its targets as at its first dispatch.
CProvisionManager::CSectionList SavedTargets(const CInstructionObject& instruction) {
    const std::vector<std::string>& saved = instruction.GetSavedTargets();
    if (saved.size() < 2) return {};
    for (const std::string& name : saved) {
        if (!IsNumberedName(kCredentialSectionPrefix, name.c_str())) return {};
    }
    return saved;
}

}  // namespace

void CProvisionManager::ProcessInstructions() {
    // MODIFYs with several targets, in queue order. Borrowed from queue_,
    // which owns them; the list never deletes.
    CPointerArray<CInstructionObject> deferred;
    for (std::size_t i = 0; i < queue_.Size(); ++i) {
        ProcessInstruction(queue_[i]);
        if (pending_.IsEmpty()) continue;
        CInstructionObject* pending = pending_[0];
        if (pending->GetOperationCode() == kOperationModify && pending->GetTargetCount() > 1) {
            deferred.Append(pending);
        } else if (pending->GetOperationCode() == kOperationAdd) {
            if (CredentialExists(pending)) {
                pending->FailAlreadyExists();
            } else {
                AddCredential(pending);
            }
        } else if (pending->GetOperationCode() == kOperationModify) {
            ModifyFirstTarget(pending);
        } else {
            pending->FailUnknownOperation();
        }
        pending_.Clear();
    }
    for (CInstructionObject* instruction : deferred) ModifyDeferredTargets(instruction);
}

void CProvisionManager::ProcessInstruction(CInstructionObject* instruction) {
    // The key is decrypted in place: on success the instruction's own key
    // buffer starts with the plaintext header, which the record then copies.
    BYTE* key = instruction->GetInstructionKey();
    DWORD length = 0;
    if (DecryptInstructionKey(instruction, key, &length) == 0) {
        // Nothing of the instruction (template, operation, credentials) is
        // looked at without its key.
        instruction->FailKeyNotDecrypted();
        return;
    }
    instruction->SetKeyHeader(key, length);
    // A value that is there but does not open with the key (damaged, or
    // written under another cipher than INSTRUCTIONCSP names) would count as
    // not given: a DELETE or a MODIFY would then match other users'
    // credentials, an ADD or a MODIFY drop the field. Nothing of such an
    // instruction is searched for or changed.
    if (!instruction->CanDecryptAllValues(&keyContainer_)) {
        instruction->FailValueNotDecrypted();
        return;
    }
    Dispatch(instruction);
}

void CProvisionManager::Dispatch(CInstructionObject* instruction) {
    instruction->ResolveAppType(templateParser_);
    switch (instruction->GetOperationCode()) {
        case kOperationAdd:
            QueueAdd(instruction);
            break;
        case kOperationDelete:
            ApplyDelete(instruction);
            break;
        case kOperationModify:
            PrepareModify(instruction);
            break;
        default:
            instruction->FailUnknownOperation();
            break;
    }
}

void CProvisionManager::QueueAdd(CInstructionObject* instruction) {
    // A failed check has written the instruction's failure result.
    if (instruction->CheckAgainstTemplate(templateParser_, kCheckExact))
        pending_.Append(instruction);
}

void CProvisionManager::ApplyDelete(CInstructionObject* instruction) {
    // An application that the template file does not describe: its
    // credentials are matched by the keys other components store for such
    // applications (ReadLooseKey). A DELETE has no template check.
    const char* configKey = instruction->GetConfigKey();
    const bool templateLess = configKey[0] != '\0' && !templateParser_.Root(configKey);
    const CSectionList targets = FindDeleteTargets(instruction, templateLess);
    if (targets.empty()) {
        instruction->FailNothingToDelete();
        return;
    }
    for (const std::string& target : targets) DeleteCredential(target.c_str());
    instruction->MarkSucceeded();
}

void CProvisionManager::PrepareModify(CInstructionObject* instruction) {
    if (!instruction->CheckAgainstTemplate(templateParser_, kCheckSubset)) return;
    // A MODIFY with several targets is changed after the rest of the queue,
    // whose ADDs may make credentials that a search would then find as
    // well. Its targets are therefore saved with it before any of those
    // changes, and a pass that takes it up again changes those targets, not
    // what a new search would find (CredentialNames.h, "What one Save
    // commits").
    if (CSectionList saved = SavedTargets(*instruction); !saved.empty()) {
        instruction->AddTargets(std::move(saved));
        pending_.Append(instruction);
        return;
    }
    CSectionList targets = FindModifyTargets(instruction);
    if (!targets.empty()) {
        instruction->AddTargets(std::move(targets));
        if (instruction->GetTargetCount() > 1) instruction->SaveTargets();
        pending_.Append(instruction);
        return;
    }
    // Read only here, when there is nothing to modify.
    CWinRegistry settings(eRootCurrentUser, kProvisioningKey, kRegistryCreateMissing,
                          KEY_ALL_ACCESS);
    if (settings.GetProfileIntA(kSettingsSection, kModifyNotExistEntry, kDefaultModifyNotExist) !=
        0) {
        // An ADD from now on, in memory only: the section keeps its
        // INSTRUCTIONTYPE. The exact check follows the subset check.
        instruction->SetOperationCode(kOperationAdd);
        QueueAdd(instruction);
    } else {
        instruction->FailNothingToModify();
    }
}

void CProvisionManager::ModifyDeferredTargets(CInstructionObject* instruction) {
    // The targets were found when the instruction was dispatched, perhaps by
    // an earlier pass, and every other instruction of the queue ran since: a
    // DELETE among them may have removed a target's section. Writing into it
    // would create a partial credential (identity values and stamps, no
    // ConfigKey, not in the index) that the other users of the list do not
    // list. A target is changed only while it still holds the instruction's
    // application key, which no change of this system takes from a
    // credential (a deleted one has none); this also keeps saved targets,
    // read back from the instruction section, to credentials of the
    // instruction's application. Other targets are skipped; when all are,
    // the instruction found nothing to modify. The targets are looked at
    // before any is changed, so that the last one to be changed is known.
    const char* keyAttribute = KeyAttribute(instruction->GetAppType());
    CSectionList live;
    for (std::size_t j = 0; j < instruction->GetTargetCount(); ++j) {
        std::string target = instruction->GetTarget(j);
        (void)store_->SelectSection(0, target.c_str());
        if (TextEqualsIgnoringCase(ReadStoredValue(store_.Get(), keyAttribute),
                                   instruction->GetConfigKey())) {
            live.push_back(std::move(target));
        }
    }
    if (live.empty()) {
        instruction->FailNothingToModify();
        return;
    }
    // Each target's change is saved, then its success result written (one
    // event each). Only the last target's result completes the instruction
    // (state 2); those before it say SUCCESS with state 1, not final, so a
    // pass killed between two targets leaves the instruction to the next
    // pass, which runs it on all its targets again (CredentialNames.h, "What
    // one Save commits"). After a whole pass the section reads as ever:
    // SUCCESS, SUCCESS, 2.
    for (std::size_t j = 0; j < live.size(); ++j) {
        ModifyCredential(instruction, live[j].c_str(), j + 1 == live.size());
    }
}
