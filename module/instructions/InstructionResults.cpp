// Results of an instruction: what a result leaves in the instruction section.
//
//   ResultCode          the result word with its NUL
//   RESULTSDESCRIPTION  the description with its NUL (a lone NUL when empty)
//   OperationType       the processing state as "%d" with its NUL: "1" or "2"
//   Modified, LastUsed  the same 16-byte SYSTEMTIME of the local clock
//
// A completed success reads "SUCCESS", "SUCCESS", "2"; a failure "FAILED",
// its message, "2"; a retrieved instruction "Retrieved", message 108 (110
// when not yet due), "1". The loader takes states 0 and 1 only. A final
// result (state 2) also deletes "ModifyTargets" (InstructionObject.h).
#include <cstdio>
#include <string>
#include <utility>

#include "module/foundation/TimeStamp.h"
#include "module/host/StoredValueCodec.h"
#include "module/instructions/InstructionMessages.h"
#include "module/instructions/InstructionNames.h"
#include "module/instructions/InstructionObject.h"

namespace {

// Writes `text` with its terminating NUL, unprotected. Like every store call
// of a result, its outcome is not examined: a result is written as far as
// the store lets it, and the pass goes on either way.
void WriteText(IManageStorage* store, const char* name, const std::string& text) {
    (void)WriteStoredText(store, name, text);
}

}  // namespace

void CInstructionObject::WriteResult(std::string word, std::string description, LONG state) {
    // The event goes first; whatever happens to it, the store is written.
    std::string event = LoadMessage(kMessageEventPrefix);
    event += configKey_;
    event += kEventWordSeparator;
    event += word == kResultFailed ? kResultFailed : kResultSuccess;
    LogEvent(std::move(event));

    (void)store_->SelectSection(0, sectionName_.c_str());
    WriteText(store_, kResultCodeValue, word);
    WriteText(store_, kResultsDescriptionValue, description);
    char stateText[16];
    std::snprintf(stateText, sizeof(stateText), kStateFormat, static_cast<int>(state));
    WriteText(store_, kOperationTypeValue, stateText);
    const TimeStampBytes now = CurrentTimeStamp();
    (void)store_->WriteValue(kModifiedValue, now.data(), kTimeStampSize, 0);
    (void)store_->WriteValue(kLastUsedValue, now.data(), kTimeStampSize, 0);
    if (state == kStateCompleted && hasTargetsValue_) {
        // The saved targets go in the final result's own Save: a completed
        // instruction's section holds what it held before they were saved.
        (void)store_->WriteValue(kModifyTargetsValue, nullptr, 0, 0);
        hasTargetsValue_ = false;
    }
    (void)store_->Save();
    resultWritten_ = true;
}

void CInstructionObject::MarkRetrieved() {
    WriteResult(kResultRetrieved, LoadMessage(kMessageRetrieved), kStateRetrieved);
}

void CInstructionObject::MarkNotYetDue() {
    WriteResult(kResultRetrieved, LoadMessage(kMessageNotYetDue), kStateRetrieved);
}

void CInstructionObject::MarkSucceeded() {
    WriteResult(kResultSuccess, kResultSuccess, kStateCompleted);
}

void CInstructionObject::FailKeyNotDecrypted() {
    WriteResult(kResultFailed, LoadMessage(kMessageKeyNotDecrypted), kStateCompleted);
}

void CInstructionObject::FailUnknownOperation() {
    WriteResult(kResultFailed, LoadMessage(kMessageUnknownOperation), kStateCompleted);
}

void CInstructionObject::FailFieldSetMismatch() {
    WriteResult(kResultFailed, LoadMessage(kMessageFieldSetMismatch), kStateCompleted);
}

void CInstructionObject::FailNothingToDelete() {
    WriteResult(kResultFailed, LoadMessage(kMessageNothingToDelete), kStateCompleted);
}

void CInstructionObject::FailNothingToModify() {
    WriteResult(kResultFailed, LoadMessage(kMessageNothingToModify), kStateCompleted);
}

void CInstructionObject::FailAlreadyExists() {
    WriteResult(kResultFailed, LoadMessage(kMessageAlreadyExists), kStateCompleted);
}

void CInstructionObject::FailValueNotDecrypted() {
    WriteResult(kResultFailed, LoadMessage(kMessageValueNotDecrypted), kStateCompleted);
}

void CInstructionObject::FailCredentialListFull() {
    WriteResult(kResultFailed, LoadMessage(kMessageCredentialListFull), kStateCompleted);
}
