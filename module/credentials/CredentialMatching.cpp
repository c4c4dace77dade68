// Finding credentials: the five searches over the credential list, the
// loose key of applications without a template, the target selections of
// delete and modify, the duplicate check of an add, and the template file's
// spelling of an application's name.
//
// Every search reads afresh: nothing is cached between searches or passes,
// since other components may change the list at any time.
#include <string>
#include <utility>

#include "module/credentials/CredentialNames.h"
#include "module/credentials/CredentialValues.h"
#include "module/credentials/DecryptedValue.h"
#include "module/instructions/InstructionObject.h"
#include "module/pass/ProvisionManager.h"
#include "platform/Text.h"

namespace {

// The skeleton every search shares. The protection context is installed
// (`objectA`, `objectB`) or withdrawn (two NULLs) first and left so. Numbers
// 0 to Counter - 1 are visited in ascending order by selecting their
// sections directly, not by walking the index values: a deleted number
// reads as a section without values and fails every test. `passes` tests the
// selected section.
template <typename Test>
CProvisionManager::CSectionList SearchCredentials(IManageStorage* store, IUnknown* objectA,
                                                  IUnknown* objectB, Test passes) {
    (void)store->SetProtection(objectA, objectB);
    (void)store->SelectSection(0, kCredentialListSection);
    DWORD counter = 0;
    CProvisionManager::CSectionList result;
    if (!ReadStoredCounter(store, kCounterValue, &counter)) return result;
    for (DWORD number = 0; number < counter; ++number) {
        std::string name = NumberedName(kCredentialSectionPrefix, number);
        (void)store->SelectSection(0, name.c_str());
        if (passes()) result.push_back(std::move(name));
    }
    return result;
}

// The key test of the three key searches, on the selected section.
bool KeyMatches(CProvisionManager* manager, IManageStorage* store, const char* key,
                const char* keyAttribute, bool templateLess) {
    if (!templateLess) return TextEqualsIgnoringCase(ReadStoredValue(store, keyAttribute), key);
    std::string looseKey;
    return manager->ReadLooseKey(&looseKey) && lstrcmpiA(looseKey.c_str(), key) == 0;
}

}  // namespace

const char* CProvisionManager::KeyAttribute(LONG appType) {
    return appType == kAppTypeMainframe || appType == kAppTypeOtherWebs ? kUrlValue
                                                                        : kConfigKeyValue;
}

bool CProvisionManager::ReadLooseKey(std::string* key) {
    const StoredValue configKey = ReadStoredValue(store_.Get(), kConfigKeyValue);
    if (!configKey.IsPresent()) {
        const StoredValue configName = ReadStoredValue(store_.Get(), kConfigNameValue);
        if (!configName.IsPresent()) return false;
        *key = configName.Text();
        return true;
    }
    const std::string text = configKey.Text();
    if (!text.empty() && text[0] == kLooseKeyMarker) {
        *key = text.substr(1);
        return true;
    }
    // Credentials of these two types keep their target in URL and are never
    // the template-less application's.
    if (lstrcmpA(text.c_str(), kGroupOtherWebs) == 0 ||
        lstrcmpA(text.c_str(), kGroupMainframe) == 0) {
        return false;
    }
    const StoredValue url = ReadStoredValue(store_.Get(), kUrlValue);
    if (!url.IsPresent()) return false;
    *key = url.Text();
    return true;
}

CProvisionManager::CSectionList CProvisionManager::FindAllCredentials() {
    IManageStorage* store = store_.Get();
    return SearchCredentials(store, nullptr, nullptr, [store] {
        // ConfigName is read only for a credential without a ConfigKey.
        return ReadStoredValue(store, kConfigKeyValue).IsPresent() ||
               ReadStoredValue(store, kConfigNameValue).IsPresent();
    });
}

CProvisionManager::CSectionList CProvisionManager::FindByIDName(const char* userId) {
    IManageStorage* store = store_.Get();
    return SearchCredentials(store, view_->AuthObjectA(), view_->AuthObjectB(), [&] {
        return TextEqualsIgnoringCase(ReadStoredValue(store, kIdNameValue), userId);
    });
}

CProvisionManager::CSectionList CProvisionManager::FindByKey(const char* key,
                                                             const char* keyAttribute,
                                                             bool templateLess) {
    IManageStorage* store = store_.Get();
    return SearchCredentials(store, nullptr, nullptr, [&] {
        return KeyMatches(this, store, key, keyAttribute, templateLess);
    });
}

CProvisionManager::CSectionList CProvisionManager::FindByKeyAndIDName(const char* key,
                                                                      const char* userId,
                                                                      const char* keyAttribute,
                                                                      bool templateLess) {
    IManageStorage* store = store_.Get();
    return SearchCredentials(store, view_->AuthObjectA(), view_->AuthObjectB(), [&] {
        return KeyMatches(this, store, key, keyAttribute, templateLess) &&
               TextEqualsIgnoringCase(ReadStoredValue(store, kIdNameValue), userId);
    });
}

CProvisionManager::CSectionList CProvisionManager::FindByKeyAndFields(
    const char* key, const char* userId, const char* password, const char* thirdField,
    const char* fourthField, const char* keyAttribute, bool templateLess) {
    IManageStorage* store = store_.Get();
    // A field restricts only when it is given and not empty; the user id is
    // compared ignoring case, the others exactly. Values of fields that do not
    // restrict are not read.
    const struct {
        const char* input;
        const char* value;
        bool ignoreCase;
    } fields[] = {{userId, kIdNameValue, true},
                  {password, kPassKeyValue, false},
                  {thirdField, kIdOther1Value, false},
                  {fourthField, kIdOther2Value, false}};
    return SearchCredentials(store, view_->AuthObjectA(), view_->AuthObjectB(), [&] {
        if (!KeyMatches(this, store, key, keyAttribute, templateLess)) return false;
        for (const auto& field : fields) {
            if (field.input == nullptr || field.input[0] == '\0') continue;
            const StoredValue value = ReadStoredValue(store, field.value);
            if (!(field.ignoreCase ? TextEqualsIgnoringCase(value, field.input)
                                   : TextEqualsExactly(value, field.input))) {
                return false;
            }
        }
        return true;
    });
}

CProvisionManager::CSectionList CProvisionManager::FindDeleteTargets(
    CInstructionObject* instruction, bool templateLess) {
    // Decrypted in this order; a value that is absent or does not decrypt is
    // not given. All are wiped when they go out of scope.
    CDecryptedValue password = CDecryptedValue::Decrypt(
        *instruction, &CInstructionObject::DecryptPassword, &keyContainer_);
    CDecryptedValue thirdField = CDecryptedValue::Decrypt(
        *instruction, &CInstructionObject::DecryptThirdField, &keyContainer_);
    CDecryptedValue fourthField = CDecryptedValue::Decrypt(
        *instruction, &CInstructionObject::DecryptFourthField, &keyContainer_);
    CDecryptedValue userId =
        CDecryptedValue::Decrypt(*instruction, &CInstructionObject::DecryptUserId, &keyContainer_);

    const char* configKey = instruction->GetConfigKey();
    if (configKey[0] != '\0') {
        return FindByKeyAndFields(configKey, userId.Text(), password.Text(), thirdField.Text(),
                                  fourthField.Text(), KeyAttribute(instruction->GetAppType()),
                                  templateLess);
    }
    if (userId.IsPresent()) return FindByIDName(userId.Text());
    // Neither an application nor a user: every credential of the list.
    return FindAllCredentials();
}

CProvisionManager::CSectionList CProvisionManager::FindModifyTargets(
    CInstructionObject* instruction) {
    const char* configKey = instruction->GetConfigKey();
    if (configKey[0] == '\0') return CSectionList();
    // The new password and the other fields play no part in the choice.
    const CDecryptedValue userId =
        CDecryptedValue::Decrypt(*instruction, &CInstructionObject::DecryptUserId, &keyContainer_);
    const char* keyAttribute = KeyAttribute(instruction->GetAppType());
    if (userId.HasText()) return FindByKeyAndIDName(configKey, userId.Text(), keyAttribute, false);
    return FindByKey(configKey, keyAttribute, false);
}

bool CProvisionManager::CredentialExists(CInstructionObject* instruction) {
    IManageStorage* store = store_.Get();
    const char* keyAttribute = KeyAttribute(instruction->GetAppType());

    // A USERID that is there but gives nothing (empty, or not decrypting)
    // never makes a duplicate; an instruction without USERID goes on without
    // a user id, and then no candidate is equal (IDName must read and equal).
    DWORD rawCount = 0;
    CDecryptedValue userId;
    if (instruction->GetRawUserId(&rawCount) != nullptr) {
        userId = CDecryptedValue::Decrypt(*instruction, &CInstructionObject::DecryptUserId,
                                          &keyContainer_);
        if (!userId.IsPresent()) return false;
    }
    const CDecryptedValue thirdField = CDecryptedValue::Decrypt(
        *instruction, &CInstructionObject::DecryptThirdField, &keyContainer_);
    const CDecryptedValue fourthField = CDecryptedValue::Decrypt(
        *instruction, &CInstructionObject::DecryptFourthField, &keyContainer_);

    // Candidates by key, under whatever protection context is installed: key
    // values are not protected.
    (void)store->SelectSection(0, kCredentialListSection);
    DWORD counter = 0;
    if (!ReadStoredCounter(store, kCounterValue, &counter)) counter = 0;
    CSectionList candidates;
    for (DWORD number = 0; number < counter; ++number) {
        std::string name = NumberedName(kCredentialSectionPrefix, number);
        (void)store->SelectSection(0, name.c_str());
        if (TextEqualsIgnoringCase(ReadStoredValue(store, keyAttribute),
                                   instruction->GetConfigKey())) {
            candidates.push_back(std::move(name));
        }
    }

    // The password takes no part: a credential with the same identity is the
    // same credential whatever its password.
    for (const std::string& section : candidates) {
        (void)store->SelectSection(0, section.c_str());
        (void)store->SetProtection(view_->AuthObjectA(), view_->AuthObjectB());
        const bool equal =
            TextEqualsIgnoringCase(ReadStoredValue(store, kIdNameValue), userId.Text()) &&
            (!thirdField.IsPresent() ||
             TextEqualsExactly(ReadStoredValue(store, kIdOther1Value), thirdField.Text())) &&
            (!fourthField.IsPresent() ||
             TextEqualsExactly(ReadStoredValue(store, kIdOther2Value), fourthField.Text()));
        (void)store->SetProtection(nullptr, nullptr);
        if (equal) return true;
    }
    return false;
}

const char* CProvisionManager::CanonicalTemplateName(const char* name) const {
    return templateSections_.FindSectionName(name);
}
