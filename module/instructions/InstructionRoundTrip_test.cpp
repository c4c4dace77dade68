// Instructions written by the administrator's side for a fresh key pair and
// opened as a pass opens them: the instruction key decrypted with the
// private blob, handed to SetKeyHeader, then every value decrypted.
#include <gtest/gtest.h>

#include <string>

#include "admin/InstructionWriter.h"
#include "module/instructions/InstructionTestSupport.h"
#include "module/keys/KeyContainer.h"
#include "tests/support/KeyTesting.h"

namespace {

using instructiontest::InstructionStoreTest;

// Each test gets one key pair that plays both sides: the public blob seals the instruction key
// when the section is written, the private blob opens it again after the read.
class InstructionRoundTripTest : public InstructionStoreTest {
  protected:
    void SetUp() override {
        InstructionStoreTest::SetUp();
        // An ASSERT inside a helper returns only from that helper; the macro makes its fatal
        // failure end this SetUp as well.
        ASSERT_NO_FATAL_FAILURE(keytest::OpenWithExportedPair(&keys_));
    }

    CKeyContainer keys_;
};

TEST_F(InstructionRoundTripTest, EveryValueComesBackUnderBothCiphers) {
    struct Row {
        const char* name;
        ALG_ID cipher;
        DWORD headerLength;
    };
    // The explicit length 5 keeps the NUL inside the password and the bytes after it, and "x" is a
    // value shorter than one cipher block.
    const std::string plain[4] = {"alice", std::string("pa\0ss", 5), "token field", "x"};
    for (const Row& row : {Row{"3DES", CALG_3DES, 146}, Row{"AES-256", CALG_AES_256, 282}}) {
        InstructionFields fields;
        fields.instructionType = "ADD";
        fields.configKey = "Payroll";
        fields.userId = MakeSecretBytes(plain[0]);
        fields.password = MakeSecretBytes(plain[1]);
        fields.thirdField = MakeSecretBytes(plain[2]);
        fields.fourthField = MakeSecretBytes(plain[3]);
        // The numbers follow SYSTEMTIME order, where the weekday (0 here) sits between month and
        // day; 10 and 250 are therefore the second and millisecond checked below.
        fields.executionTime = {2011, 5, 0, 9, 13, 45, 10, 250};
        fields.creationTime = {2011, 5, 0, 8, 9, 0, 0, 0};
        fields.cipher = row.cipher;
        ASSERT_HR(S_OK,
                  WriteInstructionSection(store_.Get(), instructiontest::kSection,
                                          keys_.PublicBlob(), keys_.PublicBlobLength(), fields))
            << row.name;

        const auto instruction = Read();
        EXPECT_EQ(instruction->GetValueCipher(), row.cipher) << row.name;
        EXPECT_EQ(instruction->GetOperationCode(), kOperationAdd) << row.name;
        EXPECT_STREQ(instruction->GetConfigKey(), "Payroll") << row.name;
        const SYSTEMTIME execution = instruction->GetExecutionTime();
        EXPECT_EQ(execution.wYear, 2011) << row.name;
        EXPECT_EQ(execution.wSecond, 10) << row.name;
        EXPECT_EQ(execution.wMilliseconds, 250) << row.name;

        BYTE* key = instruction->GetInstructionKey();
        // Goes in as the ciphertext length and comes back as the header length, since the key is
        // decrypted in place.
        DWORD length = instruction->GetInstructionKeyLength();
        ASSERT_NE(key, nullptr) << row.name;
        ASSERT_TRUE(
            keys_.DecryptWithKeyBlob(keys_.PrivateBlob(), keys_.PrivateBlobLength(), key, &length))
            << row.name;
        EXPECT_EQ(length, row.headerLength) << row.name;
        // The accessors below take the container but no header, so the decrypted header has to be
        // handed over before the loop.
        instruction->SetKeyHeader(key, length);

        for (int i = 0; i < 4; ++i) {
            DWORD count = 0;
            BYTE* value = ((*instruction).*instructiontest::kDecryptAccessors[i])(&count, &keys_);
            ASSERT_NE(value, nullptr) << row.name << " field " << i;
            // Building the string from count compares the bytes after an embedded NUL too.
            EXPECT_EQ(std::string(reinterpret_cast<char*>(value), count), plain[i])
                << row.name << " field " << i;
            WipeAndFree(value, count + 1);
        }
    }
}

}  // namespace
