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
//
// What one Save commits, and what a pass run again after a kill gives. The
// store's writes since its last Save are one transaction, whose write lock
// keeps other writers out until that Save; a process killed before it leaves
// nothing of them. Each change of the list is therefore one group of writes
// committed by one Save of its own, with no Save inside it:
// - an add: Counter + 1, the index value and the credential's section;
// - a modify: the values of one credential;
// - a delete: the section's removal, its index value's, and the UID's
//   record (the record's number, index value and section) with the purge of
//   expired records before it.
// A Save inside a group would let a kill leave an index value naming a
// section without values, a credential gone without its record, or
// InProgress behind. The instruction's result follows with a Save of its
// own. A kill between the two leaves the change made and the instruction
// not completed, and the next pass, taking it up again, finds the change
// done: an add fails as already existing (the credential is there once,
// under the number it took), a delete finds nothing to delete, a modify
// writes the same bytes again with new stamps (the stored password already
// is the new one, so OldPassKey keeps what the last real change left).
// A MODIFY with several targets saves them in its instruction section
// (ModifyTargets) when it is dispatched, before any later instruction of
// the pass changes the list; each target's change is a group of its own,
// the results of all but the last have state 1, and the last one's result
// (state 2) deletes ModifyTargets. A pass killed in between leaves the
// instruction to the next pass, which changes the saved targets, and no
// others, again.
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
