// Add, modify and delete: what each writes, with which lengths, and what it
// leaves alone.
#include <gtest/gtest.h>

#include "module/credentials/CredentialTestSupport.h"
#include "module/instructions/InstructionMessages.h"
#include "tests/support/SupportObserver.h"

namespace credentialtest {
namespace {

using CredentialChangesTest = CredentialTest;

// The number comes from Counter alone: the add takes 5, writes 6 back and lists the section under
// its own name. The unused numbers 0 to 3 below the seeded credential are not filled.
TEST_F(CredentialChangesTest, AnAddTakesTheCounterAsItsNumber) {
    Seed(4, {{kConfigKeyValue, StoredTextBytes("Other")}});  // Counter 5
    Manager().AddCredential(Instruction(Fields("MailApp")).get());
    EXPECT_EQ(StoredCounterBytes(6), Stored(kCredentialListSection, kCounterValue));
    EXPECT_EQ(StoredTextBytes("CfgItem5"), Stored(kCredentialListSection, "CfgItem5"));
    EXPECT_EQ(StoredTextBytes("MailApp"), Stored("CfgItem5", kConfigKeyValue));
}

TEST_F(CredentialChangesTest, ApplicationKeysDependOnTheApplicationType) {
    // The config keys are given in another letter case than the expected values, since
    // WriteApplicationKeys writes the name that CanonicalTemplateName returns. "ignored" must
    // appear nowhere: for the two group types the display name and the URL both come from the
    // template, and only *Other Apps uses the instruction's own name.
    const struct {
        const char* name;
        const char* configKey;
        const char* configName;
        std::optional<std::string> key, displayName, url;
    } rows[] = {
        {"*Other Apps with its own name", "mailapp", "Mail", StoredTextBytes("MailApp"),
         StoredTextBytes("Mail"), std::nullopt},
        {"*Other Apps without a name takes the template's", "MAILAPP", "",
         StoredTextBytes("MailApp"), StoredTextBytes("MailApp"), std::nullopt},
        {"*Mainframe in the file's letter case", "host3270", "ignored",
         StoredTextBytes("*Mainframe"), StoredTextBytes("Host3270"), StoredTextBytes("Host3270")},
        {"*Other Webs in the file's letter case", "WEBPORTAL", "ignored",
         StoredTextBytes("*Other Webs"), StoredTextBytes("WebPortal"),
         StoredTextBytes("WebPortal")},
    };
    // This test seeds no credential, so the first add gets number 0 and each row's add the next
    // one: CfgItem0 for the first row, CfgItem3 for the fourth.
    DWORD number = 0;
    for (const auto& row : rows) {
        InstructionFields fields = Fields(row.configKey);
        fields.configName = row.configName;
        Manager().AddCredential(Instruction(fields).get());
        const std::string section = "CfgItem" + std::to_string(number++);
        EXPECT_EQ(row.key, Stored(section, kConfigKeyValue)) << row.name;
        EXPECT_EQ(row.displayName, Stored(section, kConfigNameValue)) << row.name;
        EXPECT_EQ(row.url, Stored(section, kUrlValue)) << row.name;
    }
}

// Counter names the next credential and stays above every number in use,
// so at its largest value no number is left: such an add fails, and nothing
// is written (Counter wrapping to 0 would give the next add CfgItem0, over
// the credential there). The number before it is still given out.
TEST_F(CredentialChangesTest, AnAddNeedsANumberThatCounterCanPass) {
    Seed(0, {{kConfigKeyValue, StoredTextBytes("Other")}, {kIdNameValue, "zoe"}});
    const struct {
        const char* name;
        DWORD counter;
        const char* result;  // ResultCode of each of two adds
        std::string description;
        DWORD counterAfter;
    } rows[] = {
        {"the last number", 0xFFFFFFFE, kResultSuccess, kResultSuccess, 0xFFFFFFFF},
        {"no number left", 0xFFFFFFFF, kResultFailed, LoadMessage(kMessageCredentialListFull),
         0xFFFFFFFF},
    };
    // Each row makes two adds from the counter it sets. From 0xFFFFFFFE the first add takes that
    // number and raises Counter to 0xFFFFFFFF, so the second finds none left. From 0xFFFFFFFF both
    // fail and Counter stays where it is.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        inner_->SelectSection(0, kCredentialListSection);
        store::testing::Write(inner_, kCounterValue, StoredCounterBytes(row.counter));
        inner_->Save();
        InstructionFields fields = Fields("MailApp");
        fields.userId = MakeSecretBytes("alice");
        Manager().AddCredential(Instruction(fields).get());
        EXPECT_EQ(StoredTextBytes(row.result), Stored(kInstructionSection, kResultCodeValue));
        EXPECT_EQ(StoredTextBytes(row.description),
                  Stored(kInstructionSection, kResultsDescriptionValue));
        fields.userId = MakeSecretBytes("bob");
        Manager().AddCredential(Instruction(fields).get());
        // Fails in both rows, for in the first row the add before it took the last number.
        EXPECT_EQ(StoredTextBytes(kResultFailed), Stored(kInstructionSection, kResultCodeValue));
        EXPECT_EQ(StoredCounterBytes(row.counterAfter),
                  Stored(kCredentialListSection, kCounterValue));
        EXPECT_EQ(StoredTextBytes("Other"), Stored("CfgItem0", kConfigKeyValue));
        EXPECT_EQ("zoe", Stored("CfgItem0", kIdNameValue));
        // 4294967295 is 0xFFFFFFFF, the value at which Counter stops, so no section may ever carry
        // it.
        EXPECT_TRUE(Names("CfgItem4294967295").empty());
    }
    // Checked after both rows: "alice" came from the one add that succeeded, and none of the three
    // refused ones wrote over her credential.
    EXPECT_EQ("alice", Stored("CfgItem4294967294", kIdNameValue));
    EXPECT_EQ(StoredTextBytes("CfgItem4294967294"),
              Stored(kCredentialListSection, "CfgItem4294967294"));
    EXPECT_EQ(std::nullopt, Stored(kCredentialListSection, "CfgItem4294967295"));
}

// An application of no group: the exact check would refuse it; written
// anyway, it gets no keys.
TEST_F(CredentialChangesTest, AnUnresolvedTypeWritesNoKeys) {
    Manager().AddCredential(Instruction(Fields("Unlisted")).get());
    EXPECT_EQ(std::nullopt, Stored("CfgItem0", kConfigKeyValue));
    EXPECT_EQ(std::nullopt, Stored("CfgItem0", kConfigNameValue));
    // RetryCount is the last value an add writes before FinishChange, so finding it shows that the
    // missing keys did not cut the add short.
    EXPECT_EQ(StoredTextBytes("-1"), Stored("CfgItem0", kRetryCountValue));
}

// This folder has no token module: the credential is written without
// IDOther1, and the third field is not used in its place.
TEST_F(CredentialChangesTest, WithoutTheTokenModuleASoftwareTokenCredentialHasNoIDOther1) {
    Manager().AddCredential(TokenInstruction().get());
    EXPECT_EQ("alice", Stored("CfgItem0", kIdNameValue));
    EXPECT_EQ("pw", Stored("CfgItem0", kPassKeyValue));
    EXPECT_EQ(std::nullopt, Stored("CfgItem0", kIdOther1Value));
    // A missing token is no failure: WriteSecret writes nothing for an absent value, and the add
    // runs on to its success.
    EXPECT_EQ(StoredTextBytes(kResultSuccess), Stored(kInstructionSection, kResultCodeValue));
}

// Starts each test with one stored credential, CfgItem0, whose values the tests compare with what
// a modify leaves. Modify names that section as the target itself, so these tests do not depend on
// the search unless they call it.
class ModifyTest : public CredentialTest {
  protected:
    void SetUp() override {
        CredentialTest::SetUp();
        // A fatal failure in the base SetUp returns only from that function, so it is asked for
        // here before Seed uses what the base should have set up.
        if (HasFatalFailure()) return;
        Seed(0, original_);
    }

    // The fields come by value, so setting the type here leaves the caller's copy alone.
    void Modify(InstructionFields fields) {
        fields.instructionType = "MODIFY";
        const auto instruction = Instruction(fields);
        // Needed before the call, since ModifyFirstTarget returns without writing anything when
        // the instruction has no target.
        instruction->AddTargets({"CfgItem0"});
        Manager().ModifyFirstTarget(instruction.get());
        EXPECT_EQ(StoredTextBytes(kResultSuccess), Stored(kInstructionSection, kResultCodeValue));
    }

    // The value as seeded, or nullopt.
    std::optional<std::string> Original(const char* name) const {
        for (const auto& [value, bytes] : original_) {
            if (value == name) return bytes;
        }
        return std::nullopt;
    }

    // Stamps from before any change the tests make.
    const std::string stamp_ = std::string(16, '\x01');
    // Declared after stamp_, which its initializer reads, as members are initialized in the order
    // of their declaration. Text values carry their NUL, while the secrets are stored with exactly
    // their own bytes. The password has a zero byte inside, so a copy that stopped at a NUL would
    // show as "old". OldPassKey is left out on purpose of the comparison: if it appears, a modify
    // wrote it.
    const Values original_ = {{kConfigKeyValue, StoredTextBytes("MailApp")},
                              {kConfigNameValue, StoredTextBytes("Mail")},
                              {kCredentialDescriptionValue, StoredTextBytes("before")},
                              {kIdNameValue, "alice"},
                              {kPassKeyValue, std::string("old\0pw", 6)},
                              {kIdOther1Value, "t1"},
                              {kIdOther2Value, "f2"},
                              {kModifiedValue, stamp_},
                              {kLastUsedValue, stamp_},
                              {kLastPwdChangeValue, stamp_},
                              {kRetryCountValue, StoredTextBytes("3")}};
};

TEST_F(ModifyTest, ANewPasswordAloneKeepsThePreviousOneAsOldPassKey) {
    // Set up before the modify so that it sees the notification FinishChange causes through
    // CPWShare; the last line of the test expects exactly one.
    test_support::ObservedNotifications shares;
    InstructionFields fields = Fields("MailApp");
    fields.password = MakeSecretBytes("new");
    Modify(fields);
    EXPECT_EQ(std::string("old\0pw", 6), Stored("CfgItem0", kOldPassKeyValue));
    EXPECT_EQ("new", Stored("CfgItem0", kPassKeyValue));
    const auto modified = Stored("CfgItem0", kModifiedValue);
    EXPECT_NE(stamp_, modified);
    // Equal byte for byte because BeginChange reads the clock once and that time goes into every
    // stamp of the change.
    EXPECT_EQ(modified, Stored("CfgItem0", kLastPwdChangeValue));
    // Secrets and a description that the instruction lacks write nothing. A modify does not write
    // the application keys, LastUsed or RetryCount at all, so a RetryCount of "3" is not set back
    // to the "-1" of a new credential.
    for (const char* kept :
         {kIdNameValue, kIdOther1Value, kIdOther2Value, kCredentialDescriptionValue,
          kConfigKeyValue, kConfigNameValue, kLastUsedValue, kRetryCountValue}) {
        EXPECT_EQ(Original(kept), Stored("CfgItem0", kept)) << kept;
    }
    EXPECT_EQ(std::nullopt, Stored("CfgItem0", kInProgressValue));
    EXPECT_EQ(1u, shares.Notes().size());
}

// A stored password equal to the new one byte for byte did not change:
// OldPassKey keeps the password the last real change replaced (a modify
// applied again after a pass stopped before its result, or the same password
// set again). The rest of the modify is written as usual.
TEST_F(ModifyTest, TheSamePasswordAgainLeavesOldPassKeyAsItWas) {
    // The third and fourth rows differ from the stored six bytes in length, which is compared
    // first; a comparison as C strings would take both for the same "old". In the last row the
    // first modify moves the seeded password to OldPassKey, the second leaves it there, and the
    // third replaces it with "new".
    const struct {
        const char* name;
        std::vector<std::string> passwords;  // modified with each in turn
        std::optional<std::string> oldPassKey;
    } rows[] = {
        {"the same password as stored", {std::string("old\0pw", 6)}, std::nullopt},
        {"a modify applied twice", {"new", "new"}, std::string("old\0pw", 6)},
        {"the stored one's text without its last bytes", {"old"}, std::string("old\0pw", 6)},
        {"a longer password", {std::string("old\0pw!", 7)}, std::string("old\0pw", 6)},
        {"a new one, then the same, then another", {"new", "new", "newer"}, "new"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Seed(0, original_);
        inner_->SelectSection(0, "CfgItem0");
        // Writing no data deletes the value. Rows two to four expect the same OldPassKey, so one
        // left over from the row before would hide a copy that was not made.
        inner_->WriteValue(kOldPassKeyValue, nullptr, 0, 0);
        inner_->Save();
        for (const std::string& password : row.passwords) {
            InstructionFields fields = Fields("MailApp");
            fields.password = MakeSecretBytes(password);
            fields.description = "after";
            Modify(fields);
        }
        EXPECT_EQ(row.oldPassKey, Stored("CfgItem0", kOldPassKeyValue));
        EXPECT_EQ(row.passwords.back(), Stored("CfgItem0", kPassKeyValue));
        const auto modified = Stored("CfgItem0", kModifiedValue);
        EXPECT_NE(stamp_, modified);
        // Holds for the repeated password too: LastPwdChange is written whenever the instruction
        // brings a password, outside the comparison that guards OldPassKey.
        EXPECT_EQ(modified, Stored("CfgItem0", kLastPwdChangeValue));
        EXPECT_EQ(StoredTextBytes("after"), Stored("CfgItem0", kCredentialDescriptionValue));
        EXPECT_EQ(std::nullopt, Stored("CfgItem0", kInProgressValue));
    }
}

// An absent password skips the whole password block of ModifyCredential, so PassKey, OldPassKey
// and LastPwdChange stay, while Modified still moves. The new third and fourth fields differ from
// the stored ones in letter case only, so the checks also show that they are written as given.
TEST_F(ModifyTest, WithoutAPasswordThePasswordValuesStay) {
    InstructionFields fields = Fields("MailApp");
    fields.description = "after";
    fields.thirdField = MakeSecretBytes("T1");
    fields.fourthField = MakeSecretBytes("F2");
    Modify(fields);
    EXPECT_EQ(Original(kPassKeyValue), Stored("CfgItem0", kPassKeyValue));
    EXPECT_EQ(std::nullopt, Stored("CfgItem0", kOldPassKeyValue));
    EXPECT_EQ(stamp_, Stored("CfgItem0", kLastPwdChangeValue));
    EXPECT_EQ(StoredTextBytes("after"), Stored("CfgItem0", kCredentialDescriptionValue));
    EXPECT_EQ("T1", Stored("CfgItem0", kIdOther1Value));
    EXPECT_EQ("F2", Stored("CfgItem0", kIdOther2Value));
    EXPECT_NE(stamp_, Stored("CfgItem0", kModifiedValue));
}

TEST_F(ModifyTest, TheUserIdIsRewrittenInTheInstructionsLetterCase) {
    InstructionFields fields = Fields("MailApp");
    fields.userId = MakeSecretBytes("ALICE");
    // The search gets an instruction of its own, with the type set on a copy, because Modify below
    // builds another one from the same fields.
    const auto instruction = Instruction([&] {
        InstructionFields modify = fields;
        modify.instructionType = "MODIFY";
        return modify;
    }());
    const auto targets = Manager().FindModifyTargets(instruction.get());
    // The search finds "alice" for "ALICE", so letter case does not count there. An ASSERT,
    // because Modify picks CfgItem0 by itself and would go on even if the search had found
    // nothing.
    ASSERT_EQ(CProvisionManager::CSectionList{"CfgItem0"}, targets);
    Modify(fields);
    EXPECT_EQ("ALICE", Stored("CfgItem0", kIdNameValue));
}

// A user id without text (empty, or starting with a zero byte) made the
// search take the key alone, so the MODIFY changes every credential of the
// application: it must not write that user id over all their IDNames.
TEST_F(ModifyTest, AUserIdWithoutTextLeavesIDNameAsItWas) {
    // The length 4 is needed in the second row: without it the string would end at its first zero
    // byte and repeat the first row.
    const struct {
        const char* name;
        std::string userId;
    } rows[] = {
        {"empty text", ""},
        {"a zero byte first", std::string("\0bob", 4)},
    };
    for (const auto& row : rows) {
        // Seeded anew for each row, or the password "new" left by the first would satisfy the
        // second row's check without any write.
        Seed(0, original_);
        InstructionFields fields = Fields("MailApp");
        fields.userId = MakeSecretBytes(row.userId);
        fields.password = MakeSecretBytes("new");
        Modify(fields);
        EXPECT_EQ(Original(kIdNameValue), Stored("CfgItem0", kIdNameValue)) << row.name;
        // Only the user id is held back; the rest of the modify goes on after
        // WriteDescriptionAndUserId returns early.
        EXPECT_EQ("new", Stored("CfgItem0", kPassKeyValue)) << row.name;
    }
}

// With no stored password there is nothing to keep, so OldPassKey must be missing and not merely
// empty. ModifyCredential is called directly with the section name, so the instruction needs no
// targets.
TEST_F(CredentialChangesTest, AModifyOfACredentialWithoutPassKeyWritesNoOldPassKey) {
    Seed(0, {{kConfigKeyValue, StoredTextBytes("MailApp")}, {kIdNameValue, "alice"}});
    InstructionFields fields = Fields("MailApp");
    fields.instructionType = "MODIFY";
    fields.password = MakeSecretBytes("first");
    Manager().ModifyCredential(Instruction(fields).get(), "CfgItem0");
    EXPECT_EQ("first", Stored("CfgItem0", kPassKeyValue));
    EXPECT_EQ(std::nullopt, Stored("CfgItem0", kOldPassKeyValue));
    EXPECT_TRUE(Stored("CfgItem0", kLastPwdChangeValue).has_value());
}

TEST_F(CredentialChangesTest, DeleteRemovesTheSectionAndIndexValueAndRecordsOnlyAUid) {
    Seed(0, {{kConfigKeyValue, StoredTextBytes("MailApp")}, {kUidValue, StoredTextBytes("uid-0")}});
    Seed(1, {{kConfigKeyValue, StoredTextBytes("MailApp")}});  // no UID
    Seed(2,
         {{kConfigKeyValue, StoredTextBytes("MailApp")}, {kUidValue, "uid-2"}});  // no NUL stored
    test_support::ObservedNotifications shares;
    CProvisionManager& manager = Manager();

    // The credential without a UID goes first, while no deleted UID is recorded yet, so the empty
    // list proves that DeleteCredential did not call RecordDeletedUID.
    manager.DeleteCredential("CfgItem1");
    EXPECT_TRUE(Names("CfgItem1").empty());
    EXPECT_EQ(std::nullopt, Stored(kCredentialListSection, "CfgItem1"));
    EXPECT_TRUE(Names(kDeletedUidsName).empty()) << "no record, no purge";
    EXPECT_TRUE(manager.StoreChanged());

    manager.DeleteCredential("CfgItem0");
    manager.DeleteCredential("CfgItem2");
    // Deleting does not lower Counter: it stays at 3, one above the highest seeded number, though
    // the list holds no credential any more.
    EXPECT_EQ(StoredCounterBytes(3), Stored(kCredentialListSection, kCounterValue));
    EXPECT_EQ((std::vector<std::string>{kCounterValue}), Names(kCredentialListSection));
    EXPECT_EQ(StoredTextBytes("uid-0"), Stored("DeletedUIDs0", kDeletedUidsName));
    // Stored without a NUL but recorded with one, since DeleteCredential takes the UID as text,
    // which ends after the stored bytes, before it removes the section.
    EXPECT_EQ(StoredTextBytes("uid-2"), Stored("DeletedUIDs1", kDeletedUidsName));
    // Must come before the add below, which does notify through FinishChange.
    EXPECT_TRUE(shares.Notes().empty()) << "a delete is not shared";

    manager.AddCredential(Instruction(Fields("MailApp")).get());
    // The freed numbers 0 to 2 are not given out again.
    EXPECT_EQ(StoredTextBytes("CfgItem3"), Stored(kCredentialListSection, "CfgItem3"));
}

}  // namespace
}  // namespace credentialtest
