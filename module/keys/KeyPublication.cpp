// Provisioning key publication: the user's key pair as a key item of
// "ProvManager", and the search of the stored private keys for the one that
// opens an instruction's key. These are operations of the pass object; the
// file is compiled into the pass library (module_pass), since it needs the
// pass, the view and the instruction record, which all build on module_keys.
//
// Key item section (its name is the text of its ProvItem value; for the items
// written here it is that value's own name, "ProvItem<n>"):
//
//   KEYTYPE               exactly "USER" for the user's pair (written
//                         here); items whose type contains "TEMP" are only
//                         read (KeyItemRules.h)
//   ResultCode            "KEYS"
//   PublicKey0, 1, ...    chunks of the PUBLICKEYBLOB, unprotected
//   PrivateKey0, 1, ...   chunks of the PRIVATEKEYBLOB, protected for USER
//                         items, unprotected for TEMP items
//   Modified, LastUsed    16-byte local SYSTEMTIME, after each chunked value
//
// Chunked value `name`: numbered names name0, name1, ..., every chunk
// kChunkSize bytes but the last, which holds the rest (1 to kChunkSize
// bytes); a value of up to kChunkSize bytes, an empty one included, is one
// chunk. The value is the chunks from index 0 up to the first missing index.
// At most kMostChunks chunks are saved, so a value is at most 600 bytes: a
// 1024-bit pair has a 148-byte public blob (one chunk) and a 596-byte private
// blob (three of 150 and one of 146).
//
// Only items below Counter are read. A publication commits its item and the
// new Counter in one Save, after every write of its private key was taken.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

#include "module/foundation/HResultException.h"
#include "module/foundation/TimeStamp.h"
#include "module/host/StoredValueCodec.h"
#include "module/instructions/InstructionObject.h"
#include "module/keys/KeyItemRules.h"
#include "module/pass/ProvManagerItems.h"
#include "module/pass/ProvisionManager.h"
#include "module/pass/ProvisionNames.h"

namespace {

constexpr DWORD kChunkSize = 150;
constexpr DWORD kMostChunks = 4;

// Whether the store took `text`, written with its NUL, unprotected.
bool WriteText(IManageStorage* store, const char* name, const char* text) {
    return SUCCEEDED(WriteStoredText(store, name, text));
}

// Writes the chunked value `name` into the current section, then its time
// stamps, without saving; protected with the objects `a` and `b`, else with
// the protection objects withdrawn (which are left so). False when the value
// takes more than kMostChunks chunks (nothing is written then: its chunks,
// left unsaved, would go out with the store's next Save and read back behind
// a later, shorter value of the same name) or when the store refused any of
// the writes.
bool WriteChunks(IManageStorage* store, IUnknown* a, IUnknown* b, const char* name, DWORD length,
                 const BYTE* data, bool isProtected) {
    // A refused protection shows in the protected writes' results.
    LONG protect = 0;
    if (isProtected) {
        (void)store->SetProtection(a, b);
        protect = 1;
    } else {
        (void)store->SetProtection(nullptr, nullptr);
    }

    const DWORD chunks = length == 0 ? 1 : (length - 1) / kChunkSize + 1;
    if (chunks > kMostChunks) return false;

    // The store takes NULL with 0 bytes as a deletion; an empty value is one
    // empty chunk.
    static const BYTE kNoBytes = 0;
    const BYTE* bytes = data != nullptr ? data : &kNoBytes;
    bool written = true;
    for (DWORD index = 0; index < chunks && written; ++index) {
        const DWORD offset = index * kChunkSize;
        const DWORD size = std::min(kChunkSize, length - offset);
        written = SUCCEEDED(
            store->WriteValue(NumberedName(name, index).c_str(), bytes + offset, size, protect));
    }
    // A value read stops at the first missing chunk: the one after the last
    // goes, so that no longer value written here before shows through. Its
    // deletion's result is not examined: an absent chunk may report that it
    // was not found.
    if (written) (void)store->WriteValue(NumberedName(name, chunks).c_str(), nullptr, 0, 0);

    const TimeStampBytes now = CurrentTimeStamp();
    return written && SUCCEEDED(store->WriteValue(kModifiedValue, now.data(), kTimeStampSize, 0)) &&
           SUCCEEDED(store->WriteValue(kLastUsedValue, now.data(), kTimeStampSize, 0));
}

}  // namespace

bool CProvisionManager::EnsureProvisioningKeys() {
    FindUserPublicKey(kUserKeyType, &publishedKey_, &publishedKeyLength_);
    // An existing item is used as it is: neither compared with the container
    // nor replaced.
    if (!publishedKey_.IsEmpty()) return true;
    return CreateAndPublishKeys();
}

void CProvisionManager::FindUserPublicKey(const char* type, CSecureBuffer* publicKey,
                                          DWORD* length) {
    publicKey->Wipe();
    *length = 0;
    LONG counter = 0;
    if (!ReadItemCounter(store_.Get(), &counter)) return;
    // Only items below Counter are complete (KeyItemRules.h); a negative
    // Counter has none.
    for (LONG i = 0; i < counter; ++i) {
        std::string section;
        if (!ReadItemSection(store_.Get(), static_cast<unsigned long>(i), &section)) continue;
        (void)store_->SelectSection(0, section.c_str());
        std::string keyType;
        if (!ReadStoredText(store_.Get(), kKeyTypeValue, &keyType) ||
            !IsKeyItemOfType(keyType, type))
            continue;
        // The item counts even without a public key: the array read is then
        // empty but set.
        ReadChunkedValue(length, kPublicKeyValue, publicKey, false);
        return;
    }
}

bool CProvisionManager::CreateAndPublishKeys() {
    if (!keyContainer_.GenerateKeyPair() || !keyContainer_.ExportPublicKey() ||
        !keyContainer_.ExportPrivateKey()) {
        return false;
    }
    // The private key is stored protected, which needs the authentication
    // objects of this pass.
    if (!AuthenticateUser()) return false;
    authenticated_ = true;
    return PublishKeyPair(keyContainer_.PublicBlobLength(), keyContainer_.PublicBlob(),
                          keyContainer_.PrivateBlobLength(), keyContainer_.PrivateBlob());
}

bool CProvisionManager::PublishKeyPair(DWORD publicLength, const BYTE* publicBlob,
                                       DWORD privateLength, const BYTE* privateBlob) {
    LONG counter = 0;
    if (!ReadItemCounter(store_.Get(), &counter)) counter = 0;
    // An item under a negative Counter, or with none left to count it, would
    // never be read.
    if (counter < 0 || counter == std::numeric_limits<LONG>::max()) return false;
    const std::string item = NumberedName(kProvItemPrefix, static_cast<unsigned long>(counter));

    // One group, committed by one Save: the item's name, its values, both
    // blobs and, last, Counter + 1. Readers take only items below Counter,
    // so until that Save nothing of the item counts; a publication that
    // fails writes no Counter and saves nothing, and the next one writes
    // over the same number and name. The private key's writes must all have
    // been taken: its only copy is the one stored here.
    IUnknown* const a = view_->AuthObjectA();
    IUnknown* const b = view_->AuthObjectB();
    const bool written =
        WriteText(store_.Get(), item.c_str(), item.c_str()) &&
        SUCCEEDED(store_->SelectSection(0, item.c_str())) &&
        WriteText(store_.Get(), kKeyTypeValue, kUserKeyType) &&
        WriteText(store_.Get(), kResultCodeValue, kKeysResultCode) &&
        WriteChunks(store_.Get(), a, b, kPublicKeyValue, publicLength, publicBlob, false) &&
        WriteChunks(store_.Get(), a, b, kPrivateKeyValue, privateLength, privateBlob, true);
    (void)store_->SetProtection(nullptr, nullptr);
    if (!written) return false;

    (void)store_->SelectSection(0, kProvManagerSection);
    if (FAILED(WriteStoredCounter(store_.Get(), kCounterValue, static_cast<DWORD>(counter) + 1)) ||
        FAILED(store_->Save())) {
        return false;
    }
    storeChanged_ = true;
    return true;
}

bool CProvisionManager::WriteChunkedValue(const char* name, DWORD length, const BYTE* data,
                                          bool isProtected) {
    // The protection objects are left as they are.
    if (!WriteChunks(store_.Get(), view_->AuthObjectA(), view_->AuthObjectB(), name, length, data,
                     isProtected) ||
        FAILED(store_->Save())) {
        return false;
    }
    storeChanged_ = true;
    return true;
}

void CProvisionManager::ReadChunkedValue(DWORD* length, const char* name, CSecureBuffer* value,
                                         bool isProtected) {
    if (isProtected) {
        (void)store_->SetProtection(view_->AuthObjectA(), view_->AuthObjectB());
    } else {
        (void)store_->SetProtection(nullptr, nullptr);
    }

    std::uint64_t total = 0;
    for (unsigned long index = 0;; ++index) {
        const StoredValue chunk = ReadStoredValue(store_.Get(), NumberedName(name, index).c_str());
        if (!chunk.IsPresent()) break;
        total += chunk.length;
    }
    if (total > UINT32_MAX || !value->Allocate(static_cast<DWORD>(total))) {
        (void)store_->SetProtection(nullptr, nullptr);
        throw CHResultException(E_OUTOFMEMORY);
    }

    // The second scan copies no more than the first one counted, should the
    // chunks have changed in between. A protected chunk gives at most
    // kChunkSize bytes whatever length the store reports for it; the array
    // keeps the first scan's total, zeros after what was copied.
    DWORD copied = 0;
    for (unsigned long index = 0; copied < value->Size(); ++index) {
        const StoredValue chunk = ReadStoredValue(store_.Get(), NumberedName(name, index).c_str());
        if (!chunk.IsPresent()) break;
        DWORD size = isProtected ? std::min(chunk.length, kChunkSize) : chunk.length;
        size = std::min(size, value->Size() - copied);
        if (size != 0) std::memcpy(value->Data() + copied, chunk.data, size);
        copied += size;
    }
    *length = value->Size();
    (void)store_->SetProtection(nullptr, nullptr);
}

bool CProvisionManager::ReadKeyItemValue(const char* item, const char* type, DWORD* length,
                                         const char* name, bool isProtected, CSecureBuffer* value) {
    value->Wipe();
    *length = 0;
    (void)store_->SelectSection(0, item);
    std::string keyType;
    if (!ReadStoredText(store_.Get(), kKeyTypeValue, &keyType) || !IsKeyItemOfType(keyType, type))
        return false;
    ReadChunkedValue(length, name, value, isProtected);
    return true;
}

BOOL CProvisionManager::DecryptInstructionKey(CInstructionObject* instruction, BYTE* data,
                                              DWORD* length) {
    *length = instruction->GetInstructionKeyLength();
    LONG counter = 0;
    if (!ReadItemCounter(store_.Get(), &counter)) counter = 0;

    CSecureBuffer privateKey;
    CSecureBuffer publicKey;
    DWORD privateLength = 0;
    DWORD publicLength = 0;
    for (LONG i = 0; i < counter; ++i) {
        privateKey.Wipe();
        publicKey.Wipe();
        // Only sections named like the ProvItem values themselves are tried:
        // the key items written here are named so.
        const std::string item = NumberedName(kProvItemPrefix, static_cast<unsigned long>(i));
        const char* type = kUserKeyType;
        if (!ReadKeyItemValue(item.c_str(), kUserKeyType, &privateLength, kPrivateKeyValue, true,
                              &privateKey)) {
            type = kTempKeyType;
            if (!ReadKeyItemValue(item.c_str(), kTempKeyType, &privateLength, kPrivateKeyValue,
                                  false, &privateKey)) {
                continue;
            }
        }
        // An item needs its public key too, although it is not used here.
        if (!ReadKeyItemValue(item.c_str(), type, &publicLength, kPublicKeyValue, false,
                              &publicKey)) {
            continue;
        }
        // A key that does not open the data leaves it and *length unchanged,
        // so the next item is tried on the same bytes.
        if (keyContainer_.DecryptWithKeyBlob(privateKey.Data(), privateLength, data, length) == 1) {
            return 1;
        }
    }
    return 0;
}
