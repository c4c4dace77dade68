#include "admin/InstructionWriter.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

#include "admin/TimeText.h"
#include "module/host/InstructionKeyFormat.h"
#include "module/host/StoredValueCodec.h"
#include "module/instructions/InstructionNames.h"
#include "module/keys/KeyItemRules.h"
#include "module/pass/ProvisionNames.h"
#include "platform/UniqueHandle.h"

namespace {

// The processing state of an instruction no pass has read yet.
constexpr char kNewStateText[] = "0";

// Header parts, in order.
using namespace instruction_key;

// PKCS #1 v1.5 encryption padding takes 11 bytes of every RSA block.
constexpr DWORD kPkcs1Overhead = 11;

// The failing platform call's code as an HRESULT (NTE_* codes are HRESULTs
// already; Win32 codes are wrapped).
HRESULT LastErrorResult() {
    const DWORD error = GetLastError();
    if (error == 0) return E_FAIL;
    if ((error & 0x80000000u) != 0) return static_cast<HRESULT>(error);
    return HRESULT_FROM_WIN32(error);
}

struct CHeaderLayout {
    DWORD ivLength;
    DWORD materialLength;
    DWORD Length() const { return kPrefixLength + ivLength + materialLength + kSaltLength; }
    DWORD IvOffset() const { return kPrefixLength; }
    DWORD MaterialOffset() const { return kPrefixLength + ivLength; }
    DWORD SaltOffset() const { return kPrefixLength + ivLength + materialLength; }
};

bool LayoutOf(ALG_ID cipher, CHeaderLayout* layout) {
    if (cipher == CALG_3DES) {
        *layout = {k3desIvLength, k3desMaterialLength};
        return true;
    }
    if (cipher == CALG_AES_256) {
        *layout = {kAesIvLength, kAesMaterialLength};
        return true;
    }
    return false;
}

// Everything a section needs that can fail before the store is touched: the
// clear texts and the encrypted values and key.
struct CPreparedSection {
    std::vector<std::pair<const char*, std::string>> texts;
    std::vector<std::pair<const char*, SecretBytes>> secrets;  // ciphertexts
    std::vector<std::vector<BYTE>> keyChunks;
};

bool IsValidTime(const SYSTEMTIME& time) {
    FILETIME ignored;
    return SystemTimeToFileTime(&time, &ignored) != FALSE;
}

// The stand-in's RSA blocks are already in the order the reader decrypts, so
// each CryptEncrypt output is stored as it is, one block per chunk.
HRESULT EncryptHeader(HCRYPTKEY publicKey, const SecretBytes& header,
                      std::vector<std::vector<BYTE>>* chunks) {
    DWORD blockBits = 0;
    DWORD size = sizeof blockBits;
    if (!CryptGetKeyParam(publicKey, KP_BLOCKLEN, reinterpret_cast<BYTE*>(&blockBits), &size, 0)) {
        return LastErrorResult();
    }
    const DWORD blockLength = blockBits / 8;
    if (blockLength <= kPkcs1Overhead) return NTE_BAD_KEY;
    const DWORD pieceLength = blockLength - kPkcs1Overhead;
    SecretBytes block(blockLength);
    for (size_t offset = 0; offset < header.size(); offset += pieceLength) {
        DWORD length = static_cast<DWORD>(std::min<size_t>(pieceLength, header.size() - offset));
        std::memcpy(block.data(), header.data() + offset, length);
        if (!CryptEncrypt(publicKey, 0, TRUE, 0, block.data(), &length, blockLength)) {
            return LastErrorResult();
        }
        chunks->emplace_back(block.begin(), block.begin() + length);
    }
    return S_OK;
}

// The value key of `header`: SHA-1 over the key material and then the salt,
// derived for `cipher` with the provider's default length, IV from the header.
HRESULT DeriveValueKey(HCRYPTPROV provider, const SecretBytes& header, const CHeaderLayout& layout,
                       ALG_ID cipher, CCryptKey* valueKey) {
    CCryptHash hash;
    if (!CryptCreateHash(provider, CALG_SHA1, 0, 0, hash.Put()) ||
        !CryptHashData(hash.Get(), header.data() + layout.MaterialOffset(), layout.materialLength,
                       0) ||
        !CryptHashData(hash.Get(), header.data() + layout.SaltOffset(), kSaltLength, 0) ||
        !CryptDeriveKey(provider, cipher, hash.Get(), 0, valueKey->Put()) ||
        !CryptSetKeyParam(valueKey->Get(), KP_IV, header.data() + layout.IvOffset(), 0)) {
        return LastErrorResult();
    }
    return S_OK;
}

// `plain` encrypted under `valueKey` (CBC, PKCS #5 padding: an empty
// plaintext gives one whole block of padding).
HRESULT EncryptValue(HCRYPTKEY valueKey, const SecretBytes& plain, SecretBytes* cipher) {
    DWORD blockBits = 0;
    DWORD size = sizeof blockBits;
    if (!CryptGetKeyParam(valueKey, KP_BLOCKLEN, reinterpret_cast<BYTE*>(&blockBits), &size, 0)) {
        return LastErrorResult();
    }
    const size_t blockLength = blockBits / 8;
    if (plain.size() > std::numeric_limits<DWORD>::max() - blockLength) return NTE_BAD_LEN;
    cipher->assign(plain.begin(), plain.end());
    cipher->resize(plain.size() + blockLength);
    DWORD length = static_cast<DWORD>(plain.size());
    if (!CryptEncrypt(valueKey, 0, TRUE, 0, cipher->data(), &length,
                      static_cast<DWORD>(cipher->size()))) {
        cipher->clear();
        return LastErrorResult();
    }
    cipher->resize(length);
    return S_OK;
}

// The provider that derives the value keys and the user's public key: made
// by the first instruction of a call that gets that far, and used by every
// later one.
struct CInstructionKeys {
    CCryptProvider provider;
    CCryptKey publicKey;
};

HRESULT ImportInstructionKeys(const BYTE* publicBlob, DWORD publicBlobLength,
                              CInstructionKeys* keys) {
    if (keys->publicKey) return S_OK;
    // The AES provider type derives both ciphers.
    if (!CryptAcquireContextA(keys->provider.Put(), nullptr, nullptr, PROV_RSA_AES,
                              CRYPT_VERIFYCONTEXT)) {
        return LastErrorResult();
    }
    // Only a public blob is accepted: a private one would import as well, and
    // an administrator who holds it has taken the wrong half.
    if (publicBlobLength < sizeof(BLOBHEADER)) return NTE_BAD_DATA;
    if (publicBlob[0] != PUBLICKEYBLOB) return NTE_BAD_TYPE;
    if (!CryptImportKey(keys->provider.Get(), publicBlob, publicBlobLength, 0, 0,
                        keys->publicKey.Put())) {
        return LastErrorResult();
    }
    return S_OK;
}

HRESULT PrepareSection(const BYTE* publicBlob, DWORD publicBlobLength,
                       const InstructionFields& fields, CInstructionKeys* keys,
                       CPreparedSection* prepared) {
    CHeaderLayout layout{};
    if (!LayoutOf(fields.cipher, &layout)) return NTE_BAD_ALGID;
    if (!IsValidTime(fields.creationTime) || !IsValidTime(fields.executionTime)) {
        return E_INVALIDARG;
    }
    // The reader takes a text up to its first NUL: a text with one inside
    // would arrive cut short.
    const std::pair<const char*, const std::string*> given[] = {
        {kUidValue, &fields.uid},
        {kInstructionTypeValue, &fields.instructionType},
        {kConfigKeyValue, &fields.configKey},
        {kConfigNameValue, &fields.configName},
        {kDescriptionValue, &fields.description},
        {kProvisioningAgentValue, &fields.provisioningAgent},
        {kSsoUserIdValue, &fields.ssoUserId},
    };
    for (const auto& [name, text] : given) {
        if (text->find('\0') != std::string::npos) return E_INVALIDARG;
        prepared->texts.emplace_back(name, *text);
    }
    prepared->texts.emplace_back(kOperationTypeValue, kNewStateText);
    prepared->texts.emplace_back(kCreationTimeValue, FormatTimeText(fields.creationTime));
    prepared->texts.emplace_back(kExecutionTimeValue, FormatTimeText(fields.executionTime));
    prepared->texts.emplace_back(kInstructionCspValue, fields.cipher == CALG_AES_256
                                                           ? kInstructionCspAes256
                                                           : kInstructionCsp3des);

    if (const HRESULT hr = ImportInstructionKeys(publicBlob, publicBlobLength, keys); FAILED(hr)) {
        return hr;
    }
    SecretBytes header(layout.Length());
    if (!CryptGenRandom(keys->provider.Get(), layout.Length(), header.data())) {
        return LastErrorResult();
    }
    if (const HRESULT hr = EncryptHeader(keys->publicKey.Get(), header, &prepared->keyChunks);
        FAILED(hr)) {
        return hr;
    }

    CCryptKey valueKey;
    if (const HRESULT hr =
            DeriveValueKey(keys->provider.Get(), header, layout, fields.cipher, &valueKey);
        FAILED(hr)) {
        return hr;
    }
    const std::pair<const char*, const std::optional<SecretBytes>*> secrets[] = {
        {kUserIdValue, &fields.userId},
        {kPasswordValue, &fields.password},
        {kThirdFieldValue, &fields.thirdField},
        {kFourthFieldValue, &fields.fourthField},
    };
    for (const auto& [name, plain] : secrets) {
        if (!plain->has_value()) continue;
        SecretBytes cipher;
        if (const HRESULT hr = EncryptValue(valueKey.Get(), **plain, &cipher); FAILED(hr)) {
            return hr;
        }
        prepared->secrets.emplace_back(name, std::move(cipher));
    }
    return S_OK;
}

// Replaces `section` with the prepared values, without saving. The section is
// emptied first, so that nothing of an earlier section of that name (a value
// this instruction does not have, a further key chunk) joins the instruction.
HRESULT WritePrepared(IManageStorage* store, const char* section,
                      const CPreparedSection& prepared) {
    HRESULT hr = store->SelectSection(0, section);
    if (SUCCEEDED(hr)) hr = store->DeleteSection();
    for (const auto& [name, text] : prepared.texts) {
        if (SUCCEEDED(hr)) hr = WriteStoredText(store, name, text);
    }
    for (const auto& [name, cipher] : prepared.secrets) {
        if (SUCCEEDED(hr)) {
            hr = store->WriteValue(name, cipher.data(), static_cast<DWORD>(cipher.size()), 0);
        }
    }
    for (size_t i = 0; i < prepared.keyChunks.size() && SUCCEEDED(hr); ++i) {
        const std::vector<BYTE>& chunk = prepared.keyChunks[i];
        hr = store->WriteValue(NumberedName(kInstructionKeyPrefix, i).c_str(), chunk.data(),
                               static_cast<DWORD>(chunk.size()), 0);
    }
    return FAILED(hr) ? hr : S_OK;
}

}  // namespace

HRESULT WriteInstructionSection(IManageStorage* store, const char* section, const BYTE* publicBlob,
                                DWORD publicBlobLength, const InstructionFields& fields) {
    if (store == nullptr || section == nullptr || publicBlob == nullptr) return E_POINTER;
    CPreparedSection prepared;
    CInstructionKeys keys;
    if (const HRESULT hr = PrepareSection(publicBlob, publicBlobLength, fields, &keys, &prepared);
        FAILED(hr)) {
        return hr;
    }
    if (const HRESULT hr = WritePrepared(store, section, prepared); FAILED(hr)) return hr;
    const HRESULT hr = store->Save();
    return FAILED(hr) ? hr : S_OK;
}

bool FindPublishedUserKey(IManageStorage* store, std::vector<BYTE>* publicBlob) {
    if (store == nullptr || publicBlob == nullptr) return false;
    publicBlob->clear();
    DWORD stored = 0;
    (void)store->SelectSection(0, kProvManagerSection);
    if (!ReadStoredCounter(store, kCounterValue, &stored)) return false;
    // Only items below Counter are complete (KeyItemRules.h); a negative
    // Counter has none.
    const LONG counter = static_cast<LONG>(stored);
    for (LONG i = 0; i < counter; ++i) {
        (void)store->SelectSection(0, kProvManagerSection);
        std::string section;
        if (!ReadStoredText(store,
                            NumberedName(kProvItemPrefix, static_cast<unsigned long>(i)).c_str(),
                            &section)) {
            continue;
        }
        (void)store->SelectSection(0, section.c_str());
        std::string keyType;
        if (!ReadStoredText(store, kKeyTypeValue, &keyType) || !IsUserKeyType(keyType)) continue;
        // The first matching item is the user's, as a pass takes it.
        for (unsigned long chunk = 0;; ++chunk) {
            const StoredValue value =
                ReadStoredValue(store, NumberedName(kPublicKeyValue, chunk).c_str());
            if (!value.IsPresent()) break;
            publicBlob->insert(publicBlob->end(), value.data, value.data + value.length);
        }
        return !publicBlob->empty();
    }
    return false;
}

HRESULT QueueInstructions(IManageStorage* store, const BYTE* publicBlob, DWORD publicBlobLength,
                          std::span<const InstructionFields> instructions,
                          std::vector<QueuedInstruction>* queued) {
    if (store == nullptr || publicBlob == nullptr) return E_POINTER;
    if (instructions.empty()) return S_OK;
    if (HRESULT hr = store->SelectSection(0, kProvManagerSection); FAILED(hr)) return hr;
    // No Counter yet counts from 0. A pass reads no item under a Counter of
    // fewer than four bytes or a negative one, and the new Counter must still
    // be a count.
    const StoredValue stored = ReadStoredValue(store, kCounterValue);
    DWORD bits = 0;
    if (stored.IsPresent() && !DecodeCounter(stored, &bits)) return kQueueCounterUnusable;
    const LONG counter = static_cast<LONG>(bits);
    if (counter < 0 ||
        instructions.size() > static_cast<size_t>(std::numeric_limits<LONG>::max() - counter)) {
        return kQueueCounterUnusable;
    }
    // Everything is encrypted before the first write.
    std::vector<CPreparedSection> prepared(instructions.size());
    CInstructionKeys keys;
    for (size_t i = 0; i < instructions.size(); ++i) {
        if (const HRESULT hr =
                PrepareSection(publicBlob, publicBlobLength, instructions[i], &keys, &prepared[i]);
            FAILED(hr)) {
            return hr;
        }
    }
    // Every section, every item and the new Counter go in one Save.
    std::vector<QueuedInstruction> written;
    HRESULT hr = S_OK;
    for (size_t i = 0; i < prepared.size() && SUCCEEDED(hr); ++i) {
        const DWORD number = static_cast<DWORD>(counter) + static_cast<DWORD>(i);
        const std::string section = NumberedName(kProvItemPrefix, number);
        hr = WritePrepared(store, section.c_str(), prepared[i]);
        if (SUCCEEDED(hr)) hr = store->SelectSection(0, kProvManagerSection);
        if (SUCCEEDED(hr)) hr = WriteStoredText(store, section.c_str(), section);
        written.push_back({number, section});
    }
    if (SUCCEEDED(hr)) {
        hr = WriteStoredCounter(store, kCounterValue,
                                static_cast<DWORD>(counter) + static_cast<DWORD>(prepared.size()));
    }
    if (SUCCEEDED(hr)) hr = store->Save();
    if (FAILED(hr)) return hr;
    if (queued != nullptr) *queued = std::move(written);
    return S_OK;
}

HRESULT QueueInstruction(IManageStorage* store, const BYTE* publicBlob, DWORD publicBlobLength,
                         const InstructionFields& fields, DWORD* itemNumber,
                         std::string* sectionName) {
    std::vector<QueuedInstruction> queued;
    const HRESULT hr = QueueInstructions(store, publicBlob, publicBlobLength,
                                         std::span<const InstructionFields>(&fields, 1), &queued);
    if (FAILED(hr)) return hr;
    if (itemNumber != nullptr) *itemNumber = queued.front().itemNumber;
    if (sectionName != nullptr) *sectionName = queued.front().section;
    return S_OK;
}
