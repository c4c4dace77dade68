// The software-token source with a token module beside the test: the token
// text as the credential's IDOther1, an empty token, and a module whose
// initialisation or token call fails. The test module writes its events
// into a log file that the test names.
#include "module/keys/SoftwareToken.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "module/credentials/CredentialTestSupport.h"
#include "platform/Loader.h"
#include "platform/testing/ScopedEnvironment.h"

namespace credentialtest {
namespace {

class SoftwareTokenTest : public CredentialTest {
  protected:
    void SetUp() override {
        CredentialTest::SetUp();
        log_ = home_.Path() + "/softid.log";
        detail::SetEnvironment("WENDARO_TEST_SOFTID_LOG", log_.c_str());
    }
    void TearDown() override {
        detail::SetEnvironment("WENDARO_TEST_SOFTID_LOG", nullptr);
        detail::SetEnvironment("WENDARO_TEST_SOFTID_TOKEN", nullptr);
        detail::SetEnvironment("WENDARO_TEST_SOFTID_FAIL", nullptr);
    }

    // The module's events since the last call, in order.
    std::vector<std::string> TakeEvents() {
        std::vector<std::string> events;
        {
            std::ifstream log(log_);
            for (std::string line; std::getline(log, line);) events.push_back(line);
        }
        // Closed first: Windows removes no file that is open.
        std::remove(log_.c_str());
        return events;
    }

    // A credential of TokenApp, whose template asks for the token.
    void AddTokenCredential() {
        Manager().AddCredential(TokenInstruction().get());
        EXPECT_EQ("pw", Stored("CfgItem0", kPassKeyValue));
    }

    std::string log_;
};

using Events = std::vector<std::string>;

TEST_F(SoftwareTokenTest, EachRequestLoadsTheModuleAndUnloadsItAgain) {
    detail::SetEnvironment("WENDARO_TEST_SOFTID_TOKEN", "135 79");
    for (int request = 0; request < 2; ++request) {
        DWORD length = 99;
        BYTE* token = Manager().GetSoftwareTokens(&length);
        ASSERT_NE(nullptr, token);
        EXPECT_EQ(7u, length);
        EXPECT_EQ(std::string("135 79", 7), std::string(reinterpret_cast<char*>(token), length));
        WipeAndFree(token, length);
        EXPECT_EQ((Events{"attach", "initialize", "tokens", "uninitialize", "detach"}),
                  TakeEvents());
        EXPECT_EQ(nullptr, GetModuleHandleA(kSoftwareTokenModule));
    }
}

TEST_F(SoftwareTokenTest, TheTokenTextIsTheNewCredentialsIDOther1) {
    detail::SetEnvironment("WENDARO_TEST_SOFTID_TOKEN", "864209");
    AddTokenCredential();
    EXPECT_EQ(StoredTextBytes("864209"), Stored("CfgItem0", kIdOther1Value));
}

TEST_F(SoftwareTokenTest, AnEmptyTokenIsWrittenAsOneZeroByte) {
    detail::SetEnvironment("WENDARO_TEST_SOFTID_TOKEN", "-");
    DWORD length = 0;
    BYTE* token = Manager().GetSoftwareTokens(&length);
    ASSERT_NE(nullptr, token);
    EXPECT_EQ(1u, length);
    EXPECT_EQ(0, token[0]);
    WipeAndFree(token, length);
    AddTokenCredential();
    EXPECT_EQ(std::string(1, '\0'), Stored("CfgItem0", kIdOther1Value));
}

TEST_F(SoftwareTokenTest, AFailingModuleGivesNoTokenAndTheCredentialNoIDOther1) {
    const struct {
        const char* fail;
        Events events;
    } rows[] = {
        // A module that did not initialise is not uninitialised.
        {"initialize", {"attach", "initialize", "detach"}},
        {"tokens", {"attach", "initialize", "tokens", "uninitialize", "detach"}},
    };
    for (const auto& row : rows) {
        detail::SetEnvironment("WENDARO_TEST_SOFTID_FAIL", row.fail);
        DWORD length = 99;
        EXPECT_EQ(nullptr, Manager().GetSoftwareTokens(&length)) << row.fail;
        EXPECT_EQ(0u, length) << row.fail;
        EXPECT_EQ(row.events, TakeEvents()) << row.fail;
        EXPECT_EQ(nullptr, GetModuleHandleA(kSoftwareTokenModule)) << row.fail;
    }
    detail::SetEnvironment("WENDARO_TEST_SOFTID_FAIL", "initialize");
    AddTokenCredential();
    EXPECT_EQ(std::nullopt, Stored("CfgItem0", kIdOther1Value));
    EXPECT_EQ(StoredTextBytes(kResultSuccess), Stored(kInstructionSection, kResultCodeValue));
}

// A modify never asks for the token: not even for an application whose
// template asks for one, with the token module loaded and answering.
// IDOther1 keeps its value, and the module hears nothing.
TEST_F(SoftwareTokenTest, AModifyLeavesIDOther1AloneWhileTheTokenModuleIsLoaded) {
    detail::SetEnvironment("WENDARO_TEST_SOFTID_TOKEN", "864209");
    Seed(0, {{kConfigKeyValue, StoredTextBytes("TokenApp")},
             {kIdNameValue, "alice"},
             {kPassKeyValue, "old"},
             {kIdOther1Value, StoredTextBytes("111111")}});
    const CLibrary module(LoadLibraryA(kSoftwareTokenModule));
    ASSERT_TRUE(module);
    EXPECT_EQ((Events{"attach"}), TakeEvents());

    InstructionFields fields = Fields("TokenApp");
    fields.instructionType = "MODIFY";
    fields.userId = MakeSecretBytes("alice");
    fields.password = MakeSecretBytes("new");
    const auto instruction = Instruction(fields);
    ASSERT_TRUE(instruction->CheckAgainstTemplate(parser_, kCheckSubset));
    ASSERT_TRUE(instruction->HasSoftIdField());
    Manager().ModifyCredential(instruction.get(), "CfgItem0");

    EXPECT_EQ("new", Stored("CfgItem0", kPassKeyValue));
    EXPECT_EQ(StoredTextBytes("111111"), Stored("CfgItem0", kIdOther1Value));
    EXPECT_EQ(StoredTextBytes(kResultSuccess), Stored(kInstructionSection, kResultCodeValue));
    EXPECT_TRUE(TakeEvents().empty());
}

}  // namespace
}  // namespace credentialtest
