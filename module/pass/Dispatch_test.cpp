// Step 4 over the real store: whole passes through the view on instructions
// written by the administrator's instruction writer, with the results and the
// credential list a fresh store object reads afterwards; and passes over a
// recording wrapper for the order of the changes and the change protocol.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "module/pass/DispatchTestSupport.h"
#include "tests/support/ChangeProtocol.h"
#include "tests/support/MakeObject.h"
#include "tests/support/RecordingStorage.h"

namespace dispatchtest {
namespace {

constexpr DWORD kSettingAbsent = 0xFFFFFFFF;

// A row's name as a test's name: its letters and digits.
std::string TestName(const char* rowName) {
    std::string name;
    for (const char* c = rowName; *c != '\0'; ++c) {
        if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
    }
    return name;
}

struct Row {
    const char* name;
    std::vector<Credential> before;
    std::vector<Op> instructions;
    DWORD modifyNotExist;
    std::vector<UINT> results;  // per instruction: its message, 0 for SUCCESS
    std::vector<Credential> after;
};

void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

const Row kRows[] = {
    {"an ADD that exists, then another ADD",
     {{"Ledger", "alice", "one"}},
     {{"ADD", "Ledger", "ALICE", "two"}, {"ADD", "Ledger", "bob", "three"}},
     kSettingAbsent,
     {kMessageAlreadyExists, 0},
     {{"Ledger", "alice", "one"}, {"Ledger", "bob", "three"}}},
    {"two ADDs of the same new credential",
     {},
     {{"ADD", "Ledger", "carol", "first"}, {"ADD", "Ledger", "carol", "second"}},
     kSettingAbsent,
     {0, kMessageAlreadyExists},
     {{"Ledger", "carol", "first"}}},
    {"a MODIFY without a credential, no ModifyNotExist: added",
     {{"Ledger", "other", "x"}},
     {{"MODIFY", "Ledger", "dave", "pw"}},
     kSettingAbsent,
     {0},
     {{"Ledger", "other", "x"}, {"Ledger", "dave", "pw"}}},
    {"a MODIFY without a credential, ModifyNotExist 1: added",
     {},
     {{"MODIFY", "Ledger", "dave", "pw"}},
     1,
     {0},
     {{"Ledger", "dave", "pw"}}},
    {"a MODIFY without a credential, ModifyNotExist 0: nothing to modify",
     {},
     {{"MODIFY", "Ledger", "dave", "pw"}},
     0,
     {kMessageNothingToModify},
     {}},
    {"a MODIFY turned ADD must pass the exact check",
     {},
     {{"MODIFY", "Mail", "erin", "pw"}},
     kSettingAbsent,
     {kMessageFieldSetMismatch},
     {}},
    {"a single-target MODIFY",
     {{"Ledger", "frank", "old"}, {"Mail", "frank", "mail"}},
     {{"MODIFY", "Ledger", "frank", "new"}},
     kSettingAbsent,
     {0},
     {{"Ledger", "frank", "new"}, {"Mail", "frank", "mail"}}},
    {"a MODIFY with three targets changes those found at dispatch",
     {{"Ledger", "a", "1"}, {"Mail", "b", "1"}, {"Ledger", "c", "1"}, {"Ledger", "d", "1"}},
     {{"MODIFY", "Ledger", nullptr, "2"}, {"ADD", "Ledger", "e", "5"}},
     kSettingAbsent,
     {0, 0},
     {{"Ledger", "a", "2"},
      {"Mail", "b", "1"},
      {"Ledger", "c", "2"},
      {"Ledger", "d", "2"},
      {"Ledger", "e", "5"}}},
    {"a DELETE by a template's ConfigKey and user id",
     {{"Ledger", "gina", "1"}, {"Mail", "gina", "1"}, {"Ledger", "hank", "1"}},
     {{"DELETE", "Ledger", "GINA"}, {"DELETE", "Ledger", "nobody"}},
     kSettingAbsent,
     {0, kMessageNothingToDelete},
     {{"Mail", "gina", "1"}, {"Ledger", "hank", "1"}}},
    {"a template-less DELETE matches the key after ~",
     {{"~Legacy", "ivan", "1"}, {"Legacy", "ivan", "1"}, {"~Legacy", "jane", "1"}},
     {{"DELETE", "Legacy", "ivan"}},
     kSettingAbsent,
     {0},
     {{"Legacy", "ivan", "1"}, {"~Legacy", "jane", "1"}}},
    {"an operation that is none of the three",
     {},
     {{"RENAME", "Ledger", "kim", "pw"}},
     kSettingAbsent,
     {kMessageUnknownOperation},
     {}},
    // The deferred MODIFY found a and b; the DELETE after it in the queue
    // removed a before the MODIFY ran. Only b is changed, and no partial
    // credential is written where a was.
    {"a deferred MODIFY skips a target deleted meanwhile",
     {{"Ledger", "a", "1"}, {"Ledger", "b", "1"}},
     {{"MODIFY", "Ledger", nullptr, "2"}, {"DELETE", "Ledger", "a"}},
     kSettingAbsent,
     {0, 0},
     {{"Ledger", "b", "2"}}},
    // Here the last target went: the one before it completes the MODIFY,
    // which the next pass therefore does not load again.
    {"a deferred MODIFY whose last target was deleted meanwhile",
     {{"Ledger", "a", "1"}, {"Ledger", "b", "1"}},
     {{"MODIFY", "Ledger", nullptr, "2"}, {"DELETE", "Ledger", "b"}},
     kSettingAbsent,
     {0, 0},
     {{"Ledger", "a", "2"}}},
    {"a deferred MODIFY whose targets were all deleted found nothing",
     {{"Ledger", "a", "1"}, {"Ledger", "b", "1"}, {"Mail", "c", "1"}},
     {{"MODIFY", "Ledger", nullptr, "2"}, {"DELETE", "Ledger"}},
     kSettingAbsent,
     {kMessageNothingToModify, 0},
     {{"Mail", "c", "1"}}},
};

class DispatchPassTest : public DispatchTest, public ::testing::WithParamInterface<Row> {};

TEST_P(DispatchPassTest, AWholePassGivesEachInstructionItsResult) {
    const Row& row = GetParam();
    if (row.modifyNotExist != kSettingAbsent) SetModifyNotExist(row.modifyNotExist);
    for (const Credential& credential : row.before) PutCredential(credential);
    std::vector<std::string> sections;
    for (const Op& op : row.instructions) sections.push_back(Queue(op));

    ASSERT_HR(S_OK, RunPass());
    for (size_t i = 0; i < sections.size(); ++i) {
        EXPECT_EQ(SavedResult(sections[i]), Completed(row.results[i])) << "instruction " << i;
    }
    EXPECT_EQ(SavedCredentials(), row.after);
    ExpectNothingLeftToDo();
}

INSTANTIATE_TEST_SUITE_P(Cases, DispatchPassTest, ::testing::ValuesIn(kRows),
                         [](const auto& info) { return TestName(info.param.name); });

// A value whose ciphertext is there and not empty but does not decrypt under
// the instruction's key (damaged, or read under another cipher than the one
// it was written with) fails the instruction with its own message before any
// search or change: taken as a value not given, it would widen a DELETE's or
// a MODIFY's search to other users' credentials, or drop the field from an
// ADD or a MODIFY.
struct UndecryptableRow {
    const char* name;
    std::vector<Credential> before;  // and after
    Op instruction;
    ALG_ID cipher;
    // Values of the instruction section replaced after it was queued.
    std::vector<std::pair<const char*, std::string>> replaced;
};

void PrintTo(const UndecryptableRow& row, std::ostream* out) { *out << row.name; }

// Not whole blocks of either cipher: it never decrypts.
const std::string kNotACiphertext = "\x01\x02\x03";

const std::vector<Credential> kAliceAndCarol = {{"Ledger", "alice", "1"}, {"Ledger", "carol", "2"}};

const UndecryptableRow kUndecryptableRows[] = {
    {"a DELETE without ConfigKey whose user id does not decrypt",
     {{"Ledger", "alice", "1"}, {"Mail", "carol", "2"}},
     {"DELETE", "", "alice"},
     CALG_AES_256,
     {{kUserIdValue, kNotACiphertext}}},
    {"a DELETE of Ledger for alice whose user id does not decrypt",
     kAliceAndCarol,
     {"DELETE", "Ledger", "alice"},
     CALG_AES_256,
     {{kUserIdValue, kNotACiphertext}}},
    {"a DELETE by a password that does not decrypt",
     kAliceAndCarol,
     {"DELETE", "Ledger", nullptr, "1"},
     CALG_AES_256,
     {{kPasswordValue, kNotACiphertext}}},
    {"a MODIFY for alice whose user id does not decrypt",
     kAliceAndCarol,
     {"MODIFY", "Ledger", "alice", "3"},
     CALG_AES_256,
     {{kUserIdValue, kNotACiphertext}}},
    {"an ADD whose password does not decrypt",
     {},
     {"ADD", "Ledger", "dave", "pw"},
     CALG_AES_256,
     {{kPasswordValue, kNotACiphertext}}},
    {"a MODIFY whose password does not decrypt",
     {{"Ledger", "erin", "old"}},
     {"MODIFY", "Ledger", "erin", "new"},
     CALG_AES_256,
     {{kPasswordValue, kNotACiphertext}}},
    {"an ADD whose fourth field does not decrypt",
     {},
     {"ADD", "Mail", "fay", "pw", "corp"},
     CALG_AES_256,
     {{kFourthFieldValue, kNotACiphertext}}},
    // "3DES" has a 3 in it: the values are read as AES-256 and none decrypts.
    {"a 3DES instruction labelled 3DES",
     kAliceAndCarol,
     {"DELETE", "Ledger", "alice"},
     CALG_3DES,
     {{kInstructionCspValue, StoredTextBytes("3DES")}}},
};

class UndecryptableValueTest : public DispatchTest,
                               public ::testing::WithParamInterface<UndecryptableRow> {};

TEST_P(UndecryptableValueTest, FailsTheInstructionBeforeAnySearchOrChange) {
    const UndecryptableRow& row = GetParam();
    for (const Credential& credential : row.before) PutCredential(credential);
    const std::string section = Queue(row.instruction, row.cipher);
    for (const auto& [name, bytes] : row.replaced) Put(section, name, bytes);

    ASSERT_HR(S_OK, RunPass());
    EXPECT_EQ(SavedResult(section), Completed(kMessageValueNotDecrypted));
    EXPECT_EQ(SavedCredentials(), row.before);
    ExpectNothingLeftToDo();
}

INSTANTIATE_TEST_SUITE_P(Cases, UndecryptableValueTest, ::testing::ValuesIn(kUndecryptableRows),
                         [](const auto& info) { return TestName(info.param.name); });

class DispatchDetailTest : public DispatchTest {};

TEST_F(DispatchDetailTest, AnInstructionNoStoredKeyOpensFailsWithoutBeingLookedAt) {
    // Written for another user's key: 101, and the ADD, which would pass its
    // template check and add, changes nothing.
    const std::vector<BYTE> otherKey = keytest::MakeKeyPair().publicBlob;
    const std::string foreign = Queue({"ADD", "Ledger", "lena", "pw"}, CALG_AES_256, &otherKey);
    const std::string own = Queue({"ADD", "Ledger", "mona", "pw"});
    ASSERT_HR(S_OK, RunPass());
    EXPECT_EQ(SavedResult(foreign), Completed(kMessageKeyNotDecrypted));
    EXPECT_EQ(SavedResult(own), Completed(0));
    EXPECT_EQ(SavedCredentials(), (std::vector<Credential>{{"Ledger", "mona", "pw"}}));
}

// An empty value is still a value not given: this DELETE matches by key and
// user id alone.
TEST_F(DispatchDetailTest, AnEmptyPasswordIsAPasswordNotGiven) {
    for (const Credential& credential : kAliceAndCarol) PutCredential(credential);
    const std::string section = Queue({"DELETE", "Ledger", "alice", "x"});
    Put(section, kPasswordValue, "");
    ASSERT_HR(S_OK, RunPass());
    EXPECT_EQ(SavedResult(section), Completed(0));
    EXPECT_EQ(SavedCredentials(), (std::vector<Credential>{{"Ledger", "carol", "2"}}));
}

TEST_F(DispatchDetailTest, ASingleTargetModifyKeepsThePreviousPassword) {
    PutCredential({"Ledger", "nina", "old"});
    Queue({"MODIFY", "Ledger", "nina", "new"});
    ASSERT_HR(S_OK, RunPass());
    EXPECT_EQ(SavedCredentialValue("CfgItem0", kOldPassKeyValue), "old");
    EXPECT_EQ(SavedCredentialValue("CfgItem0", kPassKeyValue), "new");
}

// A MODIFY taken up again after a pass stopped before its end changes the
// targets saved with it (ModifyTargets), and only while they hold its
// application's key. A value no pass could have written (one name, or a
// name that is not a credential section's) is not taken: the MODIFY
// searches. The final result deletes the value.
TEST_F(DispatchDetailTest, AModifyTakesUpTheTargetsSavedWithIt) {
    const struct {
        const char* name;
        const char* saved;
        std::vector<std::string> changed;  // user ids
    } rows[] = {
        {"two of the three found today", "CfgItem0 CfgItem2", {"a", "b"}},
        {"a target of another application is skipped", "CfgItem0 CfgItem1", {"a"}},
        {"one name: searched again", "CfgItem2", {"a", "b", "c"}},
        {"not a credential section: searched again", "CfgItem0 ProvItem0", {"a", "b", "c"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::vector<Credential> before = {
            {"Ledger", "a", "1"}, {"Mail", "m", "1"}, {"Ledger", "b", "1"}, {"Ledger", "c", "1"}};
        for (const Credential& credential : before) PutCredential(credential);
        const std::string modify = Queue({"MODIFY", "Ledger", nullptr, "2"});
        Put(modify, kModifyTargetsValue, StoredTextBytes(row.saved));
        ASSERT_HR(S_OK, RunPass());

        EXPECT_EQ(SavedResult(modify), Completed(0));
        EXPECT_TRUE(Saved(modify, kModifyTargetsValue).dataWasNull);
        std::vector<Credential> expected = before;
        for (Credential& credential : expected) {
            if (std::count(row.changed.begin(), row.changed.end(), credential.userId) != 0) {
                credential.password = "2";
            }
        }
        EXPECT_EQ(SavedCredentials(), expected);
        // The next row starts from an empty list.
        store_->SelectSection(0, kCredentialListSection);
        store_->DeleteSection();
        for (int n = 0; n < 4; ++n) {
            store_->SelectSection(0, ("CfgItem" + std::to_string(n)).c_str());
            store_->DeleteSection();
        }
        store_->Save();
    }
}

// A pass over the recording wrapper, steps in the view's order.
class DispatchRecordingTest : public DispatchTest {
  protected:
    void SetUp() override {
        DispatchTest::SetUp();
        if (HasFatalFailure()) return;
        wrapper_->Wrap(store_.Get());
    }

    void RunRecordedPass() {
        Authenticated();
        const auto pass = Pass(wrapper_.Get());
        ASSERT_TRUE(pass->EnsureProvisioningKeys());
        ASSERT_TRUE(pass->LoadInstructions());
        ASSERT_TRUE(pass->AuthenticateUser());
        wrapper_->ClearCalls();
        pass->ProcessInstructions();
    }

    // The sections whose ResultCode was written, in order.
    std::vector<std::string> ResultsWritten() const {
        std::vector<std::string> sections;
        for (const CRecordingStorage::Call& call : wrapper_->Calls()) {
            if (call.operation == "WriteValue" && call.value == kResultCodeValue) {
                sections.push_back(call.section);
            }
        }
        return sections;
    }

    ComPtr<CComObject<CRecordingStorage>> wrapper_ = test_support::MakeObject<CRecordingStorage>();
};

TEST_F(DispatchRecordingTest, MultiTargetModifiesRunLastWithOneResultPerTarget) {
    for (const char* user : {"a", "b", "c"}) PutCredential({"Ledger", user, "1"});
    PutCredential({"Mail", "m", "1"});
    const std::string threeTargets = Queue({"MODIFY", "Ledger", nullptr, "2"});
    const std::string add = Queue({"ADD", "Ledger", "new", "5"});
    const std::string oneTarget = Queue({"MODIFY", "Mail", "m", "3"});
    const std::string remove = Queue({"DELETE", "Mail", "nobody"});
    // Each of the MODIFY's results (word and processing state) and its saved
    // targets as each Save in its section commits them, from the retrieved
    // result on.
    std::vector<std::string> states;
    wrapper_->SetObserver([&](const CRecordingStorage::Call& call) {
        if (call.operation != "Save" || call.section != threeTargets) return;
        const auto word = wrapper_->HeldOrStored(threeTargets, kResultCodeValue);
        const auto state = wrapper_->HeldOrStored(threeTargets, kOperationTypeValue);
        const auto targets = wrapper_->HeldOrStored(threeTargets, kModifyTargetsValue);
        states.push_back(std::string(word ? word->c_str() : "<absent>") + " " +
                         (state ? state->c_str() : "<absent>") +
                         (targets ? " [" + std::string(targets->c_str()) + "]" : ""));
    });
    RunRecordedPass();
    wrapper_->SetObserver(nullptr);

    EXPECT_EQ(ResultsWritten(), (std::vector<std::string>{add, oneTarget, remove, threeTargets,
                                                          threeTargets, threeTargets}));
    // The targets are saved with the instruction before anything else of the
    // pass is changed, and go with its final result. Only the last target's
    // result completes the instruction: a pass that stops before it leaves
    // the instruction, with its targets, to the next pass.
    const std::string saved = " [CfgItem0 CfgItem1 CfgItem2]";
    EXPECT_EQ(states,
              (std::vector<std::string>{"Retrieved 1", "Retrieved 1" + saved, "SUCCESS 1" + saved,
                                        "SUCCESS 1" + saved, "SUCCESS 2"}));
    // The deferred changes, in the search's order, after the ADD wrote
    // CfgItem4.
    std::vector<std::string> changed;
    for (const CRecordingStorage::Call& call : wrapper_->Calls()) {
        if (call.operation == "WriteValue" && call.value == kInProgressValue && call.hasData) {
            changed.push_back(call.section);
        }
    }
    EXPECT_EQ(changed, (std::vector<std::string>{"CfgItem4", "CfgItem3", "CfgItem0", "CfgItem1",
                                                 "CfgItem2"}));
    EXPECT_EQ(SavedResult(threeTargets), Completed(0));
}

// A whole pass of changes through the store: each keeps the change
// protocol, and the instruction's result is written after the change's
// Save.
TEST_F(DispatchRecordingTest, EveryChangeFollowsTheChangeProtocol) {
    PutCredential({"Ledger", "a", "1"});
    Queue({"MODIFY", "Ledger", "a", "2"});
    Queue({"ADD", "Mail", "b", "2", "domain"});
    RunRecordedPass();

    const std::vector<CRecordingStorage::Call>& calls = wrapper_->Calls();
    EXPECT_EQ(std::vector<std::string>{}, test_support::ChangeProtocolBreaches(calls));
    EXPECT_EQ((std::vector<std::string>{"CfgItem0", "CfgItem1"}),
              test_support::ChangedSections(calls));
    // After each change's Save, the next write is the instruction's result.
    for (size_t i = 0; i < calls.size(); ++i) {
        if (!test_support::IsInProgressWrite(calls[i], false)) continue;
        size_t next = i + 1;
        while (next < calls.size() && calls[next].operation != "Save") ++next;
        while (next < calls.size() && !test_support::IsWrite(calls[next])) ++next;
        ASSERT_LT(next, calls.size()) << calls[i].section;
        EXPECT_EQ(calls[next].value, kResultCodeValue) << calls[i].section;
    }
    EXPECT_EQ(SavedCredentials().size(), 2u);
}

}  // namespace
}  // namespace dispatchtest
