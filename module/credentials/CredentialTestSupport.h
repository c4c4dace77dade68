// Test support of the credential tests: a private home with the real
// credential store behind a recording wrapper, the passphrase's protection
// key handed to a real view through OnAuthSuccess (so protected values are
// read and written as in a pass), an application template file named by
// the EntList setting, a pass object on that store and view, and real
// instructions written by the administrator's side and opened with the
// user's key.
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
#include "components/store/StoreProtection.h"
#include "components/store/StoreTesting.h"
#include "module/credentials/CredentialNames.h"
#include "module/host/JXShellView.h"
#include "module/host/MemParser.h"
#include "module/host/StoredValueCodec.h"
#include "module/instructions/InstructionObject.h"
#include "module/keys/KeyContainer.h"
#include "module/pass/ProvisionManager.h"
#include "platform/ComModule.h"
#include "platform/ComObject.h"
#include "platform/Registry.h"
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

// Writes a REG_SZ or REG_DWORD value under HKEY_CURRENT_USER.
inline void SetUserSetting(const char* key, const char* name, DWORD type, const std::string& data) {
    HKEY handle = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, key, 0, nullptr, REG_OPTION_NON_VOLATILE,
                              KEY_ALL_ACCESS, nullptr, &handle, nullptr),
              static_cast<LSTATUS>(ERROR_SUCCESS));
    ASSERT_EQ(RegSetValueExA(handle, name, 0, type, reinterpret_cast<const BYTE*>(data.data()),
                             static_cast<DWORD>(data.size())),
              static_cast<LSTATUS>(ERROR_SUCCESS));
    RegCloseKey(handle);
}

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

class CredentialTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(server_.IsLoaded()) << server_.LastError();
        ASSERT_HR(S_OK, server_.Create(&inner_));
        auto* wrapper = new CComObject<CRecordingStorage>();
        wrapper->Wrap(inner_.Get());
        wrapper_ = wrapper;
        wrapperReference_.Attach(wrapper);

        // The protection key of the home's passphrase, as the agent hands it
        // to the view.
        ASSERT_TRUE(test_support::CreateVerifier(home_.DatabasePath(), kPassphrase));
        ComPtr<IUnknown> a;
        ComPtr<IUnknown> b;
        ASSERT_TRUE(test_support::MakeKeyShares(home_.DatabasePath(), kPassphrase, &a, &b));
        auto* view = new CComObject<CJXShellView>();
        view_ = view;
        viewReference_.Attach(view);
        ASSERT_HR(S_OK, view_->OnAuthSuccess(a.Get(), b.Get()));

        const std::string templatePath = home_.Path() + "/templates.ini";
        std::ofstream(templatePath) << kTemplates;
        SetUserSetting("SOFTWARE\\Tessarine\\Extensions\\AccessManager", "EntList", REG_SZ,
                       StoredTextBytes(templatePath));
        ASSERT_EQ(1, parser_.LoadFile(templatePath.c_str(), nullptr));

        ASSERT_TRUE(keys_.Open());
        ASSERT_TRUE(keys_.GenerateKeyPair());
        ASSERT_TRUE(keys_.ExportPublicKey());
        ASSERT_TRUE(keys_.ExportPrivateKey());
        manager_ = std::make_unique<CProvisionManager>(wrapper_, view_);
    }

    CRecordingStorage& Wrapper() { return *wrapper_; }
    CProvisionManager& Manager() { return *manager_; }

    // The instruction of `fields`, read through the wrapper as the queue
    // reads it, its key header opened with the user's private key and its
    // application type resolved. The wrapper's record starts after it.
    std::unique_ptr<CInstructionObject> Instruction(const InstructionFields& fields) {
        EXPECT_HR(S_OK,
                  WriteInstructionSection(inner_.Get(), kInstructionSection, keys_.PublicBlob(),
                                          keys_.PublicBlobLength(), fields));
        (void)wrapper_->SelectSection(0, kInstructionSection);
        auto instruction = std::make_unique<CInstructionObject>(wrapper_);
        instruction->ReadFromItem(wrapper_, kInstructionSection);
        std::vector<BYTE> header(
            instruction->GetInstructionKey(),
            instruction->GetInstructionKey() + instruction->GetInstructionKeyLength());
        DWORD length = static_cast<DWORD>(header.size());
        EXPECT_TRUE(keys_.DecryptWithKeyBlob(keys_.PrivateBlob(), keys_.PrivateBlobLength(),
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
        IManageStorage* store = inner_.Get();
        store->SetProtection(view_->AuthObjectA(), view_->AuthObjectB());
        store->SelectSection(0, section.c_str());
        for (const auto& [name, bytes] : values) {
            ASSERT_HR(S_OK,
                      store::testing::Write(store, name.c_str(), bytes, IsProtected(name) ? 1 : 0));
        }
        store->SelectSection(0, kCredentialListSection);
        store::testing::Write(store, section.c_str(), StoredTextBytes(section));
        const auto counter = store::testing::Read(store, kCounterValue);
        DWORD next = number + 1;
        if (counter.bytes.size() == 4) {
            DWORD current = 0;
            std::memcpy(&current, counter.bytes.data(), sizeof(current));  // little-endian host
            next = std::max(next, current);
        }
        store::testing::Write(store, kCounterValue, StoredCounterBytes(next));
        store->Save();
    }

    // A value as the store holds it now (protected ones in plain); nullopt
    // when absent.
    std::optional<std::string> Stored(const std::string& section, const char* name) {
        IManageStorage* store = inner_.Get();
        store->SetProtection(view_->AuthObjectA(), view_->AuthObjectB());
        store->SelectSection(0, section.c_str());
        const auto read = store::testing::Read(store, name);
        if (read.dataWasNull) return std::nullopt;
        return read.bytes;
    }
    std::vector<std::string> Names(const std::string& section) {
        inner_->SelectSection(0, section.c_str());
        return store::testing::ListNames(inner_.Get());
    }

    static bool IsProtected(const std::string& name) {
        return name == kIdNameValue || name == kPassKeyValue || name == kOldPassKeyValue ||
               name == kIdOther1Value || name == kIdOther2Value;
    }

    CComModule comModule_{std::span<ComClassEntry>()};
    store::testing::CTemporaryHome home_;
    store::testing::CStoreServer server_;
    ComPtr<IManageStorage> inner_;
    ComPtr<IManageStorage> wrapperReference_;
    CRecordingStorage* wrapper_ = nullptr;  // held by wrapperReference_
    ComPtr<IKAEShellView> viewReference_;
    CJXShellView* view_ = nullptr;  // held by viewReference_
    CMemParser parser_{kIniIgnoreCase};
    CKeyContainer keys_;
    std::unique_ptr<CProvisionManager> manager_;
};

}  // namespace credentialtest
