// Test support of the credential tests: a private home, the real credential
// store or the in-memory one behind a recording wrapper, an application
// template file named by the EntList setting, a pass object on that store
// and a view, and real instructions written by the administrator's side and
// opened with the private key of the suite's pair.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "admin/InstructionWriter.h"
#include "components/store/StoreTesting.h"
#include "module/credentials/CredentialNames.h"
#include "module/foundation/RegistryNames.h"
#include "module/host/JXShellView.h"
#include "module/host/MemParser.h"
#include "module/host/StoredValueCodec.h"
#include "module/instructions/InstructionObject.h"
#include "module/keys/KeyContainer.h"
#include "module/pass/ProvisionManager.h"
#include "platform/testing/RegistryTesting.h"
#include "tests/support/FakePassView.h"
#include "tests/support/KeyTesting.h"
#include "tests/support/MakeObject.h"
#include "tests/support/MemoryStorage.h"
#include "tests/support/RecordingStorage.h"
#include "tests/support/StoreKeyShares.h"

namespace credentialtest {

inline constexpr char kInstructionSection[] = "Instruction1";
inline constexpr char kPassphrase[] = "credential tests";

// Groups: "*Other Apps" lists MailApp and TokenApp (whose AppSubType has the
// software-token bit), "*Mainframe" lists Host3270, "*Other Webs" lists
// WebPortal. Every template enables the user id and the password.
inline constexpr char kTemplates[] = R"(*Other Apps = *1
*Mainframe = *2
*Other Webs = *3
[*Other Apps]
t1 = MailApp
t2 = TokenApp
[*Mainframe]
t1 = Host3270
[*Other Webs]
t1 = WebPortal
[MailApp]
IDCtrl = 1
PassKeyCtrl = 1
OtherCtrl1 = 1
OtherCtrl2 = 1
[TokenApp]
AppSubType = 2
IDCtrl = 1
PassKeyCtrl = 1
[Host3270]
IDField = 1
PassField = 1
[WebPortal]
IDField = 1
PassField = 1
)";

// An instruction's fields with valid times; the type is ADD unless changed.
inline InstructionFields Fields(const std::string& configKey) {
    InstructionFields fields;
    fields.instructionType = "ADD";
    fields.configKey = configKey;
    fields.creationTime = SYSTEMTIME{2026, 1, 0, 5, 10, 0, 0, 0};
    fields.executionTime = SYSTEMTIME{2026, 1, 0, 5, 10, 0, 0, 0};
    return fields;
}

// Values of one credential section to seed, by name; protected names are
// written protected.
using Values = std::vector<std::pair<std::string, std::string>>;

// What every credential test has, over a store and a view that the fixture
// below picks: a home, the template file that the EntList setting names and
// its parser, a recording wrapper over the store, a pass object on the
// wrapper and the view, and instructions written by the administrator's side
// for the suite's key pair and opened with its private key.
class CredentialFixture : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { pair_ = keytest::MakeKeyPair(); }

    // Sets the fixture up over `store` and `view`, which the derived fixture
    // owns; its destructor calls Release, so that the pass and the wrapper go
    // before them.
    void SetUpOver(IManageStorage* store, IPassView* view) {
        inner_ = store;
        view_ = view;
        wrapper_->Wrap(inner_);
        const std::string templatePath = home_.Path() + "/templates.ini";
        std::ofstream(templatePath) << kTemplates;
        detail::SetRegistryText(
            HKEY_CURRENT_USER, (std::string(kExtensionsKey) + "\\" + kAccessManagerSection).c_str(),
            kTemplateListEntry, templatePath);
        ASSERT_EQ(1, parser_.LoadFile(templatePath.c_str(), nullptr));
        ASSERT_TRUE(keys_.Open());
        manager_ = std::make_unique<CProvisionManager>(wrapper_, view_);
    }

    void Release() {
        manager_.reset();
        wrapper_ = nullptr;
        wrapperReference_.Reset();
    }

    CRecordingStorage& Wrapper() { return *wrapper_; }
    CProvisionManager& Manager() { return *manager_; }

    // The instruction of `fields`, read through the wrapper as the queue
    // reads it, its key header opened with the private key and its
    // application type resolved. The wrapper's record starts after it.
    std::unique_ptr<CInstructionObject> Instruction(const InstructionFields& fields) {
        EXPECT_HR(S_OK,
                  WriteInstructionSection(inner_, kInstructionSection, pair_.publicBlob.data(),
                                          static_cast<DWORD>(pair_.publicBlob.size()), fields));
        (void)wrapper_->SelectSection(0, kInstructionSection);
        auto instruction = std::make_unique<CInstructionObject>(wrapper_);
        instruction->ReadFromItem(wrapper_, kInstructionSection);
        std::vector<BYTE> header(
            instruction->GetInstructionKey(),
            instruction->GetInstructionKey() + instruction->GetInstructionKeyLength());
        DWORD length = static_cast<DWORD>(header.size());
        EXPECT_TRUE(keys_.DecryptWithKeyBlob(pair_.privateBlob.data(),
                                             static_cast<DWORD>(pair_.privateBlob.size()),
                                             header.data(), &length));
        instruction->SetKeyHeader(header.data(), length);
        instruction->ResolveAppType(parser_);
        wrapper_->ClearCalls();
        return instruction;
    }

    // An add of alice with a password for TokenApp, whose template asks for
    // the software token; the exact check has set the token flag.
    std::unique_ptr<CInstructionObject> TokenInstruction() {
        InstructionFields fields = Fields("TokenApp");
        fields.userId = MakeSecretBytes("alice");
        fields.password = MakeSecretBytes("pw");
        auto instruction = Instruction(fields);
        EXPECT_TRUE(instruction->CheckAgainstTemplate(parser_, kCheckExact));
        EXPECT_TRUE(instruction->HasSoftIdField());
        wrapper_->ClearCalls();
        return instruction;
    }

    // Credential section `number` with `values` (protected ones protected),
    // listed in AccessManager, and Counter raised past it.
    void Seed(DWORD number, const Values& values) {
        const std::string section = NumberedName(kCredentialSectionPrefix, number);
        inner_->SetProtection(view_->AuthObjectA(), view_->AuthObjectB());
        inner_->SelectSection(0, section.c_str());
        for (const auto& [name, bytes] : values) {
            ASSERT_HR(S_OK, store::testing::Write(inner_, name.c_str(), bytes,
                                                  IsProtected(name) ? 1 : 0));
        }
        inner_->SelectSection(0, kCredentialListSection);
        store::testing::Write(inner_, section.c_str(), StoredTextBytes(section));
        DWORD current = 0;
        const DWORD next = ReadStoredCounter(inner_, kCounterValue, &current)
                               ? std::max(number + 1, current)
                               : number + 1;
        WriteStoredCounter(inner_, kCounterValue, next);
        inner_->Save();
    }

    // A value as the store holds it now (protected ones in plain); nullopt
    // when absent.
    std::optional<std::string> Stored(const std::string& section, const char* name) {
        inner_->SetProtection(view_->AuthObjectA(), view_->AuthObjectB());
        inner_->SelectSection(0, section.c_str());
        const auto read = store::testing::Read(inner_, name);
        if (read.dataWasNull) return std::nullopt;
        return read.bytes;
    }
    std::vector<std::string> Names(const std::string& section) {
        inner_->SelectSection(0, section.c_str());
        return store::testing::ListNames(inner_);
    }

    static bool IsProtected(const std::string& name) {
        return name == kIdNameValue || name == kPassKeyValue || name == kOldPassKeyValue ||
               name == kIdOther1Value || name == kIdOther2Value;
    }

    static inline keytest::KeyPair pair_;
    store::testing::CTemporaryHome home_;
    IManageStorage* inner_ = nullptr;  // the derived fixture's
    IPassView* view_ = nullptr;        // the derived fixture's
    ComPtr<IManageStorage> wrapperReference_;
    CRecordingStorage* wrapper_ =
        test_support::MakeHeldObject<CRecordingStorage>(&wrapperReference_);
    CMemParser parser_{kIniIgnoreCase};
    CKeyContainer keys_;  // opens the instructions' key headers
    std::unique_ptr<CProvisionManager> manager_;
};

// Over the real store, with the protection key of the home's passphrase
// handed to a real view through OnAuthSuccess, as the agent hands it: so
// protected values are read and written as in a pass.
class CredentialTest : public CredentialFixture {
  protected:
    ~CredentialTest() override { Release(); }
    void SetUp() override {
        ASSERT_TRUE(server_.IsLoaded()) << server_.LastError();
        ASSERT_HR(S_OK, server_.Create(&store_));
        ASSERT_TRUE(store::testing::CreateLowCostVerifier(home_.DatabasePath(), kPassphrase));
        ComPtr<IUnknown> a;
        ComPtr<IUnknown> b;
        ASSERT_TRUE(test_support::MakeKeyShares(home_.DatabasePath(), kPassphrase, &a, &b));
        ASSERT_HR(S_OK, shellView_->OnAuthSuccess(a.Get(), b.Get()));
        SetUpOver(store_.Get(), shellView_);
    }

    store::testing::CStoreServer server_;
    ComPtr<IManageStorage> store_;
    ComPtr<IKAEShellView> viewReference_;
    CJXShellView* shellView_ = test_support::MakeHeldObject<CJXShellView>(&viewReference_);
};

// Over the in-memory store and a view whose user is authenticated: for the
// tests of what the pass reads and decides, where the real store's
// durability, sharing and encryption add nothing.
class CredentialMemoryTest : public CredentialFixture {
  protected:
    ~CredentialMemoryTest() override { Release(); }
    void SetUp() override { SetUpOver(&memory_, &fakeView_); }

    CMemoryStorage memory_;
    CFakePassView fakeView_;
};

}  // namespace credentialtest
