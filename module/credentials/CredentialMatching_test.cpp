// Finding credentials: the searches' tests, the loose key of applications
// without a template, the delete and modify selections, the duplicate check
// and the template file's spelling of names. Searches read and decide: they
// run over the in-memory store, which keeps the store's contract for them
// (protected values only under the protection objects).
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "module/credentials/CredentialTestSupport.h"

namespace credentialtest {
namespace {

using Call = CRecordingStorage::Call;
using List = CProvisionManager::CSectionList;
using CredentialMatchingTest = CredentialMemoryTest;

// Credentials of the search tests. Letter case and missing values differ on
// purpose; passwords and further fields are compared exactly.
class SearchTest : public CredentialMemoryTest {
  protected:
    // The base fixture is set up first because Seed writes into the store it provides. A fatal
    // assertion leaves only the function it fails in, so a failed base set-up has to be asked
    // about here before anything is seeded.
    void SetUp() override {
        CredentialMemoryTest::SetUp();
        if (HasFatalFailure()) return;
        // The only credential with every field, so the field searches can keep at most this one
        // once a password, third or fourth field restricts them.
        Seed(0, {{kConfigKeyValue, StoredTextBytes("MailApp")},
                 {kIdNameValue, "Alice"},
                 {kPassKeyValue, "Secret"},
                 {kIdOther1Value, "t1"},
                 {kIdOther2Value, "f2"}});
        // Same key as number 0 in other letter case, but another user and no password or further
        // fields. A search by key alone returns both; any restricting field drops this one, since
        // an absent value equals nothing.
        Seed(1, {{kConfigKeyValue, StoredTextBytes("mailapp")}, {kIdNameValue, "bob"}});
        // Without a ConfigKey this one is listed by FindAllCredentials only through its
        // ConfigName, and a search by ConfigKey or URL passes over it.
        Seed(2, {{kConfigNameValue, StoredTextBytes("Only a name")}, {kIdNameValue, "ALICE"}});
        // Counted and visited like the others, but FindAllCredentials rejects it while
        // FindByIDName still returns it.
        Seed(3, {{kIdNameValue, "alice"}});  // neither key nor name
        // The application's name is in URL and ConfigKey holds only the group, so a search for
        // Host3270 succeeds only when the caller passes kUrlValue as the key attribute.
        Seed(4, {{kConfigKeyValue, StoredTextBytes("*Mainframe")},
                 {kConfigNameValue, StoredTextBytes("Host3270")},
                 {kUrlValue, StoredTextBytes("Host3270")},
                 {kIdNameValue, "alice"}});
    }
};

// The lists are compared element by element, so a search that finds the right sections in another
// order fails too.
TEST_F(SearchTest, EachSearchKeepsEveryCredentialThatPassesInNumberOrder) {
    CProvisionManager& manager = Manager();
    const struct {
        const char* name;
        // Filled while the table is built: all the searches have run, one after the other on the
        // same manager, before the first comparison. None of them may therefore depend on what an
        // earlier one left selected or installed.
        List found;
        List expected;
    } rows[] = {
        {"all: a ConfigKey or else a ConfigName",
         manager.FindAllCredentials(),
         {"CfgItem0", "CfgItem1", "CfgItem2", "CfgItem4"}},
        {"by IDName ignoring case",
         manager.FindByIDName("alice"),
         {"CfgItem0", "CfgItem2", "CfgItem3", "CfgItem4"}},
        {"by ConfigKey ignoring case",
         manager.FindByKey("MAILAPP", kConfigKeyValue, false),
         {"CfgItem0", "CfgItem1"}},
        {"by URL", manager.FindByKey("host3270", kUrlValue, false), {"CfgItem4"}},
        {"by key and IDName",
         manager.FindByKeyAndIDName("mailapp", "BOB", kConfigKeyValue, false),
         {"CfgItem1"}},
        {"key and fields: all four",
         manager.FindByKeyAndFields("MailApp", "alice", "Secret", "t1", "f2", kConfigKeyValue,
                                    false),
         {"CfgItem0"}},
        {"key and fields: password in other case",
         manager.FindByKeyAndFields("MailApp", "alice", "secret", nullptr, nullptr, kConfigKeyValue,
                                    false),
         {}},
        {"key and fields: third field in other case",
         manager.FindByKeyAndFields("MailApp", nullptr, nullptr, "T1", nullptr, kConfigKeyValue,
                                    false),
         {}},
        {"key and fields: empty inputs do not restrict",
         manager.FindByKeyAndFields("MailApp", "", "", "", "", kConfigKeyValue, false),
         {"CfgItem0", "CfgItem1"}},
        {"key and fields: a field the credential lacks",
         manager.FindByKeyAndFields("mailapp", nullptr, nullptr, nullptr, "f2", kConfigKeyValue,
                                    false),
         {"CfgItem0"}},
    };
    for (const auto& row : rows) EXPECT_EQ(row.expected, row.found) << row.name;
}

// Protected values need the authentication objects; the key searches read
// none and withdraw them.
TEST_F(SearchTest, EachSearchSetsItsProtectionContextFirst) {
    CProvisionManager& manager = Manager();
    CRecordingStorage& wrapper = Wrapper();
    // The searches are held as functions, not as results, so that each one runs inside the loop,
    // after the log has been cleared for it.
    const struct {
        const char* name;
        std::function<List()> search;
        // What the recording store logs as the value of SetProtection: "objects" for the two
        // authentication objects, "nulls" when they are withdrawn.
        const char* protection;
    } rows[] = {
        {"FindAllCredentials", [&] { return manager.FindAllCredentials(); }, "nulls"},
        {"FindByKey", [&] { return manager.FindByKey("MailApp", kConfigKeyValue, false); },
         "nulls"},
        {"FindByIDName", [&] { return manager.FindByIDName("alice"); }, "objects"},
        {"FindByKeyAndIDName",
         [&] { return manager.FindByKeyAndIDName("MailApp", "alice", kConfigKeyValue, false); },
         "objects"},
        {"FindByKeyAndFields",
         [&] {
             return manager.FindByKeyAndFields("MailApp", "alice", nullptr, nullptr, nullptr,
                                               kConfigKeyValue, false);
         },
         "objects"},
    };
    for (const auto& row : rows) {
        // Without this, calls[0] would be the first call of an earlier row's search and not of
        // this one.
        wrapper.ClearCalls();
        row.search();
        const std::vector<Call>& calls = wrapper.Calls();
        // Fatal, since the next checks index the first call.
        ASSERT_FALSE(calls.empty()) << row.name;
        EXPECT_EQ("SetProtection", calls[0].operation) << row.name;
        EXPECT_EQ(row.protection, calls[0].value) << row.name;
        int protections = 0;
        // Each comparison adds 0 or 1, so the sum is the number of SetProtection calls. One is
        // expected: a search installs its context before the first read and does not restore the
        // previous one.
        for (const Call& call : calls) protections += call.operation == "SetProtection";
        EXPECT_EQ(1, protections) << row.name << ": the context is left as set";
    }
    // Without the objects the protected IDName reads as absent.
    (void)wrapper.SetProtection(nullptr, nullptr);
    // ConfigKey is not a protected value, so both credentials are found with the context
    // withdrawn. FindByKey also withdraws it itself, whatever was installed before.
    EXPECT_EQ((List{"CfgItem0", "CfgItem1"}), manager.FindByKey("mailapp", kConfigKeyValue, false));
}

TEST_F(CredentialMatchingTest, WithoutCounterEverySearchIsEmptyAndReadsNoCredential) {
    // Sections that the index does not count are never looked at.
    inner_->SelectSection(0, "CfgItem0");
    // Written through inner_ and not through the wrapper, whose log is checked below for any call
    // on this section.
    store::testing::Write(inner_, kConfigKeyValue, StoredTextBytes("MailApp"));
    inner_->Save();
    CProvisionManager& manager = Manager();
    EXPECT_TRUE(manager.FindAllCredentials().empty());
    EXPECT_TRUE(manager.FindByKey("MailApp", kConfigKeyValue, false).empty());
    // With no Counter to read, SearchCredentials returns before its loop, so not even a
    // SelectSection of CfgItem0 may appear.
    for (const Call& call : Wrapper().Calls()) EXPECT_NE("CfgItem0", call.section);
}

// ReadLooseKey, case by case, through a template-less FindByKey with K.
TEST_F(CredentialMatchingTest, TemplateLessKeysAreReadLoosely) {
    // In the names, K stands for LegacyApp, the key searched for. In the first row, for example,
    // "~legacyapp" loses its marker and "legacyapp" then equals K ignoring case. A value after the
    // marker is final: in the second row the fitting URL is not consulted.
    const struct {
        const char* name;
        Values values;
        bool matches;
    } rows[] = {
        {"~ and K in other letter case", {{kConfigKeyValue, StoredTextBytes("~legacyapp")}}, true},
        {"~ and another key",
         {{kConfigKeyValue, StoredTextBytes("~Other")}, {kUrlValue, StoredTextBytes("LegacyApp")}},
         false},
        {"*Other Webs with URL K",
         {{kConfigKeyValue, StoredTextBytes("*Other Webs")},
          {kUrlValue, StoredTextBytes("LegacyApp")}},
         false},
        {"*Mainframe with URL K",
         {{kConfigKeyValue, StoredTextBytes("*Mainframe")},
          {kUrlValue, StoredTextBytes("LegacyApp")}},
         false},
        {"*mainframe in other case is a template name",
         {{kConfigKeyValue, StoredTextBytes("*mainframe")},
          {kUrlValue, StoredTextBytes("LegacyApp")}},
         true},
        {"a template name with URL K",
         {{kConfigKeyValue, StoredTextBytes("MailApp")}, {kUrlValue, StoredTextBytes("legacyAPP")}},
         true},
        {"a template name without URL", {{kConfigKeyValue, StoredTextBytes("MailApp")}}, false},
        {"no ConfigKey, ConfigName K", {{kConfigNameValue, StoredTextBytes("LegacyApp")}}, true},
        {"no ConfigKey, no ConfigName", {{kUrlValue, StoredTextBytes("LegacyApp")}}, false},
        {"ConfigKey K itself and another URL",
         {{kConfigKeyValue, StoredTextBytes("LegacyApp")},
          {kUrlValue, StoredTextBytes("Elsewhere")}},
         false},
    };
    DWORD number = 0;
    // Row i becomes section CfgItem i. The checking loop below relies on this to find each row's
    // section again.
    for (const auto& row : rows) Seed(number++, row.values);
    CProvisionManager& manager = Manager();
    // One search over all rows together. With the last argument true the key attribute is not
    // used: ReadLooseKey decides for each credential which value holds the key.
    const List found = manager.FindByKey("LegacyApp", kConfigKeyValue, true);
    for (DWORD i = 0; i < number; ++i) {
        const std::string section = "CfgItem" + std::to_string(i);
        // Asked row by row, so that a failure names the case that went wrong instead of showing
        // two differing lists.
        const bool listed = std::find(found.begin(), found.end(), section) != found.end();
        EXPECT_EQ(rows[i].matches, listed) << rows[i].name;
    }
    // The same with the fields search a delete uses.
    EXPECT_EQ(found, manager.FindByKeyAndFields("LegacyApp", nullptr, nullptr, nullptr, nullptr,
                                                kConfigKeyValue, true));
}

TEST_F(SearchTest, DeleteTargetsFollowTheInstructionsKeyAndUserId) {
    // A null user leaves the user id out of the instruction. With an empty key as well,
    // FindDeleteTargets then falls through to FindAllCredentials; with a user id it uses
    // FindByIDName.
    const auto withUser = [](const char* key, const char* user) {
        InstructionFields fields = Fields(key);
        fields.instructionType = "DELETE";
        if (user != nullptr) fields.userId = MakeSecretBytes(user);
        return fields;
    };
    // The three empty values must not restrict the search. Numbers 0 and 1 share the key, and the
    // user id ALICE then leaves only number 0, whose IDName is Alice.
    InstructionFields emptyFields = withUser("MailApp", "ALICE");
    emptyFields.password = MakeSecretBytes("");
    emptyFields.thirdField = MakeSecretBytes("");
    emptyFields.fourthField = MakeSecretBytes("");
    // Key and user id fit number 0, but its password is "Secret" and passwords are compared
    // exactly, so nothing is selected.
    InstructionFields wrongPassword = withUser("MailApp", "alice");
    wrongPassword.password = MakeSecretBytes("SECRET");
    const struct {
        const char* name;
        InstructionFields fields;
        List expected;
    } rows[] = {
        {"no key, a user id: that user everywhere",
         withUser("", "alice"),
         {"CfgItem0", "CfgItem2", "CfgItem3", "CfgItem4"}},
        {"no key, no user id: everything with a key or a name",
         withUser("", nullptr),
         {"CfgItem0", "CfgItem1", "CfgItem2", "CfgItem4"}},
        {"key and empty fields: key and user id only", emptyFields, {"CfgItem0"}},
        {"key and a password in other case", wrongPassword, {}},
        {"key alone", withUser("mailapp", nullptr), {"CfgItem0", "CfgItem1"}},
        {"*Mainframe by URL, never ConfigKey", withUser("Host3270", nullptr), {"CfgItem4"}},
    };
    for (const auto& row : rows) {
        const auto instruction = Instruction(row.fields);
        // The selection is given the template flag by its caller; false here means that the key is
        // compared with the attribute KeyAttribute gives for the application type, which is URL
        // for the Host3270 row.
        EXPECT_EQ(row.expected, Manager().FindDeleteTargets(instruction.get(), false)) << row.name;
    }
}

TEST_F(SearchTest, ModifyTargetsChooseByKeyAndUserIdOnly) {
    // The optional separates an absent user id from an empty one. Both must lead to the search by
    // key alone, because FindModifyTargets asks whether the decrypted user id has text.
    const auto modify = [](const char* key, std::optional<std::string> user) {
        InstructionFields fields = Fields(key);
        fields.instructionType = "MODIFY";
        if (user.has_value()) fields.userId = MakeSecretBytes(*user);
        // Number 0 holds "Secret", so if the password restricted the choice the first row would
        // select nothing.
        fields.password = MakeSecretBytes("whatever");  // plays no part
        return fields;
    };
    const struct {
        const char* name;
        InstructionFields fields;
        List expected;
    } rows[] = {
        {"key and user id ignoring case", modify("MAILAPP", "ALICE"), {"CfgItem0"}},
        {"empty user id: key alone", modify("MailApp", ""), {"CfgItem0", "CfgItem1"}},
        {"no user id: key alone", modify("MailApp", std::nullopt), {"CfgItem0", "CfgItem1"}},
        {"*Mainframe by URL", modify("host3270", "alice"), {"CfgItem4"}},
        {"no key: nothing", modify("", "alice"), {}},
    };
    for (const auto& row : rows) {
        const auto instruction = Instruction(row.fields);
        EXPECT_EQ(row.expected, Manager().FindModifyTargets(instruction.get())) << row.name;
    }
    // Without a key nothing is read at all.
    const auto keyless = Instruction(modify("", "alice"));
    Manager().FindModifyTargets(keyless.get());
    // An empty key returns before the first store access, so there is not even a SetProtection.
    // The rows above did read the store; the check holds only because the log no longer contains
    // their calls.
    EXPECT_TRUE(Wrapper().Calls().empty());
}

TEST_F(SearchTest, AnAddIsADuplicateOnlyForTheSameKeyUserAndGivenFields) {
    // The password set here fits no stored credential, so the rows that expect a duplicate also
    // show that it is left out of the comparison.
    const auto add = [](const char* key, std::optional<std::string> user) {
        InstructionFields fields = Fields(key);
        if (user.has_value()) fields.userId = MakeSecretBytes(*user);
        fields.password = MakeSecretBytes("not compared");
        return fields;
    };
    InstructionFields sameFields = add("MailApp", "alice");
    sameFields.thirdField = MakeSecretBytes("t1");
    sameFields.fourthField = MakeSecretBytes("f2");
    // Number 0 fails on the third field, "t1" against "T1", and number 1 on its user, bob. Both
    // candidates are therefore compared and the add is no duplicate.
    InstructionFields otherThird = add("MailApp", "alice");
    otherThird.thirdField = MakeSecretBytes("T1");
    // `checked`: the candidates (same key) compared, up to the first equal.
    const struct {
        const char* name;
        InstructionFields fields;
        bool exists;
        // For example, alice on MailApp equals number 0 at once and gives 1, while carol is
        // compared with numbers 0 and 1 and gives 2. An unknown application has no candidate and
        // gives 0.
        int checked;
    } rows[] = {
        {"same key and user id in other case", add("mailapp", "ALICE"), true, 1},
        {"same fields", sameFields, true, 1},
        {"third field in other case", otherThird, false, 2},
        {"other user", add("MailApp", "carol"), false, 2},
        {"an empty user id is never a duplicate", add("MailApp", ""), false, 2},
        {"no USERID: no IDName equals it", add("MailApp", std::nullopt), false, 2},
        {"*Mainframe by URL", add("HOST3270", "alice"), true, 1},
        {"unknown application", add("Nothing", "alice"), false, 0},
    };
    for (const auto& row : rows) {
        const auto instruction = Instruction(row.fields);
        EXPECT_EQ(row.exists, Manager().CredentialExists(instruction.get())) << row.name;
        // Candidates are found under the context there was, and each is
        // compared under the authentication objects, which are withdrawn
        // again after it: objects, nulls, once per candidate, and protected
        // values read only in between.
        std::vector<std::string> protections;
        // Replays the context from the log alone. It starts as not installed, so a protected value
        // read while the candidates are still being collected by key is reported.
        bool objectsInstalled = false;
        for (const Call& call : Wrapper().Calls()) {
            if (call.operation == "SetProtection") {
                protections.push_back(call.value);
                // The "nulls" after a candidate turns this off again, so a protected read between
                // two candidates fails as well.
                objectsInstalled = call.value == "objects";
            } else if (call.operation == "ReadValue" && IsProtected(call.value)) {
                EXPECT_TRUE(objectsInstalled) << row.name << ": " << call.value << " read";
            }
        }
        std::vector<std::string> expected;
        // Two compared candidates give objects, nulls, objects, nulls. The pair is complete for an
        // equal candidate too, because CredentialExists withdraws the objects before it returns.
        for (int i = 0; i < row.checked; ++i) expected.insert(expected.end(), {"objects", "nulls"});
        EXPECT_EQ(expected, protections) << row.name;
    }
}

TEST_F(CredentialMatchingTest, CanonicalTemplateNameGivesTheFilesSpelling) {
    CProvisionManager& manager = Manager();
    EXPECT_STREQ("Host3270", manager.CanonicalTemplateName("HOST3270"));
    EXPECT_STREQ("MailApp", manager.CanonicalTemplateName("mailapp"));
    const char* unknown = "NotInTheFile";
    // Compares addresses, not text: for a name the template file does not have, the caller gets
    // its own pointer back. Such a result lives only as long as the argument does.
    EXPECT_EQ(unknown, manager.CanonicalTemplateName(unknown));
}

}  // namespace
}  // namespace credentialtest
