// The credential list model: numbering of credential sections, the change
// protocol as the store can tell it (what one Save commits, InProgress first
// and last, protected values protected), exact value lengths, and what a
// failing or crashing store leaves.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "module/credentials/CredentialTestSupport.h"
#include "module/credentials/CredentialValues.h"
#include "tests/support/ChangeProtocol.h"
#include "tests/support/SupportObserver.h"

namespace credentialtest {
namespace {

using Call = CRecordingStorage::Call;
using CredentialModelTest = CredentialTest;

// The call number that AFailedWriteLosesItsValueAndTheChangeGoesOn makes fail is counted for
// exactly these fields. A further value written before IDName would shift it.
InstructionFields AliceWithPassword() {
    InstructionFields fields = Fields("MailApp");
    fields.userId = MakeSecretBytes("alice");
    fields.password = MakeSecretBytes("pw");
    return fields;
}

TEST_F(CredentialModelTest, AnEmptyStoreFindsNothingAndTheFirstAddIsCfgItem0) {
    // There is no Counter yet, so ReadStoredCounter gives nothing and every search returns its
    // empty list. The template-less forms end at the same point.
    CProvisionManager& manager = Manager();
    EXPECT_TRUE(manager.FindAllCredentials().empty());
    EXPECT_TRUE(manager.FindByIDName("alice").empty());
    EXPECT_TRUE(manager.FindByKey("MailApp", kConfigKeyValue, false).empty());
    EXPECT_TRUE(manager.FindByKey("MailApp", kConfigKeyValue, true).empty());
    EXPECT_TRUE(manager.FindByKeyAndIDName("MailApp", "alice", kConfigKeyValue, false).empty());
    EXPECT_TRUE(
        manager
            .FindByKeyAndFields("MailApp", "alice", "pw", nullptr, nullptr, kConfigKeyValue, false)
            .empty());
    InstructionFields fields = Fields("MailApp");
    fields.userId = MakeSecretBytes("alice");
    const auto instruction = Instruction(fields);
    // CredentialExists takes a missing Counter as 0, so it has no candidates and the first add is
    // not refused.
    EXPECT_FALSE(manager.CredentialExists(instruction.get()));
    // Searching and checking for duplicates must not count as a change; only the add below sets
    // the flag.
    EXPECT_FALSE(manager.StoreChanged());

    manager.AddCredential(instruction.get());
    // Counter is one above the highest number given out, so it is 1 once CfgItem0 exists. Searches
    // visit the numbers below it.
    EXPECT_EQ(StoredCounterBytes(1), Stored(kCredentialListSection, kCounterValue));
    // An index value carries the section's name both as its own name and as its text.
    EXPECT_EQ(StoredTextBytes("CfgItem0"), Stored(kCredentialListSection, "CfgItem0"));
    EXPECT_EQ(StoredTextBytes("MailApp"), Stored("CfgItem0", kConfigKeyValue));
    EXPECT_TRUE(manager.StoreChanged());
    // IDName is protected, so this also shows that FindByIDName installs the authentication
    // objects itself after the add.
    EXPECT_EQ(CProvisionManager::CSectionList{"CfgItem0"}, manager.FindByIDName("ALICE"));
}

TEST_F(CredentialModelTest, NumbersAreNotReusedAfterADeleteAndDeletedNumbersNeverMatch) {
    for (DWORD number = 0; number < 3; ++number) {
        Seed(number, {{kConfigKeyValue, StoredTextBytes("MailApp")}, {kIdNameValue, "user"}});
    }
    CProvisionManager& manager = Manager();
    manager.DeleteCredential("CfgItem1");
    // Counter does not go down with the delete. If it did, the search below would stop at number 1
    // and miss CfgItem2.
    EXPECT_EQ(StoredCounterBytes(3), Stored(kCredentialListSection, kCounterValue));
    EXPECT_EQ(std::nullopt, Stored(kCredentialListSection, "CfgItem1"));
    EXPECT_TRUE(Names("CfgItem1").empty());

    // The delete worked on CfgItem1 as well; its calls must not be counted among the search's
    // selections.
    Wrapper().ClearCalls();
    EXPECT_EQ((CProvisionManager::CSectionList{"CfgItem0", "CfgItem2"}),
              manager.FindByKey("mailapp", kConfigKeyValue, false));
    // Number 1 is still visited: the search selects every number below
    // Counter, not the index values.
    int selected = 0;
    for (const Call& call : Wrapper().Calls()) {
        if (call.operation == "SelectSection" && call.section == "CfgItem1") ++selected;
    }
    EXPECT_EQ(1, selected);

    // The instruction is a temporary that lives until the end of this statement, so the pointer
    // from get() stays valid for the whole call.
    manager.AddCredential(Instruction(Fields("MailApp")).get());
    // The new number is the old Counter, 3, and Counter moves to 4. The gap at number 1 stays
    // open.
    EXPECT_EQ(StoredCounterBytes(4), Stored(kCredentialListSection, kCounterValue));
    EXPECT_EQ(StoredTextBytes("CfgItem3"), Stored(kCredentialListSection, "CfgItem3"));
    EXPECT_EQ(StoredTextBytes("MailApp"), Stored("CfgItem3", kConfigKeyValue));
}

// The calls before the instruction's result selects its section.
std::vector<Call> ChangeCalls(std::vector<Call> calls) {
    // Finds the first selection of the instruction section and cuts there. The list is taken by
    // value, so the store's own log keeps all its calls.
    std::size_t change = 0;
    while (change < calls.size() && !(calls[change].operation == "SelectSection" &&
                                      calls[change].section == kInstructionSection)) {
        ++change;
    }
    // Not fatal: when no result was written the index equals the size, the resize below changes
    // nothing and the caller goes on with the full list.
    EXPECT_LT(change, calls.size()) << "no result was written";
    calls.resize(change);
    return calls;
}

// The values written into `section`, each with its protect flag.
std::map<std::string, LONG> Protection(const std::vector<Call>& calls, const char* section) {
    // A value written more than once appears once, with the flag of its last write. The map
    // therefore tells which values were written and how protected, but not how often or in what
    // order.
    std::map<std::string, LONG> flags;
    for (const Call& call : calls) {
        if (call.operation == "WriteValue" && call.section == section) {
            flags[call.value] = call.protect;
        }
    }
    return flags;
}

// Counts the Save calls that were made, including one that failed, since only the operation is
// looked at.
int Saves(const std::vector<Call>& calls) {
    return static_cast<int>(std::count_if(
        calls.begin(), calls.end(), [](const Call& call) { return call.operation == "Save"; }));
}

// An add as the store sees it: Counter and the index value written before the
// credential's section, InProgress its first and last write, one Save, the
// secrets protected; the support library hears of it after that Save and
// before the instruction's result.
TEST_F(CredentialModelTest, AnAddFollowsTheChangeProtocol) {
    InstructionFields fields = Fields("mailapp");  // the template writes MailApp
    fields.configName = "Mail";
    fields.description = "office";
    fields.userId = MakeSecretBytes("alice");
    fields.password = MakeSecretBytes("secret1");
    fields.thirdField = MakeSecretBytes("t3");
    fields.fourthField = MakeSecretBytes("four");
    const auto instruction = Instruction(fields);
    test_support::ObservedNotifications shares;
    ASSERT_TRUE(shares.IsListening());
    // Stands for "no result seen": if no call on the result code arrives it stays 99 and the
    // comparison with 1 below fails.
    std::size_t sharesAtResult = 99;
    // The number of notifications is taken at the moment the result code is touched. That is what
    // shows the order of the two, which the final states alone could not.
    Wrapper().SetObserver([&](const Call& call) {
        if (call.value == kResultCodeValue) sharesAtResult = shares.Notes().size();
    });

    Manager().AddCredential(instruction.get());
    // Writing the result is no part of the change. Its calls are cut off so that they are not held
    // against the protocol or counted as a second Save.
    const std::vector<Call> calls = ChangeCalls(Wrapper().Calls());
    EXPECT_EQ(std::vector<std::string>{}, test_support::ChangeProtocolBreaches(calls));
    EXPECT_EQ(std::vector<std::string>{"CfgItem0"}, test_support::ChangedSections(calls));
    EXPECT_EQ(1, Saves(calls)) << "the number, the index value and the section together";
    // A null value name matches any value of the section. If there is no such write the result is
    // end(), which lies before nothing, so a missing Counter or index write fails the order
    // checks.
    const auto firstWrite = [&](const char* section, const char* value) {
        return std::find_if(calls.begin(), calls.end(), [&](const Call& call) {
            return call.operation == "WriteValue" && call.section == section &&
                   (value == nullptr || call.value == value);
        });
    };
    const auto sectionStart = firstWrite("CfgItem0", nullptr);
    EXPECT_LT(firstWrite(kCredentialListSection, kCounterValue), sectionStart);
    EXPECT_LT(firstWrite(kCredentialListSection, "CfgItem0"), sectionStart);
    // The whole map is compared: a further value written into the index section, or one written as
    // protected, fails here.
    EXPECT_EQ((std::map<std::string, LONG>{{kCounterValue, 0}, {"CfgItem0", 0}}),
              Protection(calls, kCredentialListSection));
    // The four decrypted values carry flag 1 and everything else 0. ConfigKey has to stay
    // unprotected, because the key searches read it with the authentication objects withdrawn.
    EXPECT_EQ((std::map<std::string, LONG>{{kInProgressValue, 0},
                                           {kConfigKeyValue, 0},
                                           {kConfigNameValue, 0},
                                           {kCredentialDescriptionValue, 0},
                                           {kIdNameValue, 1},
                                           {kPassKeyValue, 1},
                                           {kIdOther2Value, 1},
                                           {kIdOther1Value, 1},
                                           {kModifiedValue, 0},
                                           {kLastUsedValue, 0},
                                           {kLastPwdChangeValue, 0},
                                           {kRetryCountValue, 0}}),
              Protection(calls, "CfgItem0"));
    // Fatal, since the next line reads the first note.
    ASSERT_EQ(1u, shares.Notes().size());
    // The cast goes through IManageStorage first because the address of that base may differ from
    // the address of the whole object, and a void pointer compares addresses only.
    EXPECT_EQ(static_cast<void*>(static_cast<IManageStorage*>(wrapper_)), shares.Notes()[0].object);
    EXPECT_EQ(1u, sharesAtResult);
    EXPECT_EQ(StoredTextBytes(kResultSuccess), Stored(kInstructionSection, kResultCodeValue));

    EXPECT_EQ(StoredCounterBytes(1), Stored(kCredentialListSection, kCounterValue));
    EXPECT_EQ(StoredTextBytes("CfgItem0"), Stored(kCredentialListSection, "CfgItem0"));
    EXPECT_EQ(StoredTextBytes("MailApp"), Stored("CfgItem0", kConfigKeyValue));
    EXPECT_EQ(StoredTextBytes("Mail"), Stored("CfgItem0", kConfigNameValue));
    // MailApp is found by its ConfigKey, so the add writes no URL. The map above lists none
    // either.
    EXPECT_EQ(std::nullopt, Stored("CfgItem0", kUrlValue));
    EXPECT_EQ(StoredTextBytes("office"), Stored("CfgItem0", kCredentialDescriptionValue));
    // The decrypted values are compared with their bare bytes, since they are stored without a
    // terminating NUL.
    EXPECT_EQ("alice", Stored("CfgItem0", kIdNameValue));
    EXPECT_EQ("secret1", Stored("CfgItem0", kPassKeyValue));
    EXPECT_EQ("t3", Stored("CfgItem0", kIdOther1Value));
    EXPECT_EQ("four", Stored("CfgItem0", kIdOther2Value));
    EXPECT_EQ(StoredTextBytes("-1"), Stored("CfgItem0", kRetryCountValue));
    // InProgress is gone from a finished section, although it was written there during the change.
    EXPECT_EQ(std::nullopt, Stored("CfgItem0", kInProgressValue));
    // One time for the whole change.
    const auto modified = Stored("CfgItem0", kModifiedValue);
    // Fatal, because the size is read through the optional next.
    ASSERT_TRUE(modified.has_value());
    EXPECT_EQ(16u, modified->size());
    EXPECT_EQ(modified, Stored("CfgItem0", kLastUsedValue));
    EXPECT_EQ(modified, Stored("CfgItem0", kLastPwdChangeValue));
}

TEST_F(CredentialModelTest, AModifyFollowsTheChangeProtocol) {
    // Seeded with the old password, which the modify has to keep, and with a user id that differs
    // from the instruction's only in letter case.
    Seed(0, {{kConfigKeyValue, StoredTextBytes("MailApp")},
             {kIdNameValue, "alice"},
             {kPassKeyValue, "old"}});
    InstructionFields fields = Fields("MailApp");
    fields.instructionType = "MODIFY";
    fields.userId = MakeSecretBytes("Alice");
    fields.password = MakeSecretBytes("newer");
    const auto instruction = Instruction(fields);
    // The section is named directly, so no search runs here and the target does not depend on the
    // user id.
    Manager().ModifyCredential(instruction.get(), "CfgItem0");
    const std::vector<Call> calls = ChangeCalls(Wrapper().Calls());
    EXPECT_EQ(std::vector<std::string>{}, test_support::ChangeProtocolBreaches(calls));
    EXPECT_EQ(std::vector<std::string>{"CfgItem0"}, test_support::ChangedSections(calls));
    EXPECT_EQ(1, Saves(calls));
    // Only what the instruction changes is written. ConfigKey, LastUsed and RetryCount are missing
    // from the map because a modify leaves them alone.
    EXPECT_EQ((std::map<std::string, LONG>{{kInProgressValue, 0},
                                           {kIdNameValue, 1},
                                           {kOldPassKeyValue, 1},
                                           {kPassKeyValue, 1},
                                           {kLastPwdChangeValue, 0},
                                           {kModifiedValue, 0}}),
              Protection(calls, "CfgItem0"));
    // The stored user id takes the instruction's spelling, "Alice" for "alice", even though
    // searches treat the two as equal.
    EXPECT_EQ("Alice", Stored("CfgItem0", kIdNameValue));
    // The previous password is kept under its own name, so it has to be read before the new one
    // overwrites PassKey.
    EXPECT_EQ("old", Stored("CfgItem0", kOldPassKeyValue));
    EXPECT_EQ("newer", Stored("CfgItem0", kPassKeyValue));
    EXPECT_EQ(std::nullopt, Stored("CfgItem0", kInProgressValue));
    EXPECT_EQ(Stored("CfgItem0", kModifiedValue), Stored("CfgItem0", kLastPwdChangeValue));
}

// A delete is one Save: the section, its index value, the purge of expired
// records (here one without LastUsed) and the UID's record are committed
// together.
TEST_F(CredentialModelTest, ADeleteItsPurgeAndItsRecordAreSavedByOneSave) {
    Seed(0, {{kConfigKeyValue, StoredTextBytes("MailApp")}, {kUidValue, StoredTextBytes("uid-0")}});
    // The same name serves as the section listing the records and, inside each record, as the
    // value holding the UID.
    inner_->SelectSection(0, kDeletedUidsName);
    store::testing::Write(inner_, kCounterValue, StoredCounterBytes(1));
    store::testing::Write(inner_, "DeletedUIDs0", StoredTextBytes("DeletedUIDs0"));
    inner_->SelectSection(0, "DeletedUIDs0");
    // This record gets no LastUsed, and for that reason the purge takes it as expired.
    store::testing::Write(inner_, kDeletedUidsName, StoredTextBytes("uid-old"));
    inner_->Save();
    Wrapper().ClearCalls();

    Manager().DeleteCredential("CfgItem0");
    const std::vector<Call>& calls = Wrapper().Calls();
    EXPECT_EQ(1, Saves(calls));
    ASSERT_FALSE(calls.empty());
    // Save being the last call as well as the only one means that no part of the delete is left
    // uncommitted behind it.
    EXPECT_EQ("Save", calls.back().operation);
    EXPECT_TRUE(Manager().StoreChanged());
    EXPECT_TRUE(Names("CfgItem0").empty());
    EXPECT_EQ((std::vector<std::string>{kCounterValue}), Names(kCredentialListSection));
    EXPECT_TRUE(Names("DeletedUIDs0").empty()) << "purged";
    // Record numbers are not reused either: record 0 is purged, the new one becomes number 1, and
    // the record counter goes from 1 to 2.
    EXPECT_EQ(StoredCounterBytes(2), Stored(kDeletedUidsName, kCounterValue));
    EXPECT_EQ(StoredTextBytes("uid-0"), Stored("DeletedUIDs1", kDeletedUidsName));
    // A missing value becomes an empty string of size 0, so the check fails with a message instead
    // of reading an empty optional.
    EXPECT_EQ(16u, Stored("DeletedUIDs1", kLastUsedValue).value_or("").size());
    EXPECT_EQ(StoredCounterBytes(1), Stored(kCredentialListSection, kCounterValue));
}

// A crash before that Save leaves the credential listed and whole, and no
// record: the next pass deletes it and records its UID.
TEST_F(CredentialModelTest, ACrashBeforeTheDeletesSaveLeavesTheCredentialAsItWas) {
    Seed(0, {{kConfigKeyValue, StoredTextBytes("MailApp")}, {kUidValue, StoredTextBytes("uid-0")}});
    CRecordingStorage& wrapper = Wrapper();
    // Writes are held back until a Save commits them, so a crash loses everything since the last
    // one.
    wrapper.HoldUntilSave();
    wrapper.SetObserver([&](const Call& call) {
        // The observer runs before the Save takes effect, so the crash falls between the last
        // write of the delete and its commit.
        if (call.operation == "Save") wrapper.Crash();
    });
    Manager().DeleteCredential("CfgItem0");
    EXPECT_EQ(StoredTextBytes("CfgItem0"), Stored(kCredentialListSection, "CfgItem0"));
    EXPECT_EQ(StoredTextBytes("uid-0"), Stored("CfgItem0", kUidValue));
    EXPECT_EQ(StoredTextBytes("MailApp"), Stored("CfgItem0", kConfigKeyValue));
    // The record shares the credential's Save. A record surviving without the delete would name a
    // UID that is still in the list.
    EXPECT_TRUE(Names(kDeletedUidsName).empty());
}

TEST_F(CredentialModelTest, DecryptedValuesKeepTheirExactLengthWithZeroBytes) {
    InstructionFields fields = Fields("MailApp");
    // The lengths are given explicitly because a view made from the literal alone would end at the
    // first NUL: "al" instead of five bytes.
    fields.userId = MakeSecretBytes(std::string_view("al\0ce", 5));
    fields.password = MakeSecretBytes(std::string_view("p\0\0w", 4));
    fields.thirdField = MakeSecretBytes(std::string_view("\0", 1));
    Manager().AddCredential(Instruction(fields).get());
    EXPECT_EQ(std::string("al\0ce", 5), Stored("CfgItem0", kIdNameValue));
    EXPECT_EQ(std::string("p\0\0w", 4), Stored("CfgItem0", kPassKeyValue));
    // A single zero byte is a value of length 1 and is stored, while the fourth field, which the
    // instruction lacks, leaves no value at all.
    EXPECT_EQ(std::string("\0", 1), Stored("CfgItem0", kIdOther1Value));
    EXPECT_EQ(std::nullopt, Stored("CfgItem0", kIdOther2Value));
}

// Store results are not examined: a write that fails loses only its value,
// and the change runs to its end.
TEST_F(CredentialModelTest, AFailedWriteLosesItsValueAndTheChangeGoesOn) {
    const auto instruction = Instruction(AliceWithPassword());
    // Calls of the add: 4 for the number, SetProtection, SelectSection,
    // InProgress, ConfigKey, ConfigName, then IDName as the 10th.
    Wrapper().FailCall(10, false);
    Manager().AddCredential(instruction.get());
    // The failing call was given by its number counted from 1, the log is indexed from 0: the
    // tenth call is entry 9. The name check below notices if the order of the add's calls ever
    // shifts.
    const Call& failed = Wrapper().Calls()[9];
    EXPECT_TRUE(failed.failed);
    EXPECT_EQ(kIdNameValue, failed.value);
    EXPECT_EQ(std::nullopt, Stored("CfgItem0", kIdNameValue));
    EXPECT_EQ("pw", Stored("CfgItem0", kPassKeyValue));
    EXPECT_EQ(std::nullopt, Stored("CfgItem0", kInProgressValue));
    // The result still reports success, because the add does not look at what the store returned
    // for the write.
    EXPECT_EQ(StoredTextBytes(kResultSuccess), Stored(kInstructionSection, kResultCodeValue));
}

// The number, the index value and the credential are saved by one Save: a
// crash before it leaves nothing of the add, neither an index value naming
// a section without values nor a half-written section.
TEST_F(CredentialModelTest, ACrashBeforeTheSaveLeavesNothingOfTheAdd) {
    const auto instruction = Instruction(AliceWithPassword());
    CRecordingStorage& wrapper = Wrapper();
    // Without holding the writes back, those made before the crash would already be in the store
    // and the test could not tell one Save from several.
    wrapper.HoldUntilSave();
    int saves = 0;
    wrapper.SetObserver([&](const Call& call) {
        if (call.operation != "Save" || call.failed) return;  // failed: after the crash
        ++saves;
        // Crashes at the first Save that reaches the store. If the add saved its number earlier on
        // its own, the crash would come there, and later calls would be logged as failed and not
        // counted.
        wrapper.Crash();
    });
    Manager().AddCredential(instruction.get());
    EXPECT_EQ(1, saves) << "the credential's Save is the add's first";
    // No Counter remains either, so the next add starts again with number 0.
    EXPECT_TRUE(Names(kCredentialListSection).empty());
    EXPECT_TRUE(Names("CfgItem0").empty());
}

// Stored values are compared as text up to their first NUL, or up to their
// length when they hold none (a user id or password is stored without one),
// whatever their length.
TEST(StoredTextComparisonTest, ValuesCompareUpToTheirFirstNulOrTheirLength) {
    const std::string longText(300, 'x');
    const std::string limit(255, 'y');
    const struct {
        const char* name;
        std::string bytes;
        const char* text;
        bool ignoringCase;
        // The exact comparison is never true where the one ignoring case is false; the rows differ
        // only where letter case does.
        bool exactly;
    } rows[] = {
        {"empty value, empty text", "", "", true, true},
        {"empty value", "", "a", false, false},
        {"no NUL", "Alice", "alice", true, false},
        {"no NUL, exact", "Alice", "Alice", true, true},
        {"a prefix of the text", "Ali", "Alice", false, false},
        {"text is a prefix", "Alice", "Ali", false, false},
        {"with its NUL", std::string("Alice", 6), "ALICE", true, false},
        {"bytes after the NUL", std::string("Al\0ice", 6), "al", true, false},
        {"255 bytes", limit, limit.c_str(), true, true},
        {"255 bytes, one short", limit.substr(1), limit.c_str(), false, false},
        {"300 bytes", longText, longText.c_str(), true, true},
        {"300 bytes against 299", longText, longText.c_str() + 1, false, false},
    };
    for (const auto& row : rows) {
        StoredValue value;
        // The value only points into the row's bytes, which outlive it because the table stays in
        // place for the whole loop.
        value.data = reinterpret_cast<const BYTE*>(row.bytes.data());
        // The length comes from the string's size, so bytes behind a NUL are part of the value.
        // "Al", NUL, "ice" has length 6 and yet equals "al", since the comparison stops at the
        // NUL.
        value.length = static_cast<DWORD>(row.bytes.size());
        EXPECT_EQ(row.ignoringCase, TextEqualsIgnoringCase(value, row.text)) << row.name;
        EXPECT_EQ(row.exactly, TextEqualsExactly(value, row.text)) << row.name;
    }
    // A value that is absent differs from one that is empty: it equals no text, not even the empty
    // one. A credential without an IDName therefore never passes as having an empty user id.
    EXPECT_FALSE(TextEqualsIgnoringCase(StoredValue{}, ""));
    EXPECT_FALSE(TextEqualsExactly(StoredValue{}, ""));
}

}  // namespace
}  // namespace credentialtest
