// Results written back into the instruction section of the real store, and
// the events they send to the real event manager.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "module/foundation/TimeStamp.h"
#include "module/host/StoredValueCodec.h"
#include "module/instructions/InstructionMessages.h"
#include "module/instructions/InstructionNames.h"
#include "module/instructions/InstructionTestSupport.h"
#include "module/instructions/testdata/LoggerOnlyServer.h"
#include "platform/InProcessServer.h"
#include "tests/support/MakeObject.h"
#include "tests/support/RecordingStorage.h"

namespace {

using instructiontest::BuiltFile;
using instructiontest::InstructionStoreTest;

// Adds a real event manager to the store fixture, so that a result leaves both its values in the
// section and a line in the event log.
class InstructionResultsTest : public InstructionStoreTest {
  protected:
    void SetUp() override {
        InstructionStoreTest::SetUp();
        instructiontest::SetEventManagerPath(
            BuiltFile(detail::LibraryFileName("wendaro_events.dll").c_str()));
    }

    // The section's result values as the store holds them.
    void ExpectResult(const char* name, const std::string& word, const std::string& description,
                      const std::string& state) {
        // StoredTextBytes adds the terminating NUL, so these compare the exact bytes, and an empty
        // text is expected as a lone NUL.
        EXPECT_EQ(Stored(kResultCodeValue).bytes, StoredTextBytes(word)) << name;
        EXPECT_EQ(Stored(kResultsDescriptionValue).bytes, StoredTextBytes(description)) << name;
        EXPECT_EQ(Stored(kOperationTypeValue).bytes, StoredTextBytes(state)) << name;
        const std::string modified = Stored(kModifiedValue).bytes;
        EXPECT_EQ(modified.size(), kTimeStampSize) << name;
        // WriteResult takes the clock once and writes the same bytes to both values, so they must
        // be equal and not merely close.
        EXPECT_EQ(Stored(kLastUsedValue).bytes, modified) << name;
    }
};

TEST_F(InstructionResultsTest, EveryMessageHasItsText) {
    for (UINT id :
         {101u, 103u, 104u, 105u, 106u, 107u, 108u, 109u, 110u, 111u, 112u, 113u, 114u, 118u}) {
        EXPECT_FALSE(LoadMessage(id).empty()) << id;
    }
    // An id without a text gives an empty string, not an error.
    EXPECT_EQ(LoadMessage(102), "");
}

TEST_F(InstructionResultsTest, TheSectionAfterEachResult) {
    using Operation = void (CInstructionObject::*)();
    // Holds the result method as a pointer to member, so that one loop can run them all on a fresh
    // record.
    struct Row {
        const char* name;
        Operation operation;
        std::string word;
        std::string description;
        std::string state;
    };
    const Row rows[] = {
        {"success", &CInstructionObject::MarkSucceeded, "SUCCESS", "SUCCESS", "2"},
        {"not yet due", &CInstructionObject::MarkNotYetDue, "Retrieved", LoadMessage(110), "1"},
        {"key not decrypted", &CInstructionObject::FailKeyNotDecrypted, "FAILED", LoadMessage(101),
         "2"},
        {"unknown operation", &CInstructionObject::FailUnknownOperation, "FAILED", LoadMessage(103),
         "2"},
        {"field set mismatch", &CInstructionObject::FailFieldSetMismatch, "FAILED",
         LoadMessage(105), "2"},
        {"nothing to delete", &CInstructionObject::FailNothingToDelete, "FAILED", LoadMessage(109),
         "2"},
        {"nothing to modify", &CInstructionObject::FailNothingToModify, "FAILED", LoadMessage(111),
         "2"},
        {"already exists", &CInstructionObject::FailAlreadyExists, "FAILED", LoadMessage(112), "2"},
        {"value not decrypted", &CInstructionObject::FailValueNotDecrypted, "FAILED",
         LoadMessage(113), "2"},
        {"credential list full", &CInstructionObject::FailCredentialListFull, "FAILED",
         LoadMessage(114), "2"},
    };
    PutText(kConfigKeyValue, "Payroll");
    PutText(kOperationTypeValue, "0");
    for (const Row& row : rows) {
        // Reading marks the instruction as retrieved again and overwrites the previous row's final
        // result. Every row therefore starts from "Retrieved" and state "1", and what is found
        // afterwards comes from its own operation.
        const auto instruction = Read();
        ExpectResult(row.name, "Retrieved", LoadMessage(108), "1");
        ((*instruction).*row.operation)();
        ExpectResult(row.name, row.word, row.description, row.state);
        // Leaves another section current, so the next row cannot lean on a selection left behind
        // by this one.
        EXPECT_EQ(store_->SelectSection(0, "Elsewhere"), S_OK);
    }
}

// ModifyTargets: saved by SaveTargets as one text, read back by the record
// of a later pass, kept by a result with state 1 and deleted by the final
// result's own Save.
TEST_F(InstructionResultsTest, SavedTargetsAreReadBackAndGoWithTheFinalResult) {
    // As a store object of another process sees the section: what was saved.
    const auto saved = [&] {
        // A new store object sees only what was saved. Reading through store_ could also show
        // values that were written but never saved.
        ComPtr<IManageStorage> fresh;
        EXPECT_HR(S_OK, server_.Create(&fresh));
        fresh->SelectSection(0, instructiontest::kSection);
        return store::testing::Read(fresh.Get(), kModifyTargetsValue);
    };
    {
        const auto first = Read();
        first->AddTargets({"CfgItem3", "CfgItem10", "CfgItem4"});
        // Writes the names as one text, separated by single blanks and in the order they were
        // added. CfgItem10 stays between CfgItem3 and CfgItem4.
        first->SaveTargets();
        EXPECT_EQ(saved().bytes, StoredTextBytes("CfgItem3 CfgItem10 CfgItem4"));
    }
    // This read also writes a result, the "Retrieved" one with state 1, and the saved targets have
    // to outlive it.
    const auto again = Read();
    EXPECT_EQ(again->GetSavedTargets(),
              (std::vector<std::string>{"CfgItem3", "CfgItem10", "CfgItem4"}));
    EXPECT_EQ(again->GetTargetCount(), 0u) << "the pass decides what becomes of them";
    // The word says success but the state is 1. WriteResult looks at the state alone when it
    // deletes the targets, so they stay.
    again->WriteResult(kResultSuccess, kResultSuccess, kStateRetrieved);
    EXPECT_FALSE(saved().dataWasNull);
    again->MarkSucceeded();
    // The value is deleted before the Save that ends the result, so a new store object already
    // finds it gone without any further call.
    EXPECT_TRUE(saved().dataWasNull);

    // Runs of blanks, and blanks at either end, yield no empty names, and an empty text yields no
    // names at all.
    const struct {
        const char* text;
        std::vector<std::string> names;
    } rows[] = {
        {"  CfgItem1   CfgItem2 ", {"CfgItem1", "CfgItem2"}},
        {"", {}},
        {"one", {"one"}},
    };
    for (const auto& row : rows) {
        PutText(kModifyTargetsValue, row.text);
        EXPECT_EQ(Read()->GetSavedTargets(), row.names) << row.text;
    }
}

TEST_F(InstructionResultsTest, TheTimeStampIsTheLocalClockAtTheWrite) {
    // An arbitrary fixed instant, so the stamp can be compared exactly instead of within a
    // tolerance.
    const FILETIME instant = {0x2A3B4C00, 0x01DA0000};
    detail::SetClockForTesting(&instant);
    const auto instruction = Read();
    instruction->MarkSucceeded();
    SYSTEMTIME expected{};
    // Has to be asked while the clock is still fixed, so that it gives the same local time as the
    // write did.
    GetLocalTime(&expected);
    // Gives the real clock back before the checks, as the setting would otherwise last into later
    // tests.
    detail::SetClockForTesting(nullptr);
    const TimeStampBytes bytes = EncodeTimeStamp(expected);
    EXPECT_EQ(Stored(kModifiedValue).bytes, std::string(bytes.begin(), bytes.end()));
}

// The event's last word comes from an exact comparison with "FAILED". Another case or a trailing
// blank already makes it "SUCCESS", and so does the empty word.
TEST_F(InstructionResultsTest, TheEventsLastWordIsFailedOnlyForFailed) {
    struct Row {
        const char* word;
        const char* last;
    };
    const Row rows[] = {{"FAILED", "FAILED"},  {"SUCCESS", "SUCCESS"}, {"Retrieved", "SUCCESS"},
                        {"failed", "SUCCESS"}, {"FAILED ", "SUCCESS"}, {"", "SUCCESS"}};
    PutText(kConfigKeyValue, "K");
    const auto instruction = Read();
    for (const Row& row : rows) instruction->WriteResult(row.word, "d", kStateCompleted);
    const std::vector<std::string> texts = EventTexts();
    // One event for the result that Read writes and one for each of the six rows, 7 in all. A
    // record that already has a result still sends an event for each further one.
    ASSERT_EQ(texts.size(), 1 + std::size(rows));
    const std::string prefix = "Wendaro," + LoadMessage(118) + "K ";
    EXPECT_EQ(texts[0], prefix + "SUCCESS") << "the retrieved result of the read";
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        EXPECT_EQ(texts[i + 1], prefix + rows[i].last) << rows[i].word;
    }
}

TEST_F(InstructionResultsTest, AnEmptyConfigKeyLeavesTheMessageAndTheWord) {
    const auto instruction = Read();
    instruction->FailAlreadyExists();
    const std::vector<std::string> texts = EventTexts();
    ASSERT_EQ(texts.size(), 2u);
    // The separator is added even when the config key is empty, so a blank stands between the
    // message and the word.
    EXPECT_EQ(texts[1], "Wendaro," + LoadMessage(118) + " FAILED");
}

TEST_F(InstructionResultsTest, AnEventRecordCarriesTypeCategoryAndTextInThatOrder) {
    PutText(kConfigKeyValue, "K");
    // The record is not needed: reading alone sends one event, that of the "Retrieved" result,
    // whose last word is "SUCCESS".
    Read();
    std::ifstream log(home_.Path() + "/events.log");
    std::string line;
    ASSERT_TRUE(std::getline(log, line));
    // The ordered variant keeps the members as they stand in the line. The plain one would sort
    // them by name, and the check of their order would mean nothing.
    const auto record = nlohmann::ordered_json::parse(line);
    std::vector<std::string> names;
    for (const auto& [name, value] : record.items()) names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string>{"time", "Type", "Category", "Field1"}));
    // A missing member gives the empty default here, so it shows up as a failed expectation and
    // not as an exception.
    EXPECT_EQ(record.value("Type", ""), "Info");
    EXPECT_EQ(record.value("Category", ""), "Feature");
    EXPECT_EQ(record.value("Field1", ""), "Wendaro," + LoadMessage(118) + "K SUCCESS");
}

TEST_F(InstructionResultsTest, TheSettingIsReadAgainForEveryEvent) {
    const auto instruction = Read();
    // Changed while the record is alive: the path is looked up per event and not kept from the
    // read. The count stays at 1, the event of the read itself.
    instructiontest::SetEventManagerPath("");
    instruction->MarkSucceeded();
    EXPECT_EQ(EventTexts().size(), 1u) << "no event once the setting is empty";
    instructiontest::SetEventManagerPath(
        BuiltFile(detail::LibraryFileName("wendaro_events.dll").c_str()));
    instruction->MarkSucceeded();
    // Two, not three: the event that fell into the time without a path is not sent later.
    EXPECT_EQ(EventTexts().size(), 2u);
}

// The store calls of a result, seen through a recording wrapper around the
// real store.
class InstructionResultCallsTest : public InstructionResultsTest {
  protected:
    void SetUp() override {
        InstructionResultsTest::SetUp();
        // The wrapper passes its calls on to the store of the base fixture, so that store has to
        // exist first.
        wrapper_->Wrap(store_.Get());
    }
    std::unique_ptr<CInstructionObject> ReadThroughWrapper() {
        store_->Save();
        (void)wrapper_->SelectSection(0, instructiontest::kSection);
        // The record gets the wrapper both here and for the read, so its later results go through
        // the wrapper as well and can be observed.
        auto instruction = std::make_unique<CInstructionObject>(wrapper_.Get());
        instruction->ReadFromItem(wrapper_.Get(), instructiontest::kSection);
        return instruction;
    }

    ComPtr<CComObject<CRecordingStorage>> wrapper_ = test_support::MakeObject<CRecordingStorage>();
};

TEST_F(InstructionResultCallsTest, AResultGoesToItsOwnSectionAfterItsEvent) {
    PutText(kConfigKeyValue, "Payroll");
    const auto instruction = ReadThroughWrapper();
    // A caller that went on elsewhere leaves another section current.
    (void)wrapper_->SelectSection(0, "Elsewhere");
    const std::size_t eventsBefore = EventTexts().size();
    // Zero stands for "no store call seen yet". That works because the read has already sent an
    // event, so a real count is at least 1.
    std::size_t eventsAtFirstCall = 0;
    // Runs for each store call and keeps the number of events found at the first one, which shows
    // whether the event had been sent by then.
    wrapper_->SetObserver([&](const CRecordingStorage::Call&) {
        if (eventsAtFirstCall == 0) eventsAtFirstCall = EventTexts().size();
    });
    // Forgets the calls of the read and of the switch to "Elsewhere", so the list below holds
    // those of the result alone.
    wrapper_->ClearCalls();
    instruction->FailNothingToDelete();

    // Its values, unprotected, and one Save, all in its own section.
    const auto& calls = wrapper_->Calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back().operation, "Save");
    int saves = 0;
    for (const CRecordingStorage::Call& call : calls) {
        // Holds for the selecting call too: the result must return to its own section before it
        // writes, since "Elsewhere" was current.
        EXPECT_EQ(call.section, instructiontest::kSection) << call.operation << " " << call.value;
        EXPECT_EQ(call.protect, 0) << call.value;
        // Adds 1 for a Save and 0 for any other call. Together with the check of the last call
        // this means a single Save, after all the writes.
        saves += call.operation == "Save";
    }
    EXPECT_EQ(saves, 1);
    ExpectResult("nothing to delete", "FAILED", LoadMessage(109), "2");
    EXPECT_EQ(eventsAtFirstCall, eventsBefore + 1)
        << "the event is sent before the store is written";
}

TEST_F(InstructionResultCallsTest, FailingStoreCallsStopNothing) {
    PutText(kConfigKeyValue, "Payroll");
    store_->Save();
    (void)wrapper_->SelectSection(0, instructiontest::kSection);
    // Makes the calls fail from the first one on, and is set before the record exists so that its
    // reads fail as well.
    wrapper_->FailCall(1, true);
    CInstructionObject instruction(wrapper_.Get());
    instruction.ReadFromItem(wrapper_.Get(), instructiontest::kSection);
    EXPECT_STREQ(instruction.GetConfigKey(), "") << "every read failed";
    // A result counts as written once WriteResult has run through, whatever the store answered; no
    // outcome is passed back to the caller.
    EXPECT_TRUE(instruction.HasResult());
    // The event does not depend on the store, so it is sent even though no value could be written.
    EXPECT_EQ(EventTexts().size(), 1u);
    EXPECT_TRUE(Stored(kResultCodeValue).dataWasNull) << "and every write";
}

// Derives from the store fixture directly, so no event manager path is set and each test chooses
// its own.
class InstructionEventsTest : public InstructionStoreTest {};

TEST_F(InstructionEventsTest, WithoutAnEventManagerResultsAreStillWritten) {
    const auto instruction = Read();
    // Without an event manager the sending comes to nothing, and WriteResult goes on to the store
    // as usual.
    instruction->MarkSucceeded();
    EXPECT_EQ(Stored(kResultCodeValue).bytes, StoredTextBytes("SUCCESS"));
    EXPECT_TRUE(instruction->HasResult());
    EXPECT_FALSE(EventLogExists());
}

TEST_F(InstructionEventsTest, AnEmptyPathSendsNothing) {
    instructiontest::SetEventManagerPath("");
    Read()->MarkSucceeded();
    EXPECT_EQ(Stored(kResultCodeValue).bytes, StoredTextBytes("SUCCESS"));
    EXPECT_FALSE(EventLogExists());
}

TEST_F(InstructionEventsTest, AServerWithOnlyTheLoggerGetsItsObjectBackAtOnce) {
    const std::string path = BuiltFile(detail::LibraryFileName(kLoggerOnlyServerName).c_str());
    instructiontest::SetEventManagerPath(path);
    // The same file the factory loads, for its counters.
    CInProcessServer server;
    // Loading a library that the process already has gives the same module, so the counters read
    // here are those of the objects the factory makes.
    ASSERT_EQ(ServerLoad::kLoaded, server.Load(path.c_str()));
    const auto live = server.Export<PFN_LoggerOnlyCount>(kLoggerOnlyLiveCount);
    const auto made = server.Export<PFN_LoggerOnlyCount>(kLoggerOnlyMadeCount);
    // Fatal, because the exported functions are called through these pointers below.
    ASSERT_NE(live, nullptr);
    ASSERT_NE(made, nullptr);
    // The counter may already stand above zero from earlier use in this process, so only the
    // difference is compared.
    const long madeBefore = made();

    const auto instruction = Read();
    instruction->FailNothingToDelete();
    // Two events, one for the "Retrieved" result of the read and one for the failure, and neither
    // reuses the other's logger.
    EXPECT_EQ(made() - madeBefore, 2) << "one logger per event";
    EXPECT_EQ(live(), 0) << "every logger was released";
    EXPECT_EQ(Stored(kResultCodeValue).bytes, StoredTextBytes("FAILED"));
}

}  // namespace
