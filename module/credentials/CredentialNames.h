// The credential list in the credential store, as the agent and its other
// components share it: its section and value names, spelled once, and the
// stored forms. The list is a contract with those components and is written
// exactly so.
//
//   AccessManager        the list's index
//     Counter            4 bytes, least significant first, unsigned: the
//                        number of the next credential section; absent is 0.
//                        It only grows: numbers are never reused
//     CfgItem<n>         one per live credential: its section name as text
//   CfgItem<n>           one credential ("CfgItem%lu": no leading zeros)
//     ConfigKey          text: the application's template name, or
//                        "*Mainframe" / "*Other Webs"; other components may
//                        store "~" followed by a key
//     ConfigName         text: display name (the target's template name for
//                        "*Mainframe" and "*Other Webs")
//     URL                text: the target's template name for "*Mainframe"
//                        and "*Other Webs"
//     Description        text
//     IDName, PassKey,   protected: the user id, the password, the password
//     OldPassKey,        a modify replaced, the third and fourth fields,
//     IDOther1, IDOther2 each exactly the bytes decrypted (no NUL added)
//     InProgress         4 bytes, 1: present only while this system writes
//                        the section
//     Modified,          16-byte local SYSTEMTIME (foundation/TimeStamp.h)
//     LastUsed,
//     LastPwdChange
//     RetryCount         text "-1", written by an add
//     UID                text written by other components, read at delete
//   DeletedUIDs          index of deleted-credential records
//     Counter            as AccessManager's: the number of the next record
//     DeletedUIDs<n>     one per live record: its section name as text
//   DeletedUIDs<n>       one record
//     LastUsed           16-byte local SYSTEMTIME of the deletion
//     DeletedUIDs        text: the deleted credential's UID
//
// Text is stored with its NUL (length = characters + 1). Protected values
// are written with protect flag 1 and need the view's authentication objects
// installed with SetProtection; every other value has protect flag 0.
//
// Change protocol of an add or a modify of one credential section:
// SetProtection with the authentication objects, SelectSection, one local
// time T for every stamp of the change, InProgress = 1, the values (each
// decrypted one wiped right after its write), the time stamps, InProgress
// deleted, Save, the store-changed flag, CPWShare, the success result.
#pragma once

// Shared with "ProvManager" and the instruction sections: kCounterValue,
// kConfigKeyValue, kConfigNameValue, kUidValue, kModifiedValue,
// kLastUsedValue, and the application group names that double as ConfigKey
// texts (kGroupMainframe, kGroupOtherWebs).
#include "module/pass/ProvisionNames.h"

// The credential store's section that indexes the list. (The registry
// section of the same name, kAccessManagerSection, is another thing.)
inline constexpr char kCredentialListSection[] = "AccessManager";
// Credential sections are this prefix and the number in decimal.
inline constexpr char kCredentialSectionPrefix[] = "CfgItem";

inline constexpr char kUrlValue[] = "URL";
inline constexpr char kCredentialDescriptionValue[] = "Description";
inline constexpr char kIdNameValue[] = "IDName";
inline constexpr char kPassKeyValue[] = "PassKey";
inline constexpr char kOldPassKeyValue[] = "OldPassKey";
inline constexpr char kIdOther1Value[] = "IDOther1";
inline constexpr char kIdOther2Value[] = "IDOther2";
inline constexpr char kInProgressValue[] = "InProgress";
inline constexpr char kLastPwdChangeValue[] = "LastPwdChange";
inline constexpr char kRetryCountValue[] = "RetryCount";
// RetryCount of a new credential.
inline constexpr char kNewRetryCount[] = "-1";
// A ConfigKey that begins with this character carries its key after it.
inline constexpr char kLooseKeyMarker = '~';

// The deleted-credential records: the index section, the prefix of every
// record section (followed by the number in decimal) and the value in a
// record that holds the UID all have this one name.
inline constexpr char kDeletedUidsName[] = "DeletedUIDs";
// Default of the NDelDays setting: days a record stays.
inline constexpr unsigned kDefaultDeletedDays = 30;
