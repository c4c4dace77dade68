/*
 * Keeps the English texts of the numbered messages and turns a number into its text by asking the
 * module's string resources, not by searching the array directly.
 */
#include "module/instructions/InstructionMessages.h"

#include "module/foundation/ModuleInstance.h"
#include "platform/StringResource.h"

namespace {

// The module's string table. It lives in this file, next to its only reader,
// so that every binary that reads a message also links the table.
constexpr detail::StringResource kMessages[] = {
    {kMessageKeyNotDecrypted, "None of the user's provisioning keys can open the instruction key"},
    {kMessageUnknownOperation, "The instruction's operation is not ADD, DELETE or MODIFY"},
    {kMessageNoTemplate, "No application template exists for the instruction's ConfigKey"},
    {kMessageFieldSetMismatch,
     "The values supplied do not match the fields that the application template uses"},
    {kMessageUnhandledAppType,
     "The application type of the instruction cannot be checked against a template"},
    {kMessageFieldNotEnabled,
     "A value is supplied for a field that the application template does not use"},
    {kMessageRetrieved, "The instruction has been read for processing"},
    {kMessageNothingToDelete, "No stored credential matches the instruction to delete"},
    {kMessageNotYetDue, "The instruction's execution time has not come yet"},
    {kMessageNothingToModify, "No stored credential matches the instruction to modify"},
    {kMessageAlreadyExists, "The credential to add is already stored"},
    {kMessageValueNotDecrypted,
     "A value of the instruction cannot be decrypted with the instruction's key"},
    {kMessageCredentialListFull,
     "The credential list is full: no number is left for another credential"},
    {kMessageEventPrefix, "Provisioning instruction for "},
};

}  // namespace

// The unnamed namespace gives kMessages internal linkage, so this line must stay in this file,
// below the array.
WENDARO_STRING_TABLE(kMessages);

// The text is returned as a copy because the buffer ends with the call.
std::string LoadMessage(UINT id) {
    // Longer than any message of the table.
    char text[512];
    // The size counts the terminating NUL, the returned length does not: message 108 gives 44, and
    // exactly 44 characters are copied. A text of 512 or more characters would be cut to 511. With
    // 0 for a missing id, the uninitialised buffer is never read.
    const int length = LoadStringA(GetModuleInstance(), id, text, sizeof(text));
    return std::string(text, length > 0 ? static_cast<std::size_t>(length) : 0);
}
