// Application types from the template file's groups and the check of an
// instruction's fields against its template.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "module/host/MemParser.h"
#include "module/host/StoredValueCodec.h"
#include "module/instructions/InstructionMessages.h"
#include "module/instructions/InstructionNames.h"
#include "module/instructions/InstructionObject.h"
#include "platform/testing/TemporaryHome.h"
#include "tests/support/MemoryStorage.h"

namespace {

constexpr char kSection[] = "Instruction1";

// Groups, in file order: "*Other Apps" lists Notes (in other letter case) and
// Shared, "*Web Site" lists Portal and Shared, "*Custom" (a name that gives
// no type) lists Orphan, "*Mainframe" lists Host3270 and Orphan.
// "Missing" names no section, and "Apps" is not marked as a group.
constexpr char kTemplates[] = R"(Missing = *yes
Apps = no
*Other Apps = *1
*Web Site = *2
*Custom = *9
*Mainframe = *3
[Apps]
t1 = Portal
[*Other Apps]
t1 = NOTES
t2 = Shared
[*Web Site]
t1 = Portal
t2 = Shared
[*Custom]
t1 = orphan
[*Mainframe]
t1 = Host3270
t2 = Orphan
[Notes]
AppSubType = 2
IDCtrl = 5
PassKeyCtrl = -1
OtherCtrl2 = 0
[Portal]
IDCtrl = 1
[Shared]
IDCtrl = 1
[Host3270]
IDField = 1
PassField = 2
OtherField1 = -10
[Unlisted]
IDCtrl = 1
)";

class TemplateCheckTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const std::string path = home_.Path() + "/templates.ini";
        std::ofstream(path) << kTemplates;
        ASSERT_EQ(parser_.LoadFile(path.c_str(), nullptr), 1);
    }

    // An instruction for `configKey` supplying the fields whose flags are set.
    std::unique_ptr<CInstructionObject> Make(const std::string& configKey, bool userId,
                                             bool password, bool third, bool fourth) {
        auto& section = store_.Sections()[kSection];
        section.clear();
        section[kConfigKeyValue] = StoredTextBytes(configKey);
        const struct {
            bool supplied;
            const char* name;
        } fields[] = {{userId, kUserIdValue},
                      {password, kPasswordValue},
                      {third, kThirdFieldValue},
                      {fourth, kFourthFieldValue}};
        for (const auto& field : fields) {
            if (field.supplied) section[field.name] = std::string(16, 'c');
        }
        section[kThirdFieldValue + std::string("x")] = "";  // an unrelated value
        store_.SelectSection(0, kSection);
        auto instruction = std::make_unique<CInstructionObject>(&store_);
        instruction->ReadFromItem(&store_, kSection);
        return instruction;
    }
    std::string Description() {
        const std::string& stored = store_.Sections()[kSection][kResultsDescriptionValue];
        return std::string(stored.c_str());
    }
    std::string Word() {
        return std::string(store_.Sections()[kSection][kResultCodeValue].c_str());
    }

    detail::TemporaryHome home_;
    CMemParser parser_{kIniIgnoreCase};
    CMemoryStorage store_;
};

TEST_F(TemplateCheckTest, ResolveAppTypeByTheFirstGroupListingTheKey) {
    struct Row {
        const char* configKey;
        LONG type;
    };
    const Row rows[] = {
        {"Notes", kAppTypeOtherApps},  // listed as NOTES: case is ignored
        {"Portal", kAppTypeWebSite},      {"Host3270", kAppTypeMainframe},
        {"Shared", kAppTypeOtherApps},     // in two groups: the first visited
        {"Orphan", kAppTypeUnresolved},    // the first group listing it gives no type
        {"Unlisted", kAppTypeUnresolved},  // a template, but in no group
        {"", kAppTypeUnresolved},
    };
    for (const Row& row : rows) {
        const auto instruction = Make(row.configKey, true, false, false, false);
        instruction->ResolveAppType(parser_);
        EXPECT_EQ(instruction->GetAppType(), row.type) << row.configKey;
    }
}

TEST_F(TemplateCheckTest, ModesAgainstTheTemplates) {
    struct Row {
        const char* name;
        const char* configKey;
        int mode;
        bool userId, password, third, fourth;
        bool passes;
        UINT message;  // written when it does not pass
    };
    const Row rows[] = {
        // Notes enables the user id and the fourth field only.
        {"exact: id and password", "Notes", kCheckExact, true, true, false, false, false, 105},
        {"exact: id and fourth", "Notes", kCheckExact, true, false, false, true, true, 0},
        {"exact: id alone", "Notes", kCheckExact, true, false, false, false, false, 105},
        {"subset: id alone", "Notes", kCheckSubset, true, false, false, false, true, 0},
        {"subset: password", "Notes", kCheckSubset, false, true, false, false, false, 107},
        {"subset: nothing", "Notes", kCheckSubset, false, false, false, false, true, 0},
        {"other mode passes", "Notes", 3, false, true, true, false, true, 0},
        // Host3270: "-10" disables the third field.
        {"mainframe exact", "Host3270", kCheckExact, true, true, false, false, true, 0},
        {"mainframe -10", "Host3270", kCheckSubset, true, true, true, false, false, 107},
        {"web site exact", "Portal", kCheckExact, true, false, false, false, false, 106},
        {"web site subset", "Portal", kCheckSubset, true, false, false, false, false, 106},
        {"no group", "Unlisted", kCheckExact, true, false, false, false, false, 106},
        {"no template", "NoSuchApp", kCheckExact, true, false, false, false, false, 104},
        {"empty key", "", kCheckSubset, true, false, false, false, false, 104},
    };
    for (const Row& row : rows) {
        const auto instruction =
            Make(row.configKey, row.userId, row.password, row.third, row.fourth);
        instruction->ResolveAppType(parser_);
        const int savesBefore = store_.SaveCount();
        EXPECT_EQ(instruction->CheckAgainstTemplate(parser_, row.mode), row.passes) << row.name;
        if (row.passes) {
            EXPECT_EQ(store_.SaveCount(), savesBefore) << row.name << ": nothing written";
            EXPECT_EQ(Word(), kResultRetrieved) << row.name;
        } else {
            EXPECT_EQ(store_.SaveCount(), savesBefore + 1) << row.name << ": one result";
            EXPECT_EQ(Word(), kResultFailed) << row.name;
            EXPECT_EQ(Description(), LoadMessage(row.message)) << row.name;
        }
    }
}

TEST_F(TemplateCheckTest, AppSubTypeBitTwoSetsTheSoftwareTokenFlag) {
    struct Row {
        const char* subType;
        bool flag;
    };
    const Row rows[] = {{"1", false}, {"2", true}, {"3", true},
                        {"4", false}, {"6", true}, {"x2", false}};
    for (const Row& row : rows) {
        const std::string path = home_.Path() + "/subtype.ini";
        std::ofstream(path) << "[App]\nAppSubType = " << row.subType << "\nIDCtrl = 1\n";
        CMemParser parser(kIniIgnoreCase);
        ASSERT_EQ(parser.LoadFile(path.c_str(), nullptr), 1);
        const auto instruction = Make("App", true, false, false, false);
        // Unresolved type: the check fails with 106, after reading the flag.
        EXPECT_FALSE(instruction->CheckAgainstTemplate(parser, kCheckExact)) << row.subType;
        EXPECT_EQ(instruction->HasSoftIdField(), row.flag) << row.subType;
    }
}

TEST_F(TemplateCheckTest, OnlyMarkedEntriesThatNameASectionAreGroups) {
    const auto instruction = Make("Portal", true, false, false, false);
    EXPECT_FALSE(instruction->FindConfigKeyInGroup("Missing", parser_));
    // "Apps" lists Portal but is not marked as a group: "*Web Site" decides.
    instruction->ResolveAppType(parser_);
    EXPECT_EQ(instruction->GetAppType(), kAppTypeWebSite);
}

TEST_F(TemplateCheckTest, AFileThatWasNotReadListsNothing) {
    CMemParser empty(kIniIgnoreCase);
    const auto instruction = Make("Notes", true, false, false, false);
    instruction->ResolveAppType(empty);
    EXPECT_EQ(instruction->GetAppType(), kAppTypeUnresolved);
    EXPECT_FALSE(instruction->CheckAgainstTemplate(empty, kCheckSubset));
    EXPECT_EQ(Description(), LoadMessage(104));
}

}  // namespace
