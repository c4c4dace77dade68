// CProvisionManager: the state of one provisioning pass. The view builds one
// on its stack for each pass, calls the steps in order (EnsureProvisioningKeys,
// LoadInstructions, AuthenticateUser, then the processing step), then Finish
// through its FinishPass, and destroys it. It is never reused.
//
// Its operations are spread over the subsystem folders: the pass itself and
// the instruction queue here (pass/), key publication and instruction key
// decryption in keys/KeyPublication.cpp, the credential list (matching,
// add, modify, delete, deleted-credential records) and the software token
// in credentials/.
//
// Everything runs on the thread that runs the pass; nothing here takes a lock
// beyond the pass mutex the view holds.
//
// Memory exhaustion: the string and array helpers throw CHResultException
// (E_OUTOFMEMORY); it passes through these operations to the view, which
// ends the pass with E_OUTOFMEMORY.
#pragma once

#include <string>
#include <vector>

#include "module/foundation/PointerArray.h"
#include "module/foundation/SecureBuffer.h"
#include "module/foundation/TemplateSectionList.h"
#include "module/host/ManageStorage.h"
#include "module/host/MemParser.h"
#include "module/keys/KeyContainer.h"
#include "module/pass/PassView.h"
#include "platform/ComPtr.h"

class CInstructionObject;

class CProvisionManager {
  public:
    // Holds a reference to `store`; keeps `view` (not owned: the view runs
    // the pass and outlives it). Opens the user's key container, loads the
    // application template file named by the user's EntList setting and
    // reads its section names. Does not fail: a missing setting or file
    // leaves an empty parser and list, a container that does not open makes
    // the key operations fail later.
    CProvisionManager(IManageStorage* store, IPassView* view);
    // Deletes the instructions, wipes the published public key, closes the
    // key container and releases the store.
    virtual ~CProvisionManager();
    CProvisionManager(const CProvisionManager&) = delete;
    CProvisionManager& operator=(const CProvisionManager&) = delete;

    // Step 1: true when a USER key item is published in the store, or was
    // just generated and published (which authenticates the user).
    bool EnsureProvisioningKeys();

    // Step 2: reads every instruction item not yet completed, gives each
    // its retrieved result, drops (with their not-yet-due result) those whose
    // execution time is still ahead and sorts the rest. True when at least
    // one instruction is queued.
    bool LoadInstructions();

    // Step 3, the authentication gate: true at once when key creation
    // authenticated the user in this pass; otherwise asks the view to
    // authenticate and waits. True when the user is authenticated.
    bool AuthenticateUser();

    // The end of the pass (called by the view's FinishPass): asks the
    // support library to refresh the agent's data when NeedsSync.
    void Finish();

    // True when a change was saved, or any queued instruction wrote a result.
    bool NeedsSync() const;

    // ---- Processing the queue (pass/Dispatch.cpp) ----

    // Step 4: every queued instruction in queue order. Each is opened with a
    // stored private key and routed by its operation: a DELETE is applied at
    // once; an ADD, and a MODIFY with one target, is changed through the
    // pending list before the next instruction is opened; a MODIFY with
    // several targets is changed after every other instruction, on those of
    // its targets that still hold its application's key. Every outcome is
    // written as a result of its instruction; nothing here ends the pass.
    void ProcessInstructions();
    // Opens the instruction's key (FailKeyNotDecrypted when no stored private
    // key does), keeps the plaintext header, checks that every value given
    // decrypts under it (FailValueNotDecrypted when one does not) and
    // dispatches the instruction.
    void ProcessInstruction(CInstructionObject* instruction);
    // Resolves the application type, then routes by operation code.
    void Dispatch(CInstructionObject* instruction);
    // Appends the instruction to the pending list when it passes the exact
    // template check (which otherwise has written the failure).
    void QueueAdd(CInstructionObject* instruction);
    // Deletes every credential the instruction targets (template-less search
    // when its ConfigKey names no template section) and marks it succeeded;
    // FailNothingToDelete when there is none.
    void ApplyDelete(CInstructionObject* instruction);
    // Subset template check, then the targets: those an earlier pass saved
    // with the instruction, else those FindModifyTargets finds (saved with
    // it when there are several). Found, they go with the instruction onto
    // the pending list; none, the ModifyNotExist setting turns the
    // instruction into an ADD (QueueAdd) or fails it with
    // FailNothingToModify.
    void PrepareModify(CInstructionObject* instruction);
    // The changes of a MODIFY deferred to the end of the pass: ModifyCredential
    // on every target, in order, that still holds the instruction's
    // application key, only the last one's success completing the
    // instruction; FailNothingToModify when none does.
    void ModifyDeferredTargets(CInstructionObject* instruction);

    // ---- The instruction queue ----

    // A new instruction read from the current section (named `section`);
    // the caller owns it. It has written its retrieved result.
    CInstructionObject* MakeInstruction(const char* section);
    // Whether the instruction's execution time (UTC) is not later than now.
    bool IsDue(CInstructionObject* instruction) const;
    // Orders the queue by execution time, then creation time.
    void SortInstructions();

    // ---- Keys (keys/KeyPublication.cpp) ----

    // Fills *publicKey (wiped and replaced) with the chunked "PublicKey" of
    // the first "ProvManager" item below Counter whose KEYTYPE is of type
    // `type` (keys/KeyItemRules.h); leaves it empty when there is none.
    void FindUserPublicKey(const char* type, CSecureBuffer* publicKey, DWORD* length);
    bool CreateAndPublishKeys();
    // Writes the pair as the key item ProvItem<Counter> and Counter + 1,
    // committed by one Save. False, with nothing saved and Counter as it
    // was, when the store refuses a write or the Save, or Counter cannot
    // count one more item.
    bool PublishKeyPair(DWORD publicLength, const BYTE* publicBlob, DWORD privateLength,
                        const BYTE* privateBlob);
    // 1 when a stored private key decrypted the instruction's encrypted key
    // in `data` (the plaintext then starts `data` and *length is its
    // length), else 0 with `data` unchanged.
    BOOL DecryptInstructionKey(CInstructionObject* instruction, BYTE* data, DWORD* length);
    // The concatenated chunks name0, name1, ... up to the first gap; the
    // buffer is always allocated (zero-filled, possibly empty).
    void ReadChunkedValue(DWORD* length, const char* name, CSecureBuffer* value, bool isProtected);
    // Writes the chunked value `name` into the current section and saves;
    // false when it takes more than four chunks or the store refuses a
    // write or the Save.
    bool WriteChunkedValue(const char* name, DWORD length, const BYTE* data, bool isProtected);
    // The chunked value `name` of key item `item` when its KEYTYPE is of
    // type `type` (keys/KeyItemRules.h); false (and *value empty) otherwise.
    bool ReadKeyItemValue(const char* item, const char* type, DWORD* length, const char* name,
                          bool isProtected, CSecureBuffer* value);

    // ---- Credential list (credentials/) ----
    //
    // The layout of the credential list, the change protocol and the stored
    // forms are described in credentials/CredentialNames.h. Store results
    // are not examined; every change sets the store-changed flag.

    // A search result: credential section names ("CfgItem<n>") in ascending
    // order of n.
    using CSectionList = std::vector<std::string>;

    // The five searches visit CfgItem0 to CfgItem<Counter - 1> (none without
    // a Counter) and keep every credential that passes. Those that read
    // protected values (FindByIDName, FindByKeyAndIDName, FindByKeyAndFields)
    // install the view's authentication objects first, the others withdraw
    // them; the context is left so. `keyAttribute` is "ConfigKey" or "URL"
    // (KeyAttribute); with `templateLess` the key is read by ReadLooseKey
    // instead. A NULL or empty identity input of FindByKeyAndFields does not
    // restrict. Application keys and user ids are compared ignoring case
    // (lstrcmpiA), the other fields exactly (lstrcmpA).
    CSectionList FindAllCredentials();
    CSectionList FindByIDName(const char* userId);
    CSectionList FindByKey(const char* key, const char* keyAttribute, bool templateLess);
    CSectionList FindByKeyAndIDName(const char* key, const char* userId, const char* keyAttribute,
                                    bool templateLess);
    CSectionList FindByKeyAndFields(const char* key, const char* userId, const char* password,
                                    const char* thirdField, const char* fourthField,
                                    const char* keyAttribute, bool templateLess);
    // The key of the current credential section for a delete of an
    // application without a template: the rest of a ConfigKey that starts
    // with "~"; the URL for any other ConfigKey; the ConfigName without one.
    // False when the credential is to be skipped (ConfigKey exactly
    // "*Mainframe" or "*Other Webs") or the value read is absent.
    bool ReadLooseKey(std::string* key);
    // "URL" for "*Mainframe" and "*Other Webs" instructions, else "ConfigKey".
    static const char* KeyAttribute(LONG appType);

    // The credentials a delete instruction removes: by key and the given
    // fields when it has a ConfigKey, else by user id when it has one, else
    // every credential with a ConfigKey or a ConfigName.
    CSectionList FindDeleteTargets(CInstructionObject* instruction, bool templateLess);
    // The credentials a modify instruction changes: by key and user id, or by
    // key alone when the user id is absent or empty; none without a ConfigKey.
    CSectionList FindModifyTargets(CInstructionObject* instruction);
    // Whether a credential equal to the add instruction's is stored: same key
    // (ignoring case), same user id (ignoring case), and same third and fourth
    // fields where given. False for a present USERID that gives nothing.
    bool CredentialExists(CInstructionObject* instruction);
    // The template file's own spelling of the section that `name` names
    // ignoring case; `name` itself when the file has none. Valid while the
    // pass object and `name` live.
    const char* CanonicalTemplateName(const char* name) const;

    // Allocates the next credential section (Counter, index value), then
    // WriteNewCredential into it, whose Save commits the whole add. With
    // Counter at its largest value no number is left: FailCredentialListFull,
    // nothing written.
    void AddCredential(CInstructionObject* instruction);
    // Writes a new credential into `section` under the change protocol and
    // marks the instruction succeeded.
    void WriteNewCredential(CInstructionObject* instruction, const char* section);
    // ConfigKey, ConfigName and URL of a new credential, by application type,
    // into the current section.
    void WriteApplicationKeys(CInstructionObject* instruction);
    // Overwrites the identity values that the instruction carries in
    // `section` under the change protocol (the previous password kept as
    // OldPassKey, unless the stored one already is the new password; the
    // user id only when it has text, as the search took it) and
    // marks the instruction succeeded; without `completesInstruction` the
    // success is written with state 1, not final.
    void ModifyCredential(CInstructionObject* instruction, const char* section,
                          bool completesInstruction = true);
    // ModifyCredential on the instruction's first target.
    void ModifyFirstTarget(CInstructionObject* instruction);
    // Removes the credential section and its index value and records its
    // UID when it has one, all under one Save. Writes no result.
    void DeleteCredential(const char* section);

    // Purges expired deleted-credential records, then records `uid` as
    // deleted now; no record is made when the records' Counter is at its
    // largest value. Neither saves: the caller's Save commits the records
    // with the credential's removal.
    void RecordDeletedUID(const char* uid);
    // Removes every record at least NDelDays days old. A record is an index
    // value named "DeletedUIDs" followed by digits; other names are left.
    void PurgeDeletedUIDs();

    // The software token's text with its NUL from the token module, loaded
    // for this call only; *length is its size. The caller owns the result and
    // releases it with WipeAndFree. NULL (and *length 0) when the module is
    // missing or fails.
    BYTE* GetSoftwareTokens(DWORD* length);

    // For the view and tests.
    bool StoreChanged() const { return storeChanged_; }
    std::size_t QueuedCount() const { return queue_.Size(); }
    CInstructionObject* Queued(std::size_t index) const { return queue_[index]; }
    const CTemplateSectionList& TemplateSections() const { return templateSections_; }
    const CSecureBuffer& PublishedKey() const { return publishedKey_; }

  private:
    CPointerArray<CInstructionObject> queue_;  // owns its instructions
    // Borrows from queue_ (never deletes): the instruction that dispatch
    // handed to ProcessInstructions for its change; at most one, and empty
    // between instructions.
    CPointerArray<CInstructionObject> pending_;
    ComPtr<IManageStorage> store_;
    CSecureBuffer publishedKey_;  // wiped with the pass
    DWORD publishedKeyLength_ = 0;
    CKeyContainer keyContainer_;
    IPassView* view_;  // not owned
    bool storeChanged_ = false;
    bool authenticated_ = false;
    CMemParser templateParser_;
    CTemplateSectionList templateSections_;
};
