// The texts that instructions read and write, spelled once: the value names
// of an instruction section, the result words, the operation texts, the
// application group names, the template entries and the event fields.
#pragma once

// Values of an instruction section.
inline constexpr char kUidValue[] = "UID";
inline constexpr char kOperationTypeValue[] = "OperationType";
inline constexpr char kResultCodeValue[] = "ResultCode";
inline constexpr char kResultsDescriptionValue[] = "RESULTSDESCRIPTION";
inline constexpr char kSsoUserIdValue[] = "SSOUSERID";
inline constexpr char kConfigKeyValue[] = "ConfigKey";
inline constexpr char kUserIdValue[] = "USERID";
inline constexpr char kPasswordValue[] = "PASSWORD";
inline constexpr char kThirdFieldValue[] = "THIRDFIELD";
inline constexpr char kFourthFieldValue[] = "FOURTHFIELD";
inline constexpr char kProvisioningAgentValue[] = "PROVISIONINGAGENT";
inline constexpr char kInstructionTypeValue[] = "INSTRUCTIONTYPE";
inline constexpr char kExecutionTimeValue[] = "EXECUTIONTIME";
inline constexpr char kCreationTimeValue[] = "CREATIONTIME";
// The instruction key's chunks, numbered names (StoredValueCodec.h):
// INSTRUCTIONKEY0, INSTRUCTIONKEY1, ...
inline constexpr char kInstructionKeyPrefix[] = "INSTRUCTIONKEY";
inline constexpr char kInstructionCspValue[] = "INSTRUCTIONCSP";
inline constexpr char kConfigNameValue[] = "ConfigName";
inline constexpr char kDescriptionValue[] = "DESCRIPTION";
inline constexpr char kModifiedValue[] = "Modified";
// Written by a pass: the targets of a MODIFY with several (InstructionObject.h).
inline constexpr char kModifyTargetsValue[] = "ModifyTargets";
// Between two names of ModifyTargets.
inline constexpr char kTargetSeparator = ' ';
inline constexpr char kLastUsedValue[] = "LastUsed";

// Result words.
inline constexpr char kResultRetrieved[] = "Retrieved";
inline constexpr char kResultSuccess[] = "SUCCESS";
inline constexpr char kResultFailed[] = "FAILED";
// printf format of the processing state written with a result.
inline constexpr char kStateFormat[] = "%d";

// Operation texts, searched for in INSTRUCTIONTYPE in this order.
inline constexpr char kOperationAddText[] = "ADD";
inline constexpr char kOperationDeleteText[] = "DELETE";
inline constexpr char kOperationModifyText[] = "MODIFY";

// Application group names, searched for in a group's name in this order.
inline constexpr char kGroupOtherApps[] = "*Other Apps";
inline constexpr char kGroupWebSite[] = "*Web Site";
inline constexpr char kGroupMainframe[] = "*Mainframe";
inline constexpr char kGroupOtherWebs[] = "*Other Webs";

// The application template file: a top-level entry whose value begins with
// this character names an application group section.
inline constexpr char kGroupMarker = '*';
inline constexpr char kAppSubTypeEntry[] = "AppSubType";
// A field entry whose value contains this text disables the field.
inline constexpr char kFieldDisabledMark[] = "-1";
// Field entries of "*Other Apps" templates: user id, password, third, fourth.
inline constexpr char kIdCtrlEntry[] = "IDCtrl";
inline constexpr char kPassKeyCtrlEntry[] = "PassKeyCtrl";
inline constexpr char kOtherCtrl1Entry[] = "OtherCtrl1";
inline constexpr char kOtherCtrl2Entry[] = "OtherCtrl2";
// Field entries of "*Mainframe" and "*Other Webs" templates.
inline constexpr char kIdFieldEntry[] = "IDField";
inline constexpr char kPassFieldEntry[] = "PassField";
inline constexpr char kOtherField1Entry[] = "OtherField1";
inline constexpr char kOtherField2Entry[] = "OtherField2";

// Event records.
inline constexpr char kEventTypeField[] = "Type";
inline constexpr char kEventTypeInfo[] = "Info";
inline constexpr char kEventCategoryField[] = "Category";
inline constexpr char kEventCategoryFeature[] = "Feature";
inline constexpr char kEventTextField[] = "Field1";
// Opens every event text, directly before the text.
inline constexpr char kEventTextPrefix[] = "Wendaro,";
// Between the ConfigKey and the result word in an event text.
inline constexpr char kEventWordSeparator[] = " ";
