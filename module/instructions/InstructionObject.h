// CInstructionObject: one provisioning instruction as read from its
// instruction section in the credential store, with the accessors the pass
// uses, the decryption of its encrypted values, its results, its events and
// its check against the application templates.
//
// The instruction section (all values optional; texts are stored with their
// terminating NUL):
//
//   UID, SSOUSERID, PROVISIONINGAGENT,  texts held, consulted by nothing
//   RESULTSDESCRIPTION
//   OperationType        processing state "0" new, "1" retrieved, "2" completed
//   ResultCode           "Retrieved", "SUCCESS" or "FAILED"
//   ConfigKey            the application template and the credentials targeted
//   USERID, PASSWORD,    ciphertexts of the four credential fields, CBC with
//   THIRDFIELD,          PKCS #5 padding under the value key of the
//   FOURTHFIELD          instruction key header (module/keys/KeyContainer.h)
//   INSTRUCTIONTYPE      contains "ADD", "DELETE" or "MODIFY"
//   EXECUTIONTIME        time text (UTC) from which it may run, first sort key
//   CREATIONTIME         time text, second sort key
//   INSTRUCTIONKEY0, 1.. consecutive chunks of the RSA-encrypted key header
//   INSTRUCTIONCSP       any "3" in it selects CALG_AES_256, else CALG_3DES
//   ConfigName           display name of the application
//   DESCRIPTION          copied into the credential
//   Modified, LastUsed   16-byte SYSTEMTIME of the last result (local clock)
//   ModifyTargets        written by a pass, never by the administrator's
//                        side: the credential sections that a MODIFY with
//                        several targets found when it was dispatched, as
//                        one text with its NUL, the names in their order and
//                        separated by one blank ("CfgItem3 CfgItem7"). Saved
//                        (SaveTargets) before any later instruction of the
//                        pass changes the list, and deleted by the final
//                        result's Save; a pass that stops in between leaves it
//                        to the next pass, which changes these credentials
//                        and no others (GetSavedTargets)
//
// A time text is year-month-day hour:minute:second.millisecondsZ in decimal,
// for example "2011-05-09 13:45:10.250Z".
//
// Values come from outside the system, so every one may be absent, empty, of
// any length or garbage: a text is taken up to its first NUL or the value's
// end, whichever comes first; numbers that overflow saturate; a ciphertext
// or a header of the wrong length fails to decrypt. None of it stops a pass.
//
// Running out of memory throws: CHResultException(E_OUTOFMEMORY) from the
// record's own buffers (ciphertexts, instruction key and header, decrypted
// values), std::bad_alloc from its texts and its target list (a
// std::vector of names). The record stays destructible and keeps what it
// held; the pass catches both where it returns to its COM caller. The
// destructor never throws.
//
// One record per instruction section, created, used and deleted on the
// thread that runs the pass.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "module/foundation/SecureBuffer.h"
#include "module/host/ManageStorage.h"
#include "platform/Crypt.h"
#include "platform/Time.h"

class CKeyContainer;
class CIniStrings;
class CMemParser;

// GetOperationCode.
inline constexpr int kOperationAdd = 0;
inline constexpr int kOperationDelete = 1;
inline constexpr int kOperationModify = 2;
inline constexpr int kOperationUnknown = 3;

// GetAppType: the application group that lists the instruction's ConfigKey.
inline constexpr LONG kAppTypeOtherApps = 0;
inline constexpr LONG kAppTypeWebSite = 1;
inline constexpr LONG kAppTypeMainframe = 2;
inline constexpr LONG kAppTypeOtherWebs = 3;
inline constexpr LONG kAppTypeUnresolved = 5;

// Processing states written with a result.
inline constexpr LONG kStateRetrieved = 1;
inline constexpr LONG kStateCompleted = 2;

// CheckAgainstTemplate's modes.
inline constexpr int kCheckExact = 1;
inline constexpr int kCheckSubset = 2;

class CInstructionObject {
  public:
    // `store` must outlive the record; the record neither adds nor releases
    // a reference to it.
    explicit CInstructionObject(IManageStorage* store);
    // Releases the texts, the target list and the ciphertexts; the password
    // ciphertext, the instruction key and its header are wiped first.
    virtual ~CInstructionObject();
    CInstructionObject(const CInstructionObject&) = delete;
    CInstructionObject& operator=(const CInstructionObject&) = delete;

    // Reads the instruction from the section that `store` has current (the
    // caller selected it), keeps `sectionName` for the results, then writes
    // the "Retrieved" result (MarkRetrieved). An absent value leaves its
    // member as it was.
    void ReadFromItem(IManageStorage* store, const char* sectionName);

    // Fills the year, month, day, hour, minute, second and milliseconds of
    // *time from `text`, in that order, each the decimal prefix of its part
    // (a WORD: larger numbers wrap). The day of the week is left alone. A text
    // that ends early (a date alone, an empty text, a 'T' in place of the
    // blank) keeps the fields read so far and sets each later one to 0; the
    // instruction is read all the same and its time may then be invalid.
    static void ParseTimeText(const char* text, SYSTEMTIME* time);
    // CALG_AES_256 when `text` contains the digit 3, else CALG_3DES.
    static ALG_ID CipherFromCsp(const char* text);

    // The execution time (read as UTC) and the creation time. A missing
    // time, and one that is not a valid calendar time, holds whatever
    // ParseTimeText left (all zero when the value is absent); SystemTimeToFileTime
    // refuses it. Such an instruction is due at once (IsDueAt) and orders
    // before every instruction with a valid time (CompareInstructionTimes).
    SYSTEMTIME GetExecutionTime() const { return executionTime_; }
    SYSTEMTIME GetCreationTime() const { return creationTime_; }

    // 0 ADD, 1 DELETE, 2 MODIFY (searched for in that order, case-sensitive,
    // anywhere in INSTRUCTIONTYPE), 3 none of them.
    int GetOperationCode() const;
    // Replaces the operation text by "ADD", "DELETE" or "MODIFY" for 0, 1, 2;
    // any other code changes nothing. The section is not written.
    void SetOperationCode(int code);

    LONG GetAppType() const { return appType_; }
    // Sets the application type from the first of "*Other Apps", "*Web
    // Site", "*Mainframe", "*Other Webs" found (case-sensitive) in `group`;
    // unchanged when none is.
    void SetAppTypeFromGroup(const char* group);
    // Whether the template's AppSubType has the bit of value 2 (set by
    // CheckAgainstTemplate).
    bool HasSoftIdField() const { return hasSoftIdField_; }

    // Borrowed: valid while the record lives and no ReadFromItem runs.
    const char* GetConfigKey() const { return configKey_.c_str(); }
    std::string GetConfigName() const { return configName_; }
    std::string GetDescription() const { return description_; }
    ALG_ID GetValueCipher() const { return valueCipher_; }
    const std::string& GetSectionName() const { return sectionName_; }
    // Held for the record; no operation consults them.
    const std::string& GetUid() const { return uid_; }
    const std::string& GetProcessingStateText() const { return processingState_; }
    LONG GetPreviousResultCode() const { return previousResultCode_; }
    const std::string& GetPreviousResultDescription() const { return previousResultDescription_; }
    const std::string& GetSsoUserId() const { return ssoUserId_; }
    const std::string& GetProvisioningAgent() const { return provisioningAgent_; }

    // The USERID ciphertext, borrowed, and its length in *count; NULL with 0
    // when USERID was absent, a pointer with 0 when it was present but empty.
    const BYTE* GetRawUserId(DWORD* count) const;

    // The plaintext of one field, decrypted under the key header with the
    // value cipher: a new buffer whose first *count bytes are the plaintext,
    // followed by a 0 byte; the caller owns it and releases it with
    // WipeAndFree (over *count + 1 bytes). NULL with *count 0 when the value
    // was absent or empty (without asking `keys`) or does not decrypt (no
    // header set, a header too short for the cipher, a ciphertext that is
    // not whole blocks or has bad padding). REQUIRES: `keys` is not NULL
    // when the value is not empty.
    BYTE* DecryptUserId(DWORD* count, CKeyContainer* keys) const;
    BYTE* DecryptPassword(DWORD* count, CKeyContainer* keys) const;
    BYTE* DecryptThirdField(DWORD* count, CKeyContainer* keys) const;
    BYTE* DecryptFourthField(DWORD* count, CKeyContainer* keys) const;
    // Whether each of the four values whose ciphertext is present and not
    // empty decrypts under the key header (each plaintext wiped at once).
    // Absent and empty values do not count: they are values not given.
    // REQUIRES: `keys` is not NULL.
    bool CanDecryptAllValues(CKeyContainer* keys) const;

    // The instruction key buffer itself, which the key decryption overwrites
    // with the plaintext header; NULL or a buffer of GetInstructionKeyLength
    // bytes (the chunks joined).
    BYTE* GetInstructionKey() { return instructionKey_.Data(); }
    DWORD GetInstructionKeyLength() const { return instructionKeyLength_; }

    // Replaces the instruction key header by a copy of `count` bytes (a NUL
    // follows them); the previous one is wiped.
    void SetKeyHeader(const BYTE* bytes, DWORD count);
    DWORD GetKeyHeaderLength() const { return keyHeaderLength_; }

    // Appends the names, in their order, to the target list.
    void AddTargets(std::vector<std::string> names);
    std::size_t GetTargetCount() const { return targets_.size(); }
    // Name `index`, or an empty text when there is none.
    std::string GetTarget(std::size_t index) const;
    // Writes the target list into the instruction's section as
    // "ModifyTargets" and saves; the next result with state 2 deletes it
    // again. Store failures are not examined.
    void SaveTargets();
    // The names of "ModifyTargets" as ReadFromItem found them, in their
    // order and unchecked; empty without the value.
    const std::vector<std::string>& GetSavedTargets() const { return savedTargets_; }

    // Results (InstructionResults.cpp). WriteResult reports the result as an
    // event, then writes "ResultCode", "RESULTSDESCRIPTION", "OperationType"
    // (the state as "%d"), "Modified" and "LastUsed" (the same 16-byte local
    // time) into the instruction's section, deletes "ModifyTargets" with
    // state 2 when the record saved or read it, and saves. The section is
    // then the store's current one. Store failures are not examined.
    void WriteResult(std::string word, std::string description, LONG state);
    void MarkRetrieved();          // "Retrieved", message 108, state 1
    void MarkNotYetDue();          // "Retrieved", message 110, state 1
    void MarkSucceeded();          // "SUCCESS", "SUCCESS", state 2
    void FailKeyNotDecrypted();    // "FAILED", message 101, state 2
    void FailUnknownOperation();   // "FAILED", message 103, state 2
    void FailFieldSetMismatch();   // "FAILED", message 105, state 2
    void FailNothingToDelete();    // "FAILED", message 109, state 2
    void FailNothingToModify();    // "FAILED", message 111, state 2
    void FailAlreadyExists();      // "FAILED", message 112, state 2
    void FailValueNotDecrypted();  // "FAILED", message 113, state 2
    void FailCredentialListFull();  // "FAILED", message 114, state 2
    // Whether any result was written.
    bool HasResult() const { return resultWritten_; }

    // Sends `text` to the event manager named in the registry (EventLog.cpp).
    // Nothing is sent without one; nothing here fails the caller.
    void LogEvent(std::string text);

    // Template check (TemplateCheck.cpp). Sets the application type from the
    // first application group of `parser` that lists the ConfigKey
    // (ignoring case); unchanged when none does.
    void ResolveAppType(const CMemParser& parser);
    // Whether group section `group` lists the ConfigKey; if so the type is
    // set from the group's name.
    bool FindConfigKeyInGroup(const char* group, const CMemParser& parser);
    // Whether the fields the instruction supplies fit its template: mode 1
    // exactly the enabled fields, mode 2 only enabled ones, any other mode
    // passes. False always comes with one failure result written (104, 105,
    // 106 or 107); true writes nothing.
    bool CheckAgainstTemplate(const CMemParser& parser, int mode);
    // For each of the four entry names: enabled when `section` has the entry
    // and its value does not contain "-1".
    static void ReadTemplateFields(const CIniStrings& section, const char* const names[4],
                                   bool enabled[4]);

  private:
    void ReadInstructionKey(IManageStorage* store);
    void ReadSavedTargets(IManageStorage* store);
    BYTE* DecryptField(const BYTE* cipherText, DWORD length, DWORD* count,
                       CKeyContainer* keys) const;

    LONG appType_ = kAppTypeUnresolved;
    std::string sectionName_;
    std::string uid_;
    std::string processingState_;  // upper case
    std::string operationText_;
    LONG previousResultCode_ = 0;
    std::string configKey_;
    std::unique_ptr<BYTE[]> userIdCipher_;
    std::unique_ptr<BYTE[]> thirdFieldCipher_;
    std::unique_ptr<BYTE[]> fourthFieldCipher_;
    std::string provisioningAgent_;
    SYSTEMTIME executionTime_{};
    std::string previousResultDescription_;
    std::string ssoUserId_;
    CSecureBuffer passwordCipher_;
    SYSTEMTIME creationTime_{};
    ALG_ID valueCipher_ = CALG_3DES;
    std::string configName_;
    std::string description_;
    bool resultWritten_ = false;
    DWORD userIdLength_ = 0;
    DWORD passwordLength_ = 0;
    DWORD thirdFieldLength_ = 0;
    DWORD fourthFieldLength_ = 0;
    std::vector<std::string> targets_;
    std::vector<std::string> savedTargets_;  // "ModifyTargets" as read
    // Whether "ModifyTargets" may be in the section: read or saved, and not
    // yet deleted by a final result.
    bool hasTargetsValue_ = false;
    CSecureBuffer instructionKey_;
    IManageStorage* store_;  // not owned
    CSecureBuffer keyHeader_;
    DWORD instructionKeyLength_ = 0;
    DWORD keyHeaderLength_ = 0;
    bool hasSoftIdField_ = false;
};

// Whether an instruction with `executionTime` may run at `nowUtc`: unless
// its execution time is the later one, so a time equal to now is due. An
// execution time that does not convert to a file time (missing, or not a
// valid calendar time) is due at once, as the zero time would compare; a
// `nowUtc` that does not convert makes every instruction due.
bool IsDueAt(const SYSTEMTIME& executionTime, const SYSTEMTIME& nowUtc);
