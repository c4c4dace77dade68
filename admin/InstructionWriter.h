// The administrator's side of provisioning: writes instruction sections that
// a user's pass can open with the user's private key, and queues them in
// "ProvManager".
//
// An instruction section holds, besides its clear texts, the instruction key:
// a fresh header (2-byte prefix, IV, key material, 8-byte salt, all from the
// platform's cryptographic generator; 146 bytes for CALG_3DES, 282 for
// CALG_AES_256) encrypted for the user's PUBLICKEYBLOB with PKCS #1 v1.5, in
// pieces of at most modulus length - 11 bytes, each piece one RSA block. The
// blocks are concatenated and stored as INSTRUCTIONKEY0, INSTRUCTIONKEY1, ...,
// one block per chunk (so a chunk is the modulus length: 128 bytes for a
// 1024-bit key). Each secret value is encrypted under the value key of that
// header: CryptDeriveKey(cipher) over SHA-1 of the key material and then the
// salt, with the header's IV, CBC with PKCS #5 padding.
//
// "INSTRUCTIONCSP" names the value cipher for the reader, which takes any text
// with a "3" in it as AES-256 and any other text (and no text) as 3DES:
// kInstructionCspAes256 carries the 3 that marks AES-256 (the name "AES256"
// alone has none and would read as 3DES); kInstructionCsp3des spells the
// cipher out because "3DES" would read as AES-256.
//
// Everything here works on the store that the caller passes; the caller keeps
// user passes away from the store while an instruction is written.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "module/host/ManageStorage.h"
#include "platform/Crypt.h"
#include "platform/SecretBytes.h"
#include "platform/Time.h"

inline constexpr char kInstructionCspAes256[] = "AES256v3";
inline constexpr char kInstructionCsp3des[] = "TRIPLEDES";

// Everything an administrator supplies for one instruction.
struct InstructionFields {
    std::string uid;              // "UID"
    std::string instructionType;  // "INSTRUCTIONTYPE": "ADD", "MODIFY", "DELETE", written as given
    std::string configKey;        // "ConfigKey"
    std::string configName;       // "ConfigName"
    std::string description;      // "DESCRIPTION"
    std::string provisioningAgent;  // "PROVISIONINGAGENT"
    std::string ssoUserId;          // "SSOUSERID"
    // Plaintexts of "USERID", "PASSWORD", "THIRDFIELD", "FOURTHFIELD"; an
    // absent one is not written. Any bytes, zero bytes included.
    std::optional<SecretBytes> userId, password, thirdField, fourthField;
    SYSTEMTIME creationTime{};   // UTC, written as the time text "CREATIONTIME" (TimeText.h)
    SYSTEMTIME executionTime{};  // UTC, "EXECUTIONTIME"
    ALG_ID cipher = CALG_AES_256;  // CALG_3DES or CALG_AES_256
};

// Builds the complete instruction section `section` through `store`
// (SelectSection, DeleteSection, WriteValue with protect 0 for every value,
// then Save), encrypted for the published PUBLICKEYBLOB. The section is
// emptied first, so that no value of an earlier section of that name joins
// the instruction. Its processing state "OperationType" is "0" (new). Returns
// S_OK, or a failure HRESULT: E_POINTER for a NULL argument; NTE_BAD_TYPE for
// a blob that is not a PUBLICKEYBLOB, the platform's code for one that does
// not import (NTE_BAD_DATA, NTE_BAD_VER, ...); NTE_BAD_ALGID for another
// cipher; E_INVALIDARG for a time SystemTimeToFileTime refuses (a pass could
// not order the instruction) or a text with a NUL inside (it would be read
// cut short); the generator's code when it fails; the store's code when a
// write or Save fails. On failure nothing is saved: everything is encrypted
// before the first write, and a failed write stops before Save (the store
// then drops the unsaved writes of that group).
HRESULT WriteInstructionSection(IManageStorage* store, const char* section,
                                const BYTE* publicBlob, DWORD publicBlobLength,
                                const InstructionFields& fields);

// The user's published public key as a pass finds it: "ProvManager", Counter,
// ProvItem0 to ProvItem<Counter - 1> (an item at Counter is one whose
// publication did not complete), the first item whose "KEYTYPE" text is
// exactly "USER" (module/keys/KeyItemRules.h), its chunked "PublicKey" value
// (PublicKey0, PublicKey1, ... up to the first missing index). false when no
// item matches, and when the first matching item's public key is empty (as
// the pass would, it stops at that item).
bool FindPublishedUserKey(IManageStorage* store, std::vector<BYTE>* publicBlob);

// Appends one instruction: reads "ProvManager"/"Counter" (n; 0 when absent),
// writes the instruction section "ProvItem<n>" (named as key items are),
// writes "ProvItem<n>" = the section name (text with its NUL) and "Counter" =
// n + 1 into "ProvManager", and saves. *itemNumber and *sectionName (either
// may be NULL) receive what was written. A Counter that no pass counts under
// fails with kQueueCounterUnusable: a negative one, one shorter than 4 bytes
// (the pass would read no item at all), or one at the largest count. The
// section, the item and the
// Counter go in one Save; on any failure nothing is saved. The caller
// serialises against passes. QueueInstructions with one instruction.
HRESULT QueueInstruction(IManageStorage* store, const BYTE* publicBlob, DWORD publicBlobLength,
                         const InstructionFields& fields, DWORD* itemNumber,
                         std::string* sectionName);

// The result of QueueInstruction and QueueInstructions for a "ProvManager"
// Counter that no pass counts items under, or that cannot count the new ones;
// nothing was written. An interface-specific code, so that no store or
// platform failure reads as it.
inline constexpr HRESULT kQueueCounterUnusable = static_cast<HRESULT>(0x80040201);

// One instruction as QueueInstructions wrote it.
struct QueuedInstruction {
    DWORD itemNumber;     // "ProvItem<itemNumber>" in "ProvManager"
    std::string section;  // its instruction section
};

// Appends every instruction of `instructions`, in order, all or nothing: the
// i-th gets the number Counter + i, and Counter grows by their count. Every
// instruction is encrypted before anything is written; every section, every
// item and the new Counter go in one Save, so that on any failure (a field
// PrepareSection refuses, a write, the Save) nothing of any of them is saved
// and *queued is left as it was. An empty list writes nothing. *queued (may
// be NULL) receives the numbers and sections in order.
HRESULT QueueInstructions(IManageStorage* store, const BYTE* publicBlob, DWORD publicBlobLength,
                          std::span<const InstructionFields> instructions,
                          std::vector<QueuedInstruction>* queued);
