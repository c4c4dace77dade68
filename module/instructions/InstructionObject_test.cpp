// Reading an instruction section from the real store, and its accessors.
#include "module/instructions/InstructionObject.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "module/host/StoredValueCodec.h"
#include "module/instructions/InstructionNames.h"
#include "module/instructions/InstructionTestSupport.h"
#include "module/keys/KeyContainer.h"
#include "tests/support/KeyTesting.h"

namespace {

using instructiontest::InstructionStoreTest;
using keytest::Bytes;

// Copies by pointer and length, so key bytes that are NUL survive, and turns a null key into an
// empty string. The cast lets a test that holds a const reference call the accessors through a
// non-const record; nothing is changed through it.
std::string Key(const CInstructionObject& instruction) {
    auto& record = const_cast<CInstructionObject&>(instruction);
    const BYTE* key = record.GetInstructionKey();
    return key == nullptr
               ? std::string()
               : std::string(reinterpret_cast<const char*>(key), record.GetInstructionKeyLength());
}

class InstructionReadTest : public InstructionStoreTest {};

// Read itself writes a result: a record read from an empty section has already stored "Retrieved"
// with state "1". The other expectations fix the value each accessor gives when its field is
// absent.
TEST_F(InstructionReadTest, AnEmptySectionGivesTheInitialValuesAndIsRetrieved) {
    const auto instruction = Read();
    EXPECT_EQ(instruction->GetAppType(), kAppTypeUnresolved);
    EXPECT_EQ(instruction->GetSectionName(), instructiontest::kSection);
    EXPECT_STREQ(instruction->GetConfigKey(), "");
    EXPECT_EQ(instruction->GetOperationCode(), kOperationUnknown);
    EXPECT_EQ(instruction->GetValueCipher(), CALG_3DES);
    EXPECT_EQ(instruction->GetInstructionKeyLength(), 0u);
    EXPECT_EQ(instruction->GetTargetCount(), 0u);
    EXPECT_FALSE(instruction->HasSoftIdField());
    const SYSTEMTIME zero{};
    const SYSTEMTIME execution = instruction->GetExecutionTime();
    // SYSTEMTIME is eight 16-bit words without padding, so comparing the raw bytes compares
    // exactly the fields.
    EXPECT_EQ(std::memcmp(&execution, &zero, sizeof(zero)), 0);
    // Starts at a value other than 0, so the zero expected below can only come from the call.
    DWORD count = 7;
    EXPECT_EQ(instruction->GetRawUserId(&count), nullptr);
    EXPECT_EQ(count, 0u);
    EXPECT_TRUE(instruction->HasResult());
    // The length counts the terminating NUL, which is stored with the text: nine letters and the
    // NUL make 10.
    EXPECT_EQ(Stored(kResultCodeValue).bytes, std::string("Retrieved", 10));
    EXPECT_EQ(Stored(kOperationTypeValue).bytes, std::string("1", 2));
}

// Covers both ways a stored text can end: at its first NUL, whatever follows it, or at the end of
// the value when it holds no NUL.
TEST_F(InstructionReadTest, TextsAreHeldUpToTheirNulOrTheirEnd) {
    PutText(kUidValue, "uid-1");
    // The explicit length of 7 is needed to get the bytes after the NUL into the value. The record
    // must stop at the NUL and drop "junk"; the rest comes back in upper case, "0x" as "0X".
    Put(kOperationTypeValue, std::string("0x\0junk", 7));
    // The earlier result code is read as a number from its leading digits, so "42abc" gives 42.
    PutText(kResultCodeValue, "42abc");
    PutText(kResultsDescriptionValue, "earlier");
    PutText(kSsoUserIdValue, "alice");
    Put(kConfigKeyValue, "Payroll");  // no NUL: ends with the value
    PutText(kProvisioningAgentValue, "admin console");
    PutText(kConfigNameValue, "Payroll System");
    PutText(kDescriptionValue, "");
    const auto instruction = Read();
    EXPECT_EQ(instruction->GetUid(), "uid-1");
    EXPECT_EQ(instruction->GetProcessingStateText(), "0X");
    EXPECT_EQ(instruction->GetPreviousResultCode(), 42);
    EXPECT_EQ(instruction->GetPreviousResultDescription(), "earlier");
    EXPECT_EQ(instruction->GetSsoUserId(), "alice");
    EXPECT_STREQ(instruction->GetConfigKey(), "Payroll");
    EXPECT_EQ(instruction->GetProvisioningAgent(), "admin console");
    EXPECT_EQ(instruction->GetConfigName(), "Payroll System");
    EXPECT_EQ(instruction->GetDescription(), "");
}

// The key is the concatenation of the numbered chunks from 0 upwards and ends at the first number
// that is absent. A chunk that is present but empty adds nothing and does not end it.
TEST_F(InstructionReadTest, InstructionKeyChunksUpToTheFirstGap) {
    struct Row {
        const char* name;
        // Pairs of chunk number and bytes; a number left out of the list is a gap in the store.
        std::vector<std::pair<int, std::string>> chunks;
        std::string expected;
    };
    // In the second row chunk 2 is missing, so "abc" and "de" are joined and "zz" in chunk 3 is
    // never reached. The last row gives 1048576 + 1 bytes, which shows that neither a chunk nor
    // the whole key is cut at a small limit.
    const Row rows[] = {
        {"no chunks", {}, ""},
        {"0 and 1, gap at 2, 3 ignored", {{0, "abc"}, {1, "de"}, {3, "zz"}}, "abcde"},
        {"no chunk 0", {{1, "abc"}, {2, "de"}}, ""},
        {"an empty chunk does not end the key", {{0, "ab"}, {1, ""}, {2, "cd"}}, "abcd"},
        {"a megabyte chunk",
         {{0, std::string(1 << 20, 'k')}, {1, "!"}},
         std::string(1 << 20, 'k') + "!"},
    };
    for (const Row& row : rows) {
        // DeleteSection takes no name, so the section has to be selected first. Without the
        // deletion, chunks of an earlier row would remain: the "no chunk 0" row would find the
        // "abc" of the row before it in chunk 0 and read a key where none is expected.
        store_->SelectSection(0, instructiontest::kSection);
        store_->DeleteSection();
        for (const auto& [n, bytes] : row.chunks) {
            Put(("INSTRUCTIONKEY" + std::to_string(n)).c_str(), bytes);
        }
        const auto instruction = Read();
        // The length is checked apart from the bytes, because Key builds its string from that same
        // length.
        EXPECT_EQ(instruction->GetInstructionKeyLength(), row.expected.size()) << row.name;
        EXPECT_EQ(Key(*instruction), row.expected) << row.name;
    }
}

// The operation is found as a word anywhere in the text, with case respected: "PLEASE DELETE IT"
// is a delete, while "add" is unknown. When a text holds both MODIFY and ADD, ADD wins although it
// comes second.
TEST_F(InstructionReadTest, OperationTexts) {
    struct Row {
        const char* text;
        int code;
    };
    const Row rows[] = {
        {"ADD", kOperationAdd},        {"DELETE", kOperationDelete},
        {"MODIFY", kOperationModify},  {"add", kOperationUnknown},
        {"MODIFY ADD", kOperationAdd}, {"PLEASE DELETE IT", kOperationDelete},
        {"", kOperationUnknown},       {"REMOVE", kOperationUnknown},
    };
    for (const Row& row : rows) {
        // Each row overwrites the same value, and the result that Read writes does not touch the
        // instruction type, so the section need not be cleared between rows.
        PutText(kInstructionTypeValue, row.text);
        EXPECT_EQ(Read()->GetOperationCode(), row.code) << row.text;
    }
}

TEST_F(InstructionReadTest, SetOperationCodeChangesOnlyTheRecord) {
    PutText(kInstructionTypeValue, "MODIFY");
    const auto instruction = Read();
    instruction->SetOperationCode(kOperationAdd);
    EXPECT_EQ(instruction->GetOperationCode(), kOperationAdd);
    // 7 is not accepted as an operation code, and a refused code leaves the earlier one in place
    // instead of resetting it to unknown.
    instruction->SetOperationCode(7);
    EXPECT_EQ(instruction->GetOperationCode(), kOperationAdd);
    // The stored text is still the one put at the start, six letters and the NUL: the setter works
    // on the record in memory only.
    EXPECT_EQ(Stored(kInstructionTypeValue).bytes, std::string("MODIFY", 7));
}

// Checks that the stored texts reach the rules tested on their own in InstructionParsing_test.cpp:
// the "3" in "aes256-v3" selects AES, and both times go through the time parser.
TEST_F(InstructionReadTest, CspAndTimesAreRead) {
    PutText(kInstructionCspValue, "aes256-v3");
    PutText(kExecutionTimeValue, "2011-05-09 13:45:10.250Z");
    // A text without any delimiter is one single field. All 10240 digits go to the year, and the
    // month stays 0.
    PutText(kCreationTimeValue, std::string(10240, '1'));
    const auto instruction = Read();
    EXPECT_EQ(instruction->GetValueCipher(), CALG_AES_256);
    const SYSTEMTIME execution = instruction->GetExecutionTime();
    EXPECT_EQ(execution.wYear, 2011);
    EXPECT_EQ(execution.wMilliseconds, 250);
    EXPECT_EQ(instruction->GetCreationTime().wMonth, 0) << "a 10 kB text is read as one year";
}

// A value that is present but empty gives a non-null pointer with count 0, whereas an absent one
// gives null with count 0. Callers have to look at the pointer, not the count, to tell them apart.
TEST_F(InstructionReadTest, RawUserIdTellsAnEmptyValueFromAnAbsentOne) {
    Put(kUserIdValue, "");
    const auto instruction = Read();
    DWORD count = 7;
    EXPECT_NE(instruction->GetRawUserId(&count), nullptr);
    EXPECT_EQ(count, 0u);
    // An empty ciphertext never reaches the key container: none is given.
    EXPECT_EQ(instruction->DecryptUserId(&count, nullptr), nullptr);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(instruction->DecryptPassword(&count, nullptr), nullptr);
    EXPECT_EQ(count, 0u);
}

// A second AddTargets appends to the first and sorts nothing: CfgItem3 stays ahead of CfgItem1. An
// index past the end, here 3 with three targets, gives an empty string.
TEST_F(InstructionReadTest, TargetsKeepTheirOrderAcrossCalls) {
    const auto instruction = Read();
    instruction->AddTargets({"CfgItem3", "CfgItem1"});
    instruction->AddTargets({"CfgItem9"});
    ASSERT_EQ(instruction->GetTargetCount(), 3u);
    EXPECT_EQ(instruction->GetTarget(0), "CfgItem3");
    EXPECT_EQ(instruction->GetTarget(1), "CfgItem1");
    EXPECT_EQ(instruction->GetTarget(2), "CfgItem9");
    EXPECT_EQ(instruction->GetTarget(3), "");
}

// Values encrypted as the administrator's side does, under a chosen header.
class InstructionDecryptTest : public InstructionStoreTest {
  protected:
    // A fatal failure in SetUp keeps the test body from running, so no test decrypts with a
    // container that did not open.
    void SetUp() override {
        InstructionStoreTest::SetUp();
        ASSERT_TRUE(keys_.Open());
    }
    // Builds a repeatable pattern: byte i is i * 13 + 5 modulo 256, so 5, 18, 31 and so on. Two
    // calls with the same length give equal headers, which lets a test change a single byte of one
    // and know that nothing else differs.
    static Bytes Header(size_t length) {
        Bytes header(length);
        for (size_t i = 0; i < length; ++i) header[i] = static_cast<BYTE>(i * 13 + 5);
        return header;
    }
    // Built from the range and not from a C string, since ciphertext may contain NUL bytes at any
    // place.
    static std::string AsText(const Bytes& bytes) {
        return std::string(bytes.begin(), bytes.end());
    }

    // Lent by pointer to the decrypting accessors; it lives as long as the test.
    CKeyContainer keys_;
};

// Goes the whole way for all four fields: encrypt under the row's header and cipher, store, read
// the record, hand it the same header, decrypt. The record picks the cipher from the stored CSP
// text alone, so the row's algorithm and its text have to agree.
TEST_F(InstructionDecryptTest, EachFieldDecryptsUnderItsCipher) {
    struct Row {
        const char* name;
        const char* csp;  // NULL: absent
        ALG_ID algorithm;
        size_t headerLength;
    };
    const Row rows[] = {{"3DES by default", nullptr, CALG_3DES, 146},
                        {"AES-256", "AES-3", CALG_AES_256, 282}};
    for (const Row& row : rows) {
        store_->SelectSection(0, instructiontest::kSection);
        store_->DeleteSection();
        const Bytes header = Header(row.headerLength);
        const std::string plain[4] = {"alice", "pa55word", "", "third and fourth"};
        const char* names[4] = {kUserIdValue, kPasswordValue, kThirdFieldValue, kFourthFieldValue};
        for (int i = 0; i < 4; ++i) {
            // The plaintext includes its NUL, so even the empty third value encrypts one byte.
            // That makes it a real ciphertext, unlike an empty stored value, and it must decrypt
            // to a count of 1.
            const std::string stored = StoredTextBytes(plain[i]);
            const Bytes text(stored.begin(), stored.end());
            Put(names[i], AsText(keytest::EncryptValue(header, row.algorithm, text)));
        }
        if (row.csp != nullptr) PutText(kInstructionCspValue, row.csp);
        const auto instruction = Read();
        // The header is not part of the section. It has to be set on the record after reading and
        // before the first decryption.
        instruction->SetKeyHeader(header.data(), static_cast<DWORD>(header.size()));

        for (int i = 0; i < 4; ++i) {
            DWORD count = 0;
            // Calls the accessor through a pointer to member. The table of accessors has to be in
            // the same order as names, since one index is used for both.
            BYTE* value = ((*instruction).*instructiontest::kDecryptAccessors[i])(&count, &keys_);
            // Fatal, because the lines below dereference the pointer.
            ASSERT_NE(value, nullptr) << row.name << " " << names[i];
            EXPECT_EQ(std::string(reinterpret_cast<char*>(value), count), StoredTextBytes(plain[i]))
                << row.name << " " << names[i];
            // This byte lies behind the counted plaintext, so the buffer is count + 1 bytes long.
            // The caller owns it and wipes that full length when freeing.
            EXPECT_EQ(value[count], 0) << "a NUL follows the plaintext";
            WipeAndFree(value, count + 1);
        }
    }
}

TEST_F(InstructionDecryptTest, BadHeadersAndCiphertextsGiveNothing) {
    const Bytes header = Header(146);
    // The two plaintext bytes fit in one 3DES block of 8 bytes; cutting the ciphertext to 5 bytes
    // below therefore leaves less than one block.
    const Bytes cipher = keytest::EncryptValue(header, CALG_3DES, {'x', 0});
    struct Row {
        const char* name;
        std::string userId;
        size_t headerLength;  // 0: no header set
    };
    // Each row breaks one thing only. The last has a full header and exactly one whole block, so
    // its length is in order and the decryption itself has to refuse it.
    const Row rows[] = {
        {"no header set", AsText(cipher), 0},
        {"header one byte short", AsText(cipher), 145},
        {"not whole blocks", AsText(cipher).substr(0, 5), 146},
        {"one block of garbage", std::string(8, 'g'), 146},
    };
    for (const Row& row : rows) {
        Put(kUserIdValue, row.userId);
        const auto instruction = Read();
        if (row.headerLength != 0) {
            instruction->SetKeyHeader(header.data(), static_cast<DWORD>(row.headerLength));
        }
        // Starts at 99 to show that a failing call sets the count to 0 and does not leave it as it
        // was.
        DWORD count = 99;
        BYTE* value = instruction->DecryptUserId(&count, &keys_);
        EXPECT_EQ(value, nullptr) << row.name;
        EXPECT_EQ(count, 0u) << row.name;
        WipeAndFree(value, count + 1);
    }
}

// The check before an instruction is dispatched: every value given must
// decrypt; absent and empty ones are values not given.
TEST_F(InstructionDecryptTest, AllValuesDecryptWhenEachOneGivenDoes) {
    const Bytes header = Header(146);
    const std::string good = AsText(keytest::EncryptValue(header, CALG_3DES, {'x', 0}));
    const std::string bad = good.substr(0, 5);  // not whole blocks
    const char* const names[4] = {kUserIdValue, kPasswordValue, kThirdFieldValue,
                                  kFourthFieldValue};
    struct Row {
        std::string name;
        // An absent value and an empty one are set up differently: nullopt is not written at all,
        // while "" is stored with no bytes. Both count as not given.
        std::array<std::optional<std::string>, 4> values;  // nullopt: absent
        bool headerSet;
        bool decrypts;
    };
    // An empty list leaves all four absent, and with nothing to decrypt the answer is yes. In the
    // last of these rows the only value is a good one, so the missing header alone makes the
    // answer no.
    std::vector<Row> rows = {
        {"all four decrypt", {good, good, good, good}, true, true},
        {"all four absent", {}, true, true},
        {"all four empty", {"", "", "", ""}, true, true},
        {"no header set", {std::nullopt, std::nullopt, good, std::nullopt}, false, false},
    };
    // Puts the bad value in each field in turn, among others that are good, empty or absent. For
    // the second field the row is good, bad, absent, good. Every other field passes, so a no shows
    // that this very field was examined.
    for (int i = 0; i < 4; ++i) {
        Row row{std::string(names[i]) + " does not decrypt",
                {good, "", std::nullopt, good},
                true,
                false};
        row.values[i] = bad;
        rows.push_back(row);
    }
    for (const Row& row : rows) {
        // Absent fields are simply not put, so whatever an earlier row stored there has to be
        // deleted first.
        store_->SelectSection(0, instructiontest::kSection);
        store_->DeleteSection();
        for (int i = 0; i < 4; ++i) {
            if (row.values[i].has_value()) Put(names[i], *row.values[i]);
        }
        const auto instruction = Read();
        if (row.headerSet) instruction->SetKeyHeader(header.data(), 146);
        EXPECT_EQ(instruction->CanDecryptAllValues(&keys_), row.decrypts) << row.name;
    }
}

TEST_F(InstructionDecryptTest, SetKeyHeaderReplacesTheHeader) {
    const Bytes wrong = Header(146);
    Bytes right = Header(146);
    // Changes one byte and keeps the length: byte 20 goes from 9 to 246. Only the contents can
    // then tell the two headers apart.
    right[20] ^= 0xFF;
    Put(kUserIdValue, AsText(keytest::EncryptValue(right, CALG_3DES, {'o', 'k', 0})));
    const auto instruction = Read();
    instruction->SetKeyHeader(wrong.data(), 146);
    // The second call has to replace the first header. Had it been appended, the length would be
    // 292; had it been ignored, the value encrypted under the second header would not decrypt to
    // "ok".
    instruction->SetKeyHeader(right.data(), 146);
    EXPECT_EQ(instruction->GetKeyHeaderLength(), 146u);
    DWORD count = 0;
    BYTE* value = instruction->DecryptUserId(&count, &keys_);
    ASSERT_NE(value, nullptr);
    EXPECT_STREQ(reinterpret_cast<char*>(value), "ok");
    WipeAndFree(value, count + 1);
}

}  // namespace
