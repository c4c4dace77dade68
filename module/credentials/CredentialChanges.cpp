// The three changes that instructions make to the credential list: add a
// credential, overwrite identity values of one, delete one. Add and modify
// follow the change protocol of CredentialNames.h; delete removes the
// section and its index value and records the credential's UID. Each
// change is one group of writes committed by one Save, which a kill leaves
// whole or not at all (CredentialNames.h, "What one Save commits").
#include <cstring>
#include <string>

#include "module/credentials/CredentialNames.h"
#include "module/credentials/CredentialValues.h"
#include "module/credentials/DecryptedValue.h"
#include "module/foundation/SecureBuffer.h"
#include "module/foundation/TimeStamp.h"
#include "module/host/SupportLibrary.h"
#include "module/instructions/InstructionNames.h"
#include "module/instructions/InstructionObject.h"
#include "module/pass/PassView.h"
#include "module/pass/ProvisionManager.h"

namespace {

// Writes `value` protected with exactly its decrypted length and wipes it at
// once: a secret lives only from its decryption to its write. An absent
// value writes nothing.
void WriteSecret(IManageStorage* store, const char* name, CDecryptedValue value) {
    WriteBytesValue(store, name, value.Data(), value.Count(), 1);
    value.Wipe();
}

// The plaintext of `accessor` written as WriteSecret writes it.
void WriteDecrypted(IManageStorage* store, const char* name, const CInstructionObject& instruction,
                    CDecryptedValue::Accessor accessor, CKeyContainer* keys) {
    WriteSecret(store, name, CDecryptedValue::Decrypt(instruction, accessor, keys));
}

// Whether the stored value is byte for byte the decrypted one.
bool HoldsSameBytes(const StoredValue& stored, const CDecryptedValue& value) {
    return stored.length == value.Count() &&
           (stored.length == 0 || std::memcmp(stored.data, value.Data(), stored.length) == 0);
}

// The protocol's first steps, shared by add and modify: the protection
// context for the protected values, the section, the one time of every
// stamp of the change (returned), and InProgress, which stays until
// FinishChange and so marks a section whose change did not finish.
TimeStampBytes BeginChange(IManageStorage* store, const IPassView* view, const char* section) {
    (void)store->SetProtection(view->AuthObjectA(), view->AuthObjectB());
    (void)store->SelectSection(0, section);
    const TimeStampBytes now = CurrentTimeStamp();
    WriteDwordValue(store, kInProgressValue, 1);
    return now;
}

// Description when the instruction has one, and the user id when it
// decrypts: the first values of both add and modify. With `onlyWithText`
// (a modify) a user id without text is not written: such a user id made the
// modify's search take the key alone, so the modify changes every
// credential of the application, and writing it would blank all their user
// ids. HasText is the search's own test.
void WriteDescriptionAndUserId(IManageStorage* store, const CInstructionObject* instruction,
                               CKeyContainer* keys, bool onlyWithText) {
    const std::string description = instruction->GetDescription();
    if (!description.empty())
        WriteTextValue(store, kCredentialDescriptionValue, description.c_str());
    CDecryptedValue userId =
        CDecryptedValue::Decrypt(*instruction, &CInstructionObject::DecryptUserId, keys);
    if (onlyWithText && !userId.HasText()) return;  // wiped as it goes
    WriteSecret(store, kIdNameValue, std::move(userId));
}

// The protocol's last steps, shared by add and modify: InProgress goes,
// the change is saved, the support library hears of it (its answer changes
// nothing) and the instruction is marked succeeded. A success that does not
// complete the instruction (a target of a MODIFY with several, other than
// the last: ModifyDeferredTargets) is written with the same words and state
// 1 (CredentialNames.h, "What one Save commits").
void FinishChange(IManageStorage* store, bool* storeChanged, CInstructionObject* instruction,
                  bool completesInstruction) {
    DeleteStoredValue(store, kInProgressValue);
    (void)store->Save();
    *storeChanged = true;
    (void)CPWShare(store);
    if (completesInstruction) {
        instruction->MarkSucceeded();
    } else {
        instruction->WriteResult(kResultSuccess, kResultSuccess, kStateRetrieved);
    }
}

}  // namespace

void CProvisionManager::AddCredential(CInstructionObject* instruction) {
    IManageStorage* store = store_.Get();
    (void)store->SelectSection(0, kCredentialListSection);
    DWORD number = 0;
    if (!ReadStoredCounter(store, kCounterValue, &number)) number = 0;
    // Nothing is written without a number: the list is full.
    if (!CanNumberAnother(number)) {
        instruction->FailCredentialListFull();
        return;
    }
    const std::string section = NumberedName(kCredentialSectionPrefix, number);
    // The number is taken and listed before anything goes into the section,
    // so a section this system writes is always below Counter and in the
    // index. Numbers are never given out twice, even when the writes that
    // follow fail.
    WriteDwordValue(store, kCounterValue, number + 1);
    WriteTextValue(store, section.c_str(), section.c_str());
    // No Save here: the credential's own Save (WriteNewCredential) commits
    // the number and the index value with the credential, as one group
    // (CredentialNames.h, "What one Save commits").
    storeChanged_ = true;
    WriteNewCredential(instruction, section.c_str());
}

void CProvisionManager::WriteNewCredential(CInstructionObject* instruction, const char* section) {
    IManageStorage* store = store_.Get();
    const TimeStampBytes now = BeginChange(store, view_, section);

    WriteApplicationKeys(instruction);
    WriteDescriptionAndUserId(store, instruction, &keyContainer_, false);
    WriteDecrypted(store, kPassKeyValue, *instruction, &CInstructionObject::DecryptPassword,
                   &keyContainer_);
    WriteDecrypted(store, kIdOther2Value, *instruction, &CInstructionObject::DecryptFourthField,
                   &keyContainer_);
    if (instruction->HasSoftIdField()) {
        // The token text with its NUL takes the third field's place.
        DWORD length = 0;
        BYTE* token = GetSoftwareTokens(&length);
        WriteSecret(store, kIdOther1Value, CDecryptedValue(token, length, length));
    } else {
        WriteDecrypted(store, kIdOther1Value, *instruction, &CInstructionObject::DecryptThirdField,
                       &keyContainer_);
    }

    WriteTimeStampValue(store, kModifiedValue, now);
    WriteTimeStampValue(store, kLastUsedValue, now);
    WriteTimeStampValue(store, kLastPwdChangeValue, now);
    WriteTextValue(store, kRetryCountValue, kNewRetryCount);
    FinishChange(store, &storeChanged_, instruction, true);
}

void CProvisionManager::WriteApplicationKeys(CInstructionObject* instruction) {
    IManageStorage* store = store_.Get();
    const char* name = CanonicalTemplateName(instruction->GetConfigKey());
    switch (instruction->GetAppType()) {
        case kAppTypeOtherApps: {
            if (name[0] != '\0') WriteTextValue(store, kConfigKeyValue, name);
            // Written even when both are empty, as a single NUL.
            const std::string configName = instruction->GetConfigName();
            WriteTextValue(store, kConfigNameValue, configName.empty() ? name : configName.c_str());
            break;
        }
        case kAppTypeMainframe:
        case kAppTypeOtherWebs:
            // The type is the key; the target's template name is kept twice.
            WriteTextValue(
                store, kConfigKeyValue,
                instruction->GetAppType() == kAppTypeMainframe ? kGroupMainframe : kGroupOtherWebs);
            WriteTextValue(store, kConfigNameValue, name);
            WriteTextValue(store, kUrlValue, name);
            break;
        default:
            // "*Web Site" and unresolved types write no keys; the exact
            // template check lets no such add through.
            break;
    }
}

void CProvisionManager::ModifyCredential(CInstructionObject* instruction, const char* section,
                                         bool completesInstruction) {
    IManageStorage* store = store_.Get();
    const TimeStampBytes now = BeginChange(store, view_, section);

    WriteDescriptionAndUserId(store, instruction, &keyContainer_, true);

    CDecryptedValue password = CDecryptedValue::Decrypt(
        *instruction, &CInstructionObject::DecryptPassword, &keyContainer_);
    if (password.IsPresent()) {
        // The stored password belongs to the store only until its next call,
        // so it is copied before OldPassKey is written, and the copy wiped.
        // A password that does not read leaves OldPassKey as it was.
        const StoredValue previous = ReadStoredValue(store, kPassKeyValue);
        // A stored password equal to the new one byte for byte did not
        // change, so OldPassKey keeps the password that the last real change
        // replaced: a modify applied again after a kill (CredentialNames.h,
        // "What one Save commits"), or an administrator setting the same
        // password. Copying it would put the new password into OldPassKey
        // and lose the previous one. The rest of the change is written as
        // usual.
        if (previous.IsPresent() && !HoldsSameBytes(previous, password)) {
            CSecureBuffer copy;
            // One byte more than the value, so that an empty password still
            // has a buffer (no data would delete OldPassKey instead).
            if (!copy.Allocate(previous.length + 1)) throw CHResultException(E_OUTOFMEMORY);
            if (previous.length != 0) std::memcpy(copy.Data(), previous.data, previous.length);
            (void)store->WriteValue(kOldPassKeyValue, copy.Data(), previous.length, 1);
        }
        WriteSecret(store, kPassKeyValue, std::move(password));
        WriteTimeStampValue(store, kLastPwdChangeValue, now);
    }

    WriteDecrypted(store, kIdOther2Value, *instruction, &CInstructionObject::DecryptFourthField,
                   &keyContainer_);
    // Never the software token: a modify only carries what the instruction
    // brings.
    WriteDecrypted(store, kIdOther1Value, *instruction, &CInstructionObject::DecryptThirdField,
                   &keyContainer_);
    WriteTimeStampValue(store, kModifiedValue, now);
    FinishChange(store, &storeChanged_, instruction, completesInstruction);
}

void CProvisionManager::ModifyFirstTarget(CInstructionObject* instruction) {
    // An instruction without targets has no credential to change; writing
    // under an empty section name would make one up.
    if (instruction->GetTargetCount() == 0) return;
    ModifyCredential(instruction, instruction->GetTarget(0).c_str());
}

void CProvisionManager::DeleteCredential(const char* section) {
    IManageStorage* store = store_.Get();
    (void)store->SelectSection(0, section);
    // Copied as text (cut at a NUL, or ended after the stored bytes) before
    // the store is called again.
    const StoredValue uidValue = ReadStoredValue(store, kUidValue);
    const bool hasUid = uidValue.IsPresent();
    const std::string uid = uidValue.Text();

    // One Save for the whole delete: the section's removal, its index value's
    // and the UID's record, with the purge of expired records before it
    // (CredentialNames.h, "What one Save commits").
    (void)store->DeleteSection();
    (void)store->SelectSection(0, kCredentialListSection);
    DeleteStoredValue(store, section);
    if (hasUid) RecordDeletedUID(uid.c_str());
    (void)store->Save();
    storeChanged_ = true;
}
