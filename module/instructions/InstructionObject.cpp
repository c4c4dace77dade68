#include "module/instructions/InstructionObject.h"

#include <cassert>
#include <cstdint>
#include <cstring>
#include <new>
#include <utility>

#include "module/foundation/DecimalText.h"
#include "module/foundation/HResultException.h"
#include "module/host/StoredValueCodec.h"
#include "module/instructions/InstructionNames.h"
#include "module/keys/KeyContainer.h"

namespace {

// False, leaving *member alone, when the value is absent.
bool ReadText(IManageStorage* store, const char* name, std::string* member) {
    const StoredValue value = ReadStoredValue(store, name);
    if (!value.IsPresent()) return false;
    *member = value.Text();
    return true;
}

// A plain ciphertext buffer of exactly the value's length; new BYTE[0] is a
// valid non-NULL pointer, so an empty value still reads as present.
void ReadCipher(IManageStorage* store, const char* name, std::unique_ptr<BYTE[]>* member,
                DWORD* length) {
    const StoredValue value = ReadStoredValue(store, name);
    if (!value.IsPresent()) return;
    std::unique_ptr<BYTE[]> copy(new (std::nothrow) BYTE[value.length]);
    if (copy == nullptr) throw CHResultException(E_OUTOFMEMORY);
    if (value.length != 0) std::memcpy(copy.get(), value.data, value.length);
    *member = std::move(copy);
    *length = value.length;
}

void ReadSecureCipher(IManageStorage* store, const char* name, CSecureBuffer* member,
                      DWORD* length) {
    const StoredValue value = ReadStoredValue(store, name);
    if (!value.IsPresent()) return;
    member->Wipe();
    *length = 0;
    if (!member->Allocate(value.length)) throw CHResultException(E_OUTOFMEMORY);
    if (value.length != 0) std::memcpy(member->Data(), value.data, value.length);
    *length = value.length;
}

void ToUpperAscii(std::string* text) {
    for (char& c : *text) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
}

// Splits a text at delimiters that change from one token to the next: each
// call skips a run of the delimiter, takes the token up to the next one (or
// the end) and moves past that delimiter.
class CTimeTokenizer {
  public:
    explicit CTimeTokenizer(std::string_view text) : text_(text) {}

    // False when no text is left before the end.
    bool Next(char delimiter, std::string_view* token) {
        while (position_ < text_.size() && text_[position_] == delimiter) ++position_;
        if (position_ >= text_.size()) return false;
        const std::size_t end = text_.find(delimiter, position_);
        const std::size_t stop = end == std::string_view::npos ? text_.size() : end;
        *token = text_.substr(position_, stop - position_);
        position_ = end == std::string_view::npos ? text_.size() : end + 1;
        return true;
    }

  private:
    std::string_view text_;
    std::size_t position_ = 0;
};

}  // namespace

CInstructionObject::CInstructionObject(IManageStorage* store) : store_(store) {}

// The secure buffers wipe themselves as members; the plain ciphertext
// buffers are released without wiping.
CInstructionObject::~CInstructionObject() = default;

void CInstructionObject::ReadFromItem(IManageStorage* store, const char* sectionName) {
    sectionName_ = sectionName != nullptr ? sectionName : "";

    ReadText(store, kUidValue, &uid_);
    if (ReadText(store, kOperationTypeValue, &processingState_)) ToUpperAscii(&processingState_);
    if (const StoredValue code = ReadStoredValue(store, kResultCodeValue); code.IsPresent()) {
        previousResultCode_ = DecimalPrefix(code.Text());
    }
    ReadText(store, kResultsDescriptionValue, &previousResultDescription_);
    ReadText(store, kSsoUserIdValue, &ssoUserId_);
    ReadText(store, kConfigKeyValue, &configKey_);
    ReadCipher(store, kUserIdValue, &userIdCipher_, &userIdLength_);
    ReadSecureCipher(store, kPasswordValue, &passwordCipher_, &passwordLength_);
    ReadCipher(store, kThirdFieldValue, &thirdFieldCipher_, &thirdFieldLength_);
    ReadCipher(store, kFourthFieldValue, &fourthFieldCipher_, &fourthFieldLength_);
    ReadText(store, kProvisioningAgentValue, &provisioningAgent_);
    ReadText(store, kInstructionTypeValue, &operationText_);
    if (const StoredValue time = ReadStoredValue(store, kExecutionTimeValue); time.IsPresent()) {
        ParseTimeText(time.Text().c_str(), &executionTime_);
    }
    if (const StoredValue time = ReadStoredValue(store, kCreationTimeValue); time.IsPresent()) {
        ParseTimeText(time.Text().c_str(), &creationTime_);
    }
    ReadInstructionKey(store);
    if (const StoredValue csp = ReadStoredValue(store, kInstructionCspValue); csp.IsPresent()) {
        valueCipher_ = CipherFromCsp(csp.Text().c_str());
    }
    ReadText(store, kConfigNameValue, &configName_);
    ReadText(store, kDescriptionValue, &description_);
    ReadSavedTargets(store);

    MarkRetrieved();
}

// Two scans over INSTRUCTIONKEY0, 1, ... up to the first absent number: the
// first adds up the lengths, the second copies the chunks one after another.
// A chunk after a gap is never read. The store may change between the scans
// (another process writes the section), so the second copies no more than
// the first counted.
void CInstructionObject::ReadInstructionKey(IManageStorage* store) {
    std::uint64_t total = 0;
    unsigned long chunks = 0;
    for (;; ++chunks) {
        const StoredValue chunk =
            ReadStoredValue(store, NumberedName(kInstructionKeyPrefix, chunks).c_str());
        if (!chunk.IsPresent()) break;
        // A key past 4 GiB cannot be held: it ends before the chunk that
        // would pass that length.
        if (total + chunk.length > UINT32_MAX) break;
        total += chunk.length;
    }

    instructionKeyLength_ = 0;
    if (!instructionKey_.Allocate(static_cast<DWORD>(total))) {
        throw CHResultException(E_OUTOFMEMORY);
    }
    instructionKeyLength_ = static_cast<DWORD>(total);

    std::uint64_t offset = 0;
    for (unsigned long n = 0; n < chunks; ++n) {
        const StoredValue chunk =
            ReadStoredValue(store, NumberedName(kInstructionKeyPrefix, n).c_str());
        if (!chunk.IsPresent()) break;
        const std::uint64_t room = total - offset;
        const std::uint64_t count = chunk.length < room ? chunk.length : room;
        if (count != 0) std::memcpy(instructionKey_.Data() + offset, chunk.data, count);
        offset += count;
    }
}

// "ModifyTargets" (its format is described in the header): the names
// between blanks, in their order; runs of blanks give no empty names.
void CInstructionObject::ReadSavedTargets(IManageStorage* store) {
    const StoredValue value = ReadStoredValue(store, kModifyTargetsValue);
    if (!value.IsPresent()) return;
    hasTargetsValue_ = true;
    savedTargets_.clear();
    const std::string text = value.Text();
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find(kTargetSeparator, start);
        if (end == std::string::npos) end = text.size();
        if (end > start) savedTargets_.push_back(text.substr(start, end - start));
        start = end + 1;
    }
}

void CInstructionObject::ParseTimeText(const char* text, SYSTEMTIME* time) {
    struct Step {
        char delimiter;
        WORD SYSTEMTIME::*field;
    };
    static constexpr Step kSteps[] = {
        {'-', &SYSTEMTIME::wYear},   {'-', &SYSTEMTIME::wMonth},  {' ', &SYSTEMTIME::wDay},
        {':', &SYSTEMTIME::wHour},   {':', &SYSTEMTIME::wMinute}, {'.', &SYSTEMTIME::wSecond},
        {'Z', &SYSTEMTIME::wMilliseconds},
    };
    CTimeTokenizer tokenizer(text != nullptr ? text : "");
    bool textLeft = true;
    for (const Step& step : kSteps) {
        std::string_view token;
        // Once the text has run out every later field is 0.
        textLeft = textLeft && tokenizer.Next(step.delimiter, &token);
        time->*step.field = textLeft ? static_cast<WORD>(DecimalPrefix(token)) : 0;
    }
}

ALG_ID CInstructionObject::CipherFromCsp(const char* text) {
    // Upper-casing the text first, as the rule is stated, cannot change
    // whether it holds the digit.
    return text != nullptr && std::strchr(text, '3') != nullptr ? CALG_AES_256 : CALG_3DES;
}

int CInstructionObject::GetOperationCode() const {
    if (operationText_.find(kOperationAddText) != std::string::npos) return kOperationAdd;
    if (operationText_.find(kOperationDeleteText) != std::string::npos) return kOperationDelete;
    if (operationText_.find(kOperationModifyText) != std::string::npos) return kOperationModify;
    return kOperationUnknown;
}

void CInstructionObject::SetOperationCode(int code) {
    switch (code) {
        case kOperationAdd: operationText_ = kOperationAddText; break;
        case kOperationDelete: operationText_ = kOperationDeleteText; break;
        case kOperationModify: operationText_ = kOperationModifyText; break;
        default: break;
    }
}

void CInstructionObject::SetAppTypeFromGroup(const char* group) {
    if (group == nullptr) return;
    static constexpr struct {
        const char* name;
        LONG type;
    } kGroups[] = {
        {kGroupOtherApps, kAppTypeOtherApps},
        {kGroupWebSite, kAppTypeWebSite},
        {kGroupMainframe, kAppTypeMainframe},
        {kGroupOtherWebs, kAppTypeOtherWebs},
    };
    for (const auto& entry : kGroups) {
        if (std::strstr(group, entry.name) != nullptr) {
            appType_ = entry.type;
            return;
        }
    }
}

const BYTE* CInstructionObject::GetRawUserId(DWORD* count) const {
    *count = userIdCipher_ != nullptr ? userIdLength_ : 0;
    return userIdCipher_.get();
}

BYTE* CInstructionObject::DecryptUserId(DWORD* count, CKeyContainer* keys) const {
    return DecryptField(userIdCipher_.get(), userIdLength_, count, keys);
}

BYTE* CInstructionObject::DecryptPassword(DWORD* count, CKeyContainer* keys) const {
    return DecryptField(passwordCipher_.Data(), passwordLength_, count, keys);
}

BYTE* CInstructionObject::DecryptThirdField(DWORD* count, CKeyContainer* keys) const {
    return DecryptField(thirdFieldCipher_.get(), thirdFieldLength_, count, keys);
}

BYTE* CInstructionObject::DecryptFourthField(DWORD* count, CKeyContainer* keys) const {
    return DecryptField(fourthFieldCipher_.get(), fourthFieldLength_, count, keys);
}

bool CInstructionObject::CanDecryptAllValues(CKeyContainer* keys) const {
    const struct {
        const BYTE* cipherText;
        DWORD length;
    } values[] = {{userIdCipher_.get(), userIdLength_},
                  {passwordCipher_.Data(), passwordLength_},
                  {thirdFieldCipher_.get(), thirdFieldLength_},
                  {fourthFieldCipher_.get(), fourthFieldLength_}};
    for (const auto& value : values) {
        if (value.length == 0 || value.cipherText == nullptr) continue;
        DWORD count = 0;
        BYTE* plain = DecryptField(value.cipherText, value.length, &count, keys);
        if (plain == nullptr) return false;
        WipeAndFree(plain, static_cast<std::size_t>(value.length) + 1);
    }
    return true;
}

// Decrypts in place in a zeroed copy one byte longer than the ciphertext;
// the plaintext is never longer than that.
BYTE* CInstructionObject::DecryptField(const BYTE* cipherText, DWORD length, DWORD* count,
                                       CKeyContainer* keys) const {
    *count = length;
    if (length == 0 || cipherText == nullptr) {
        *count = 0;
        return nullptr;
    }
    assert(keys != nullptr);
    BYTE* buffer = new (std::nothrow) BYTE[static_cast<std::size_t>(length) + 1]();
    if (buffer == nullptr) throw CHResultException(E_OUTOFMEMORY);
    std::memcpy(buffer, cipherText, length);
    if (!keys->DecryptValue(keyHeader_.Data(), keyHeaderLength_, count, buffer, valueCipher_) ||
        *count > length) {
        // Wiped: a failed decryption may have left partial plaintext.
        WipeAndFree(buffer, static_cast<std::size_t>(length) + 1);
        *count = 0;
        return nullptr;
    }
    // The padding stays behind the plaintext: zero it, so that a 0 byte
    // follows the plaintext even when the plaintext carries no NUL.
    std::memset(buffer + *count, 0, static_cast<std::size_t>(length) + 1 - *count);
    return buffer;
}

void CInstructionObject::SetKeyHeader(const BYTE* bytes, DWORD count) {
    keyHeader_.Wipe();
    keyHeaderLength_ = 0;
    if (static_cast<std::uint64_t>(count) + 1 > UINT32_MAX ||
        !keyHeader_.Allocate(count + 1)) {
        throw CHResultException(E_OUTOFMEMORY);
    }
    if (count != 0 && bytes != nullptr) std::memcpy(keyHeader_.Data(), bytes, count);
    keyHeaderLength_ = bytes != nullptr ? count : 0;
}

void CInstructionObject::AddTargets(std::vector<std::string> names) {
    targets_.reserve(targets_.size() + names.size());
    for (std::string& name : names) targets_.push_back(std::move(name));
}

std::string CInstructionObject::GetTarget(std::size_t index) const {
    return index < targets_.size() ? targets_[index] : std::string();
}

void CInstructionObject::SaveTargets() {
    std::string text;
    for (const std::string& target : targets_) {
        if (!text.empty()) text += kTargetSeparator;
        text += target;
    }
    (void)store_->SelectSection(0, sectionName_.c_str());
    (void)WriteStoredText(store_, kModifyTargetsValue, text);
    (void)store_->Save();
    hasTargetsValue_ = true;
}

bool IsDueAt(const SYSTEMTIME& executionTime, const SYSTEMTIME& nowUtc) {
    FILETIME execution{};
    FILETIME now{};
    if (!SystemTimeToFileTime(&executionTime, &execution)) return true;
    if (!SystemTimeToFileTime(&nowUtc, &now)) return true;
    return CompareFileTime(&execution, &now) <= 0;
}
