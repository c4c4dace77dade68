#include "admin/InstructionWriter.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <utility>

#include "admin/StoreValues.h"
#include "module/host/InstructionKeyFormat.h"
#include "module/keys/KeyItemRules.h"
#include "module/pass/ProvisionNames.h"

namespace {

using admin::ItemName;
using admin::kProvItemPrefix;
using admin::ReadCounter;
using admin::ReadText;
using admin::WriteText;

// Instruction section values.
constexpr char kUid[] = "UID";
constexpr char kOperationType[] = "OperationType";
constexpr char kNewState[] = "0";
constexpr char kInstructionType[] = "INSTRUCTIONTYPE";
constexpr char kConfigKey[] = "ConfigKey";
constexpr char kConfigName[] = "ConfigName";
constexpr char kDescription[] = "DESCRIPTION";
constexpr char kProvisioningAgent[] = "PROVISIONINGAGENT";
constexpr char kSsoUserId[] = "SSOUSERID";
constexpr char kCreationTime[] = "CREATIONTIME";
constexpr char kExecutionTime[] = "EXECUTIONTIME";
constexpr char kInstructionCsp[] = "INSTRUCTIONCSP";
constexpr char kInstructionKey[] = "INSTRUCTIONKEY";
constexpr char kUserId[] = "USERID";
constexpr char kPassword[] = "PASSWORD";
constexpr char kThirdField[] = "THIRDFIELD";
constexpr char kFourthField[] = "FOURTHFIELD";

// Header parts, in order.
using namespace instruction_key;

// PKCS #1 v1.5 encryption padding takes 11 bytes of every RSA block.
constexpr DWORD kPkcs1Overhead = 11;

// Owner of one CryptoAPI handle; closes it on destruction.
template <typename Handle, BOOL (*Close)(Handle)>
class CCryptOwner {
  public:
    CCryptOwner() = default;
    ~CCryptOwner() {
        if (handle_ != 0) (void)Close(handle_);
    }
    CCryptOwner(const CCryptOwner&) = delete;
    CCryptOwner& operator=(const CCryptOwner&) = delete;

    Handle Get() const { return handle_; }
    Handle* Put() { return &handle_; }

  private:
    Handle handle_ = 0;
};

BOOL ReleaseProvider(HCRYPTPROV provider) { return CryptReleaseContext(provider, 0); }
using CProvider = CCryptOwner<HCRYPTPROV, ReleaseProvider>;
using CKey = CCryptOwner<HCRYPTKEY, CryptDestroyKey>;
using CHash = CCryptOwner<HCRYPTHASH, CryptDestroyHash>;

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
    std::vector<std::pair<const char*, SecretText>> secrets;  // ciphertexts
    std::vector<std::vector<BYTE>> keyChunks;
};

bool IsValidTime(const SYSTEMTIME& time) {
    FILETIME ignored;
    return SystemTimeToFileTime(&time, &ignored) != FALSE;
}

// The stand-in's RSA blocks are already in the order the reader decrypts, so
// each CryptEncrypt output is stored as it is, one block per chunk.
HRESULT EncryptHeader(HCRYPTKEY publicKey, const SecretText& header,
                      std::vector<std::vector<BYTE>>* chunks) {
    DWORD blockBits = 0;
    DWORD size = sizeof blockBits;
    if (!CryptGetKeyParam(publicKey, KP_BLOCKLEN, reinterpret_cast<BYTE*>(&blockBits), &size, 0)) {
        return LastErrorResult();
    }
    const DWORD blockLength = blockBits / 8;
    if (blockLength <= kPkcs1Overhead) return NTE_BAD_KEY;
    const DWORD pieceLength = blockLength - kPkcs1Overhead;
    SecretText block(blockLength);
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
HRESULT DeriveValueKey(HCRYPTPROV provider, const SecretText& header, const CHeaderLayout& layout,
                       ALG_ID cipher, CKey* valueKey) {
    CHash hash;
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
HRESULT EncryptValue(HCRYPTKEY valueKey, const SecretText& plain, SecretText* cipher) {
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

HRESULT PrepareSection(const BYTE* publicBlob, DWORD publicBlobLength,
                       const InstructionFields& fields, CPreparedSection* prepared) {
    CHeaderLayout layout{};
    if (!LayoutOf(fields.cipher, &layout)) return NTE_BAD_ALGID;
    if (!IsValidTime(fields.creationTime) || !IsValidTime(fields.executionTime)) {
        return E_INVALIDARG;
    }
    // The reader takes a text up to its first NUL: a text with one inside
    // would arrive cut short.
    const std::pair<const char*, const std::string*> given[] = {
        {kUid, &fields.uid},
        {kInstructionType, &fields.instructionType},
        {kConfigKey, &fields.configKey},
        {kConfigName, &fields.configName},
        {kDescription, &fields.description},
        {kProvisioningAgent, &fields.provisioningAgent},
        {kSsoUserId, &fields.ssoUserId},
    };
    for (const auto& [name, text] : given) {
        if (text->find('\0') != std::string::npos) return E_INVALIDARG;
        prepared->texts.emplace_back(name, *text);
    }
    prepared->texts.emplace_back(kOperationType, kNewState);
    prepared->texts.emplace_back(kCreationTime, FormatTimeText(fields.creationTime));
    prepared->texts.emplace_back(kExecutionTime, FormatTimeText(fields.executionTime));
    prepared->texts.emplace_back(kInstructionCsp, fields.cipher == CALG_AES_256
                                                      ? kInstructionCspAes256
                                                      : kInstructionCsp3des);

    // The AES provider type derives both ciphers.
    CProvider provider;
    if (!CryptAcquireContextA(provider.Put(), nullptr, nullptr, PROV_RSA_AES,
                              CRYPT_VERIFYCONTEXT)) {
        return LastErrorResult();
    }
    // Only a public blob is accepted: a private one would import as well, and
    // an administrator who holds it has taken the wrong half.
    if (publicBlobLength < sizeof(BLOBHEADER)) return NTE_BAD_DATA;
    if (publicBlob[0] != PUBLICKEYBLOB) return NTE_BAD_TYPE;
    CKey publicKey;
    if (!CryptImportKey(provider.Get(), publicBlob, publicBlobLength, 0, 0, publicKey.Put())) {
        return LastErrorResult();
    }

    SecretText header(layout.Length());
    if (!CryptGenRandom(provider.Get(), layout.Length(), header.data())) return LastErrorResult();
    if (const HRESULT hr = EncryptHeader(publicKey.Get(), header, &prepared->keyChunks); FAILED(hr)) {
        return hr;
    }

    CKey valueKey;
    if (const HRESULT hr = DeriveValueKey(provider.Get(), header, layout, fields.cipher, &valueKey);
        FAILED(hr)) {
        return hr;
    }
    const std::pair<const char*, const std::optional<SecretText>*> secrets[] = {
        {kUserId, &fields.userId},
        {kPassword, &fields.password},
        {kThirdField, &fields.thirdField},
        {kFourthField, &fields.fourthField},
    };
    for (const auto& [name, plain] : secrets) {
        if (!plain->has_value()) continue;
        SecretText cipher;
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
        if (SUCCEEDED(hr)) hr = WriteText(store, name, text);
    }
    for (const auto& [name, cipher] : prepared.secrets) {
        if (SUCCEEDED(hr)) {
            hr = store->WriteValue(name, cipher.data(), static_cast<DWORD>(cipher.size()), 0);
        }
    }
    for (size_t i = 0; i < prepared.keyChunks.size() && SUCCEEDED(hr); ++i) {
        const std::vector<BYTE>& chunk = prepared.keyChunks[i];
        hr = store->WriteValue(ItemName(kInstructionKey, i).c_str(), chunk.data(),
                               static_cast<DWORD>(chunk.size()), 0);
    }
    return FAILED(hr) ? hr : S_OK;
}

bool ParseNumber(std::string_view text, size_t offset, size_t digits, WORD* value) {
    unsigned number = 0;
    for (size_t i = offset; i < offset + digits; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        number = number * 10 + static_cast<unsigned>(text[i] - '0');
    }
    *value = static_cast<WORD>(number);
    return true;
}

}  // namespace

HRESULT WriteInstructionSection(IManageStorage* store, const char* section,
                                const BYTE* publicBlob, DWORD publicBlobLength,
                                const InstructionFields& fields) {
    if (store == nullptr || section == nullptr || publicBlob == nullptr) return E_POINTER;
    CPreparedSection prepared;
    if (const HRESULT hr = PrepareSection(publicBlob, publicBlobLength, fields, &prepared);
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
    LONG counter = 0;
    (void)store->SelectSection(0, kProvManagerSection);
    if (!ReadCounter(store, kCounterValue, &counter)) return false;
    // Only items below Counter are complete (KeyItemRules.h); a negative
    // Counter has none.
    for (LONG i = 0; i < counter; ++i) {
        (void)store->SelectSection(0, kProvManagerSection);
        std::string section;
        if (!ReadText(store, ItemName(kProvItemPrefix, static_cast<unsigned long>(i)).c_str(),
                      &section)) {
            continue;
        }
        (void)store->SelectSection(0, section.c_str());
        std::string keyType;
        if (!ReadText(store, kKeyTypeValue, &keyType) || !IsUserKeyType(keyType)) continue;
        // The first matching item is the user's, as a pass takes it.
        for (unsigned long chunk = 0;; ++chunk) {
            BYTE* data = nullptr;
            DWORD length = 0;
            (void)store->ReadValue(ItemName(kPublicKeyValue, chunk).c_str(), &data, &length);
            if (data == nullptr) break;
            publicBlob->insert(publicBlob->end(), data, data + length);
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
    LONG counter = 0;
    if (!ReadCounter(store, kCounterValue, &counter)) counter = 0;
    // A pass reads no item under a negative Counter, and the new Counter must
    // still be a count.
    if (counter < 0 || instructions.size() > static_cast<size_t>(
                                                 std::numeric_limits<LONG>::max() - counter)) {
        return E_UNEXPECTED;
    }
    // Everything is encrypted before the first write.
    std::vector<CPreparedSection> prepared(instructions.size());
    for (size_t i = 0; i < instructions.size(); ++i) {
        if (const HRESULT hr =
                PrepareSection(publicBlob, publicBlobLength, instructions[i], &prepared[i]);
            FAILED(hr)) {
            return hr;
        }
    }
    // Every section, every item and the new Counter go in one Save.
    std::vector<QueuedInstruction> written;
    HRESULT hr = S_OK;
    for (size_t i = 0; i < prepared.size() && SUCCEEDED(hr); ++i) {
        const DWORD number = static_cast<DWORD>(counter) + static_cast<DWORD>(i);
        const std::string section = ItemName(kProvItemPrefix, number);
        hr = WritePrepared(store, section.c_str(), prepared[i]);
        if (SUCCEEDED(hr)) hr = store->SelectSection(0, kProvManagerSection);
        if (SUCCEEDED(hr)) hr = WriteText(store, section.c_str(), section);
        written.push_back({number, section});
    }
    if (SUCCEEDED(hr)) {
        hr = admin::WriteCounter(store, kCounterValue,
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

std::string FormatTimeText(const SYSTEMTIME& utc) {
    char text[48];
    std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u.%03uZ", unsigned{utc.wYear},
                  unsigned{utc.wMonth}, unsigned{utc.wDay}, unsigned{utc.wHour},
                  unsigned{utc.wMinute}, unsigned{utc.wSecond}, unsigned{utc.wMilliseconds});
    return text;
}

bool ParseTimeText(std::string_view text, SYSTEMTIME* utc) {
    if (utc == nullptr) return false;
    // "YYYY-MM-DD hh:mm:ss" then "Z" or ".mmmZ".
    constexpr size_t kSecondsEnd = 19;
    const bool withMilliseconds = text.size() == kSecondsEnd + 5;
    if (text.size() != kSecondsEnd + 1 && !withMilliseconds) return false;
    if (text[4] != '-' || text[7] != '-' || text[10] != ' ' || text[13] != ':' ||
        text[16] != ':' || text.back() != 'Z' || (withMilliseconds && text[19] != '.')) {
        return false;
    }
    SYSTEMTIME parsed{};
    if (!ParseNumber(text, 0, 4, &parsed.wYear) || !ParseNumber(text, 5, 2, &parsed.wMonth) ||
        !ParseNumber(text, 8, 2, &parsed.wDay) || !ParseNumber(text, 11, 2, &parsed.wHour) ||
        !ParseNumber(text, 14, 2, &parsed.wMinute) || !ParseNumber(text, 17, 2, &parsed.wSecond) ||
        (withMilliseconds && !ParseNumber(text, 20, 3, &parsed.wMilliseconds))) {
        return false;
    }
    FILETIME fileTime;
    if (!SystemTimeToFileTime(&parsed, &fileTime) || !FileTimeToSystemTime(&fileTime, &parsed)) {
        return false;
    }
    *utc = parsed;
    return true;
}
