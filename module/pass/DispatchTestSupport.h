// Test support of the dispatch tests: a home whose user has published a key
// (by a first pass through the view), an application template file, and
// instructions queued by the administrator's instruction writer in a fixed
// order; credentials seeded in the list's stored form; and the results and
// credentials as a fresh store object reads them after a pass.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "admin/InstructionWriter.h"
#include "module/credentials/CredentialNames.h"
#include "module/foundation/RegistryNames.h"
#include "module/instructions/InstructionMessages.h"
#include "module/instructions/InstructionNames.h"
#include "module/pass/PassTestSupport.h"
#include "tests/support/InstructionResult.h"

namespace dispatchtest {

// "*Other Apps" lists Ledger (user id and password) and Mail (user id,
// password and fourth field); "*Mainframe" lists Payroll. "Legacy" has no
// template section.
inline constexpr char kTemplates[] = R"(*Other Apps=*Other Apps
*Mainframe=*Mainframe
[*Other Apps]
1=Ledger
2=Mail
[*Mainframe]
1=Payroll
[Ledger]
IDCtrl=1
PassKeyCtrl=2
[Mail]
IDCtrl=1
PassKeyCtrl=2
OtherCtrl2=3
[Payroll]
IDField=1
PassField=2
)";

// One instruction as the administrator gives it; NULL fields are not
// supplied.
struct Op {
    const char* type;  // INSTRUCTIONTYPE
    const char* configKey;
    const char* userId = nullptr;
    const char* password = nullptr;
    const char* fourthField = nullptr;
};

// A credential of the list: its ConfigKey, user id and password.
struct Credential {
    std::string configKey;
    std::string userId;
    std::string password;
    bool operator==(const Credential&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const Credential& credential) {
    return out << credential.configKey << "/" << credential.userId << "/" << credential.password;
}

using test_support::Completed;
using test_support::Result;

class DispatchTest : public passtest::PassTest {
  protected:
    void SetUp() override {
        PassTest::SetUp();
        if (HasFatalFailure()) return;
        WriteTemplates();
        // A first pass publishes the user's key.
        ASSERT_HR(S_OK, RunPass());
        ASSERT_TRUE(FindPublishedUserKey(store_.Get(), &publicKey_));
    }

    // kTemplates as the template file that the EntList setting names.
    void WriteTemplates() {
        const std::string templates = home_.Path() + "/apps.ini";
        std::ofstream(templates) << kTemplates;
        detail::SetRegistryText(
            HKEY_CURRENT_USER, (std::string(kExtensionsKey) + "\\" + kAccessManagerSection).c_str(),
            kTemplateListEntry, templates);
    }

    // Sets ModifyNotExist as a REG_DWORD.
    static void SetModifyNotExist(DWORD value) {
        detail::SetRegistryNumber(HKEY_CURRENT_USER,
                                  (std::string(kProvisioningKey) + "\\" + kSettingsSection).c_str(),
                                  kModifyNotExistEntry, value);
    }

    // Queues `op` for the user's key (or `publicKey`), due and ordered after
    // every instruction queued before it; its section name.
    std::string Queue(const Op& op, ALG_ID cipher = CALG_AES_256,
                      const std::vector<BYTE>* publicKey = nullptr) {
        InstructionFields fields;
        fields.instructionType = op.type;
        fields.configKey = op.configKey;
        if (op.userId != nullptr) fields.userId = MakeSecretBytes(op.userId);
        if (op.password != nullptr) fields.password = MakeSecretBytes(op.password);
        if (op.fourthField != nullptr) fields.fourthField = MakeSecretBytes(op.fourthField);
        const WORD minute = static_cast<WORD>(queued_ / 60);
        const WORD second = static_cast<WORD>(queued_ % 60);
        ++queued_;
        fields.executionTime = SYSTEMTIME{2020, 1, 0, 1, 0, minute, second, 0};
        fields.creationTime = fields.executionTime;
        fields.cipher = cipher;
        const std::vector<BYTE>& key = publicKey != nullptr ? *publicKey : publicKey_;
        std::string section;
        EXPECT_HR(S_OK, QueueInstruction(store_.Get(), key.data(), static_cast<DWORD>(key.size()),
                                         fields, nullptr, &section));
        return section;
    }

    // A credential in the list's stored form, as other components leave it:
    // the next number, listed in the index, with ConfigKey, ConfigName and
    // the protected user id and password (exactly their bytes).
    void PutCredential(const Credential& credential) {
        store_->SelectSection(0, kCredentialListSection);
        DWORD number = 0;
        (void)ReadStoredCounter(store_.Get(), kCounterValue, &number);
        const std::string section = NumberedName(kCredentialSectionPrefix, number);
        Put(kCredentialListSection, kCounterValue, StoredCounterBytes(number + 1));
        Put(kCredentialListSection, section, StoredTextBytes(section));
        Put(section, kConfigKeyValue, StoredTextBytes(credential.configKey));
        Put(section, kConfigNameValue, StoredTextBytes(credential.configKey));
        Put(section, kIdNameValue, credential.userId, 1);
        Put(section, kPassKeyValue, credential.password, 1);
    }

    Result SavedResult(const std::string& section) {
        return Result{SavedText(section, kResultCodeValue),
                      SavedText(section, kResultsDescriptionValue),
                      SavedText(section, kOperationTypeValue)};
    }

    // Every credential section below Counter that holds values, in number
    // order. Checks the list's invariants on the way: each is listed in the
    // index and carries no InProgress, and each index value names a section
    // that holds values.
    std::vector<Credential> SavedCredentials() {
        const ComPtr<IManageStorage> fresh = Fresh(kCredentialListSection);
        fresh->SetProtection(shareA_.Get(), shareB_.Get());
        const std::vector<std::string> listed = store::testing::ListNames(fresh.Get());
        DWORD count = 0;
        const bool counted = ReadStoredCounter(fresh.Get(), kCounterValue, &count);
        std::vector<Credential> credentials;
        size_t live = 0;
        for (DWORD number = 0; number < count; ++number) {
            const std::string section = NumberedName(kCredentialSectionPrefix, number);
            fresh->SelectSection(0, section.c_str());
            if (store::testing::ListNames(fresh.Get()).empty()) continue;
            ++live;
            EXPECT_NE(std::find(listed.begin(), listed.end(), section), listed.end())
                << section << " is not listed in the index";
            EXPECT_TRUE(store::testing::Read(fresh.Get(), kInProgressValue).dataWasNull)
                << section << " keeps InProgress";
            const auto text = [&](const char* name) {
                const store::testing::ReadResult value = store::testing::Read(fresh.Get(), name);
                return value.dataWasNull ? std::string("<absent>") : value.bytes;
            };
            credentials.push_back(
                Credential{test_support::TextOrAbsent(fresh.Get(), kConfigKeyValue),
                           text(kIdNameValue), text(kPassKeyValue)});
        }
        // Counter is not an index value.
        EXPECT_EQ(listed.size() - (counted ? 1 : 0), live)
            << "index values naming sections without values";
        return credentials;
    }

    // Every instruction is completed: a next pass finds nothing to do.
    void ExpectNothingLeftToDo() {
        const auto later = Pass();
        ASSERT_TRUE(later->EnsureProvisioningKeys());
        EXPECT_FALSE(later->LoadInstructions());
    }

    // Value `name` of credential section `section`, protected values
    // readable; "<absent>" when there is none.
    std::string SavedCredentialValue(const std::string& section, const char* name) {
        const store::testing::ReadResult value = Saved(section, name, true);
        return value.dataWasNull ? "<absent>" : value.bytes;
    }

    std::vector<BYTE> publicKey_;
    int queued_ = 0;
};

}  // namespace dispatchtest
