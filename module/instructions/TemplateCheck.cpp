// The check of an instruction against the application template file.
//
//   top level           entries whose value begins with '*' name application
//                       group sections
//   group section       the entries' values are the ConfigKeys of the
//                       templates in the group; the group's name gives the
//                       application type
//   template section    named by the ConfigKey: "AppSubType" and one entry per
//                       credential field, named by the application type:
//                         0     IDCtrl, PassKeyCtrl, OtherCtrl1, OtherCtrl2
//                         2, 3  IDField, PassField, OtherField1, OtherField2
//                       a field is enabled when its entry exists and does not
//                       contain "-1"
//
// An instruction supplies a field when its ciphertext for it is not empty.
// Every lookup by name ignores case (the parser's flags).
#include <cstring>
#include <string>

#include "module/foundation/DecimalText.h"
#include "module/host/MemParser.h"
#include "module/instructions/InstructionMessages.h"
#include "module/instructions/InstructionNames.h"
#include "module/instructions/InstructionObject.h"
#include "platform/Text.h"

namespace {

constexpr int kFieldCount = 4;

constexpr const char* kOtherAppsFields[kFieldCount] = {kIdCtrlEntry, kPassKeyCtrlEntry,
                                                       kOtherCtrl1Entry, kOtherCtrl2Entry};
constexpr const char* kHostFields[kFieldCount] = {kIdFieldEntry, kPassFieldEntry,
                                                  kOtherField1Entry, kOtherField2Entry};

// The bit of AppSubType that takes a new credential's third field from the
// software-token module.
constexpr long kSoftIdSubTypeBit = 2;

}  // namespace

void CInstructionObject::ResolveAppType(const CMemParser& parser) {
    const auto top = parser.Root(nullptr);
    if (!top) return;
    for (const IniEntry entry : *top) {
        if (entry.value == nullptr || entry.value[0] != kGroupMarker) continue;
        if (FindConfigKeyInGroup(entry.name, parser)) return;
    }
}

bool CInstructionObject::FindConfigKeyInGroup(const char* group, const CMemParser& parser) {
    if (group == nullptr) return false;
    const auto section = parser.Root(group);
    if (!section) return false;
    for (const IniEntry entry : *section) {
        if (entry.value != nullptr && lstrcmpiA(entry.value, configKey_.c_str()) == 0) {
            SetAppTypeFromGroup(group);
            return true;
        }
    }
    return false;
}

void CInstructionObject::ReadTemplateFields(const CIniStrings& section, const char* const names[4],
                                            bool enabled[4]) {
    for (int i = 0; i < kFieldCount; ++i) {
        const char* value = section.Lookup(names[i]);
        enabled[i] = value != nullptr && std::strstr(value, kFieldDisabledMark) == nullptr;
    }
}

bool CInstructionObject::CheckAgainstTemplate(const CMemParser& parser, int mode) {
    const bool supplied[kFieldCount] = {userIdLength_ != 0, passwordLength_ != 0,
                                        thirdFieldLength_ != 0, fourthFieldLength_ != 0};

    // The parser answers an empty name with its top level, which is no
    // template: an empty ConfigKey has none.
    const auto section =
        configKey_.empty() ? decltype(parser.Root(nullptr))() : parser.Root(configKey_.c_str());
    if (!section) {
        WriteResult(kResultFailed, LoadMessage(kMessageNoTemplate), kStateCompleted);
        return false;
    }
    // Read before the type test, so an unhandled type still carries the
    // template's flag.
    if (const char* subType = section->Lookup(kAppSubTypeEntry); subType != nullptr) {
        hasSoftIdField_ = (DecimalPrefix(subType) & kSoftIdSubTypeBit) != 0;
    }

    const char* const* names = nullptr;
    switch (appType_) {
        case kAppTypeOtherApps: names = kOtherAppsFields; break;
        case kAppTypeMainframe:
        case kAppTypeOtherWebs: names = kHostFields; break;
        default:
            WriteResult(kResultFailed, LoadMessage(kMessageUnhandledAppType), kStateCompleted);
            return false;
    }
    bool enabled[kFieldCount];
    ReadTemplateFields(*section, names, enabled);

    for (int i = 0; i < kFieldCount; ++i) {
        if (mode == kCheckExact && enabled[i] != supplied[i]) {
            FailFieldSetMismatch();
            return false;
        }
        if (mode == kCheckSubset && supplied[i] && !enabled[i]) {
            WriteResult(kResultFailed, LoadMessage(kMessageFieldNotEnabled), kStateCompleted);
            return false;
        }
    }
    return true;
}
