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
// Chunked value `name`: name0, name1, ... ("%lu" appended), every chunk
// kChunkSize bytes but the last, which holds the rest (1 to kChunkSize
// bytes); a value of up to kChunkSize bytes, an empty one included, is one
// chunk. The value is the chunks from index 0 up to the first missing index.
// At most kMostChunks chunks are saved, so a value is at most 600 bytes: a
// 1024-bit pair has a 148-byte public blob (one chunk) and a 596-byte private
// blob (three of 150 and one of 146).
//
// Only items below Counter are read (KeyItemRules.h).
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "module/foundation/HResultException.h"
#include "module/foundation/TimeStamp.h"
#include "module/host/JXShellView.h"
#include "module/host/StoredValue.h"
#include "module/instructions/InstructionObject.h"
#include "module/keys/KeyItemRules.h"
#include "module/pass/ProvManagerItems.h"
#include "module/pass/ProvisionManager.h"
#include "module/pass/ProvisionNames.h"

namespace {

constexpr DWORD kChunkSize = 150;
constexpr DWORD kMostChunks = 4;

std::string ChunkName(const char* name, unsigned long index) {
    return name + std::to_string(index);
}

// Writes `text` with its NUL, unprotected. Store writes are not examined: a
// value that did not reach the store reads as absent later, which every
// reader handles.
void WriteText(IManageStorage* store, const char* name, const char* text) {
    (void)store->WriteValue(name, reinterpret_cast<const BYTE*>(text),
                            static_cast<DWORD>(std::strlen(text) + 1), 0);
}

// The KEYTYPE of the current section; false when it is absent.
bool ReadKeyType(IManageStorage* store, std::string* type) {
    const StoredValue value = ReadStoredValue(store, kKeyTypeValue);
    if (!value.IsPresent()) return false;
    *type = value.Text();
    return true;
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
        if (!ReadKeyType(store_.Get(), &keyType) || !IsKeyItemOfType(keyType, type)) continue;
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
    // The number is formatted as the 32-bit value it is stored as.
    const std::string item = ItemName(static_cast<DWORD>(counter));

    // The item's name is saved first, the Counter only once both blobs are
    // written: a publication that fails leaves the Counter as it was, and the
    // next one reuses this number and name.
    WriteText(store_.Get(), item.c_str(), item.c_str());
    (void)store_->Save();
    storeChanged_ = true;

    (void)store_->SelectSection(0, item.c_str());
    WriteText(store_.Get(), kKeyTypeValue, kUserKeyType);
    WriteText(store_.Get(), kResultCodeValue, kKeysResultCode);
    if (!WriteChunkedValue(kPublicKeyValue, publicLength, publicBlob, false)) return false;
    if (!WriteChunkedValue(kPrivateKeyValue, privateLength, privateBlob, true)) return false;
    (void)store_->SetProtection(nullptr, nullptr);

    (void)store_->SelectSection(0, kProvManagerSection);
    const DWORD next = static_cast<DWORD>(counter) + 1;
    const BYTE bytes[4] = {static_cast<BYTE>(next), static_cast<BYTE>(next >> 8),
                           static_cast<BYTE>(next >> 16), static_cast<BYTE>(next >> 24)};
    (void)store_->WriteValue(kCounterValue, bytes, sizeof(bytes), 0);
    (void)store_->Save();
    storeChanged_ = true;
    return true;
}

bool CProvisionManager::WriteChunkedValue(const char* name, DWORD length, const BYTE* data,
                                          bool isProtected) {
    LONG protect = 0;
    if (isProtected) {
        (void)store_->SetProtection(view_->AuthObjectA(), view_->AuthObjectB());
        protect = 1;
    } else {
        (void)store_->SetProtection(nullptr, nullptr);
    }

    // A value longer than four chunks is refused before anything is written:
    // its chunks, left unsaved, would go out with the store's next Save and
    // read back behind a later, shorter value of the same name.
    const DWORD chunks = length == 0 ? 1 : (length - 1) / kChunkSize + 1;
    if (chunks > kMostChunks) return false;

    // The store takes NULL with 0 bytes as a deletion; an empty value is one
    // empty chunk.
    static const BYTE kNoBytes = 0;
    const BYTE* bytes = data != nullptr ? data : &kNoBytes;
    for (DWORD index = 0; index < chunks; ++index) {
        const DWORD offset = index * kChunkSize;
        const DWORD size = std::min(kChunkSize, length - offset);
        (void)store_->WriteValue(ChunkName(name, index).c_str(), bytes + offset, size, protect);
    }
    // A value read stops at the first missing chunk: the one after the last
    // goes, so that no longer value written here before shows through.
    (void)store_->WriteValue(ChunkName(name, chunks).c_str(), nullptr, 0, 0);

    const TimeStampBytes now = CurrentTimeStamp();
    (void)store_->WriteValue(kModifiedValue, now.data(), kTimeStampSize, 0);
    (void)store_->WriteValue(kLastUsedValue, now.data(), kTimeStampSize, 0);

    // The protection objects are left as they are.
    (void)store_->Save();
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
        const StoredValue chunk = ReadStoredValue(store_.Get(), ChunkName(name, index).c_str());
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
        const StoredValue chunk = ReadStoredValue(store_.Get(), ChunkName(name, index).c_str());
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
    if (!ReadKeyType(store_.Get(), &keyType) || !IsKeyItemOfType(keyType, type)) return false;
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
        const std::string item = ItemName(static_cast<unsigned long>(i));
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
