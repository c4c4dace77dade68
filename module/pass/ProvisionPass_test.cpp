// The pass object over the real store: construction, key publication at the
// start of a pass, the authentication gate, loading and ordering of
// instructions, and the refresh at the end.
#include <gtest/gtest.h>

#include <fstream>

#include "module/foundation/RegistryNames.h"
#include "module/instructions/InstructionMessages.h"
#include "module/instructions/InstructionObject.h"
#include "module/pass/PassTestSupport.h"
#include "platform/Time.h"
#include "tests/support/MakeObject.h"
#include "tests/support/RecordingStorage.h"
#include "tests/support/SupportObserver.h"

namespace passtest {
namespace {

// The refresh requests of the support library while the object lives.
class RefreshCount {
  public:
    // Counts only refresh notes whose argument is 3. Other notes that arrive while the object
    // lives are skipped, so they cannot disturb an expected count.
    int Count() const {
        int count = 0;
        for (const test_support::Note& note : observed_.Notes()) {
            if (note.kind == kTandilNoteRefresh && note.argument == 3) ++count;
        }
        return count;
    }
    // Tests that expect zero refreshes need this: an observer that is not attached would also
    // report 0, and the check would pass without proving anything.
    bool IsListening() const { return observed_.IsListening(); }

  private:
    test_support::ObservedNotifications observed_;
};

// Fields that are not set, the milliseconds and the day of the week, stay zero.
// SystemTimeToFileTime ignores the day of the week, so leaving it out does no harm.
SYSTEMTIME Utc(WORD year, WORD month, WORD day, WORD hour, WORD minute, WORD second = 0) {
    SYSTEMTIME time{};
    time.wYear = year;
    time.wMonth = month;
    time.wDay = day;
    time.wHour = hour;
    time.wMinute = minute;
    time.wSecond = second;
    return time;
}

// Holds the platform's clocks at one UTC instant while it lives.
class FixedClock {
  public:
    explicit FixedClock(const SYSTEMTIME& utc) { Set(utc); }
    ~FixedClock() { detail::SetClockForTesting(nullptr); }
    // Not copyable, because the destructor of a copy would release the clock while the first
    // object still counts on it being fixed.
    FixedClock(const FixedClock&) = delete;
    FixedClock& operator=(const FixedClock&) = delete;
    // ASSERT_TRUE returns from the enclosing function, so this has to be a void method and not
    // code in the constructor. If the conversion fails, the clock keeps whatever time it had
    // before.
    void Set(const SYSTEMTIME& utc) {
        FILETIME now{};
        ASSERT_TRUE(SystemTimeToFileTime(&utc, &now));
        detail::SetClockForTesting(&now);
    }
};

// Both instants are so far from the present that tests using them work with the real clock. Only
// tests that check the exact moment of becoming due need a FixedClock.
constexpr char kDue[] = "2020-01-01 00:00:00.000Z";
constexpr char kAhead[] = "2999-01-01 00:00:00.000Z";

// The store, the browser and the home directory come from PassTest. The helpers here write items
// but not the Counter, so each test has to call PutCounter itself with a number that covers the
// items it put.
class ProvisionPassTest : public PassTest {
  protected:
    // A new instruction ProvItem<index> (section named so), due unless
    // `execution` says otherwise.
    void PutNewInstruction(unsigned long index, const char* execution = kDue,
                           const char* creation = kDue) {
        // An item takes two writes: the entry in the list section, whose text is the section name,
        // and the section itself. The instruction gets no instruction key, so a pass that
        // processes it completes it at once.
        const std::string section = "ProvItem" + std::to_string(index);
        PutItem(index, section);
        PutInstruction(section, {{kOperationTypeValue, "0"},
                                 {kInstructionTypeValue, "ADD"},
                                 {kExecutionTimeValue, execution},
                                 {kCreationTimeValue, creation}});
    }
    // A published USER key item at ProvItem<index>.
    void PublishKey(unsigned long index) { PutKeyItem(index, kUserKeyType, MakeKeyPair(), 1); }
};

TEST_F(ProvisionPassTest, ConstructionReadsTheSectionNamesOfTheTemplateFileTheSettingNames) {
    {
        const auto pass = Pass();
        // Without the setting the names may be null or an empty list; both are accepted. A lookup
        // then hands back the name it was asked for.
        const LPCSTR names = pass->TemplateSections().Names();
        EXPECT_TRUE(names == nullptr || names[0] == '\0') << "no setting: no names";
        EXPECT_STREQ(pass->TemplateSections().FindSectionName("mail"), "mail");
    }

    const std::string path = home_.Path() + "/apps.ini";
    std::ofstream(path) << "[*Other Apps]\nmail=1\n[mail]\nIDCtrl=1\n";
    // The setting has to be in place before Pass(), because the names are read during
    // construction.
    detail::SetRegistryText(HKEY_CURRENT_USER,
                            (std::string(kExtensionsKey) + "\\" + kAccessManagerSection).c_str(),
                            kTemplateListEntry, path);

    const auto pass = Pass();
    ASSERT_NE(pass->TemplateSections().Names(), nullptr);
    // The names form one block, each ended by a zero byte, with a further zero at the end: 11 + 1
    // for "*Other Apps", 4 + 1 for "mail" and 1 more make 18. The explicit length is needed on
    // both sides, since a plain C string comparison would stop after the first name.
    EXPECT_EQ(std::string(pass->TemplateSections().Names(), 18),
              std::string("*Other Apps\0mail\0\0", 18));
    // The lookup ignores case and returns the spelling of the file, not that of the caller.
    EXPECT_STREQ(pass->TemplateSections().FindSectionName("MAIL"), "mail");
}

// Whole passes through the view: who is asked to authenticate, what the pass
// returns, and whether it asks for a refresh.
TEST_F(ProvisionPassTest, AUserIsAskedAtMostOncePerPassAndOnlyWhenSomethingNeedsIt) {
    using Answer = CFakeBrowser::Answer;
    enum Waiting { kNothing, kDueInstruction, kInstructionAhead };
    const struct {
        const char* name;
        bool keyPublished;
        Waiting waiting;
        Answer answer;
        HRESULT result;
        int requests;
        int refreshes;
        // For example, an instruction without a key sits at 0 with Counter 1; the pass adds the
        // key as item 1 and leaves 2. With a key already published nothing is added, so the
        // Counter stays. The value -999 is what SavedCounter gives when no Counter is stored:
        // those rows put no items, and the failed pass writes none.
        LONG counter;  // after the pass
    } rows[] = {
        {"no key, nothing waiting", false, kNothing, Answer::kSuccess, S_OK, 1, 1, 1},
        {"no key, a due instruction", false, kDueInstruction, Answer::kSuccess, S_OK, 1, 1, 2},
        {"no key, an instruction ahead", false, kInstructionAhead, Answer::kSuccess, S_OK, 1, 1, 2},
        {"a key, nothing waiting", true, kNothing, Answer::kSuccess, S_OK, 0, 0, 1},
        {"a key, a due instruction", true, kDueInstruction, Answer::kSuccess, S_OK, 1, 1, 2},
        {"a key, an instruction ahead", true, kInstructionAhead, Answer::kSuccess, S_OK, 0, 0, 2},
        {"no key, authentication fails", false, kNothing, Answer::kFailure, E_FAIL, 1, 0, -999},
        {"no key, authentication cancelled", false, kNothing, Answer::kCancel, E_FAIL, 1, 0, -999},
        {"a key, a due instruction, authentication fails", true, kDueInstruction, Answer::kFailure,
         E_FAIL, 1, 1, 2},
    };
    // In the last row authentication fails and yet a refresh is asked for: the key was found, so
    // the pass went on to load the instruction and mark it retrieved before the gate stopped it.
    // Without a key, a failure ends the pass before anything is loaded, hence no refresh.
    for (const auto& row : rows) {
        // The rows share one store. A key item left from an earlier row would turn a "no key" row
        // into one with a key.
        for (const char* section : {kProvManagerSection, "ProvItem0", "ProvItem1", "ProvItem2"}) {
            store_->SelectSection(0, section);
            store_->DeleteSection();
            store_->Save();
        }
        // Both the number of items put so far and the number of the next one, so the instruction
        // lands at 1 after a key and at 0 without one.
        unsigned long items = 0;
        if (row.keyPublished) PublishKey(items++);
        if (row.waiting != kNothing) {
            PutNewInstruction(items++, row.waiting == kDueInstruction ? kDue : kAhead);
        }
        // With no items the Counter is left absent rather than written as 0; the rows that expect
        // -999 depend on that.
        if (items != 0) PutCounter(static_cast<LONG>(items));
        browser_->AnswerWith(row.answer);  // success hands over the store's key shares
        // The browser object outlives the row and its call count keeps growing, so the check below
        // compares the difference.
        const int requestsBefore = browser_->AuthenticateCalls();
        // Called only to use up messages from earlier rows, so that the later call reports those
        // of this pass alone.
        CompletionMessages();

        // Created after the setup and destroyed with the row, so each count starts at zero and
        // covers this pass only.
        RefreshCount refreshes;
        ASSERT_TRUE(refreshes.IsListening());
        EXPECT_HR(row.result, RunPass()) << row.name;
        EXPECT_EQ(browser_->AuthenticateCalls() - requestsBefore, row.requests) << row.name;
        EXPECT_EQ(refreshes.Count(), row.refreshes) << row.name;
        // The completion message is sent exactly once whether the pass succeeds or fails.
        EXPECT_EQ(CompletionMessages(), 1) << row.name;
        EXPECT_EQ(SavedCounter(), row.counter) << row.name;
        if (row.waiting != kNothing) {
            // A due instruction is processed when the gate passes: it has no
            // instruction key, which no stored key opens (completed, 101).
            const bool processed = row.waiting == kDueInstruction && row.result == S_OK;
            // The instruction was the last item put, hence items - 1.
            const std::string section = "ProvItem" + std::to_string(items - 1);
            EXPECT_EQ(SavedText(section, kOperationTypeValue), processed ? "2" : "1") << row.name;
        }
        if (!row.keyPublished && row.result == S_OK) {
            // The new key item: its name, type, result and time stamps.
            const std::string item = "ProvItem" + std::to_string(items);
            EXPECT_EQ(SavedText(kProvManagerSection, item.c_str()), item) << row.name;
            EXPECT_EQ(SavedText(item, kKeyTypeValue), "USER") << row.name;
            EXPECT_EQ(SavedText(item, kResultCodeValue), "KEYS") << row.name;
            EXPECT_EQ(Saved(item, kModifiedValue).bytes.size(), 16u) << row.name;
            EXPECT_FALSE(Saved(item, "PublicKey0").dataWasNull) << row.name;
            EXPECT_TRUE(Saved(item, "PrivateKey0").dataWasNull)
                << row.name << ": the private key is protected";
            // Reading the same value with the third argument set finds it. Together with the check
            // above this shows that the private key is stored under protection and not simply
            // missing.
            EXPECT_FALSE(Saved(item, "PrivateKey0", true).dataWasNull) << row.name;
        }
        if (row.result == E_FAIL && !row.keyPublished) {
            EXPECT_TRUE(Saved(kProvManagerSection, "ProvItem0").dataWasNull)
                << row.name << ": nothing written";
        }
    }
}

TEST_F(ProvisionPassTest, APublishedKeyIsFoundByLaterPassesWithoutAsking) {
    ASSERT_HR(S_OK, RunPass());
    EXPECT_EQ(browser_->AuthenticateCalls(), 1);
    // A new pass object holds nothing from the first one, so the key it reports must have come
    // from the store.
    const auto later = Pass();
    ASSERT_TRUE(later->EnsureProvisioningKeys());
    EXPECT_FALSE(later->PublishedKey().IsEmpty());
    EXPECT_EQ(AsString(Bytes(later->PublishedKey().Data(),
                             later->PublishedKey().Data() + later->PublishedKey().Size())),
              Saved("ProvItem0", "PublicKey0").bytes);
    // Finding an existing key writes nothing; only publishing one would change the store.
    EXPECT_FALSE(later->StoreChanged());
    EXPECT_EQ(browser_->AuthenticateCalls(), 1);
}

// The KEYTYPE text alone decides. The pass reports success with an empty key, asks for no
// authentication and does not publish a second pair, so the Counter stays at 1.
TEST_F(ProvisionPassTest, AnItemOfTypeUserWithoutAPublicKeyStillCountsAsTheUsersKey) {
    PutItem(0, "ProvItem0");
    Put("ProvItem0", kKeyTypeValue, StoredTextBytes("USER"));
    PutCounter(1);
    const auto pass = Pass();
    EXPECT_TRUE(pass->EnsureProvisioningKeys());
    EXPECT_EQ(pass->PublishedKey().Size(), 0u);
    EXPECT_EQ(browser_->AuthenticateCalls(), 0);
    EXPECT_EQ(SavedCounter(), 1);
}

TEST_F(ProvisionPassTest, TheKeyItemTakesTheNextNumberAfterTheInstructions) {
    // Keys are ensured before instructions are processed, so the key takes the current Counter, 3,
    // as its number and the Counter moves to 4. Items 0 to 2 keep their sections.
    for (unsigned long i = 0; i < 3; ++i) PutNewInstruction(i);
    PutCounter(3);
    EXPECT_HR(S_OK, RunPass());
    EXPECT_EQ(browser_->AuthenticateCalls(), 1);
    EXPECT_EQ(SavedCounter(), 4);
    EXPECT_EQ(SavedText(kProvManagerSection, "ProvItem3"), "ProvItem3");
    EXPECT_EQ(SavedText("ProvItem3", kKeyTypeValue), "USER");
    EXPECT_EQ(SavedText("ProvItem1", kKeyTypeValue), "<absent>");

    // The next pass finds the key while scanning 0 to 4 and passes over it
    // while loading; the instructions, which carry no instruction key, were
    // completed by the first pass and are not loaded again.
    for (const char* section : {"ProvItem0", "ProvItem1", "ProvItem2"}) {
        EXPECT_EQ(SavedText(section, kOperationTypeValue), "2") << section;
    }
    const auto later = Pass();
    ASSERT_TRUE(later->EnsureProvisioningKeys());
    EXPECT_FALSE(later->PublishedKey().IsEmpty());
    EXPECT_FALSE(later->LoadInstructions());
    EXPECT_EQ(browser_->AuthenticateCalls(), 1);
}

TEST_F(ProvisionPassTest, InstructionsNotYetDueAreDroppedWithTheirResultAndAskForNoRefresh) {
    PublishKey(0);
    PutNewInstruction(1, kAhead);
    PutNewInstruction(2, kAhead);
    PutCounter(3);
    RefreshCount refreshes;
    // The steps of a pass are called one by one here, so that the queue and the sync flag can be
    // examined between loading and Finish.
    const auto pass = Pass();
    ASSERT_TRUE(pass->EnsureProvisioningKeys());
    EXPECT_FALSE(pass->LoadInstructions());
    EXPECT_EQ(pass->QueuedCount(), 0u);
    EXPECT_FALSE(pass->NeedsSync());
    pass->Finish();
    EXPECT_EQ(refreshes.Count(), 0);
    EXPECT_EQ(browser_->AuthenticateCalls(), 0);
    // Dropped from the queue does not mean finished: the state stays "1", retrieved, so a later
    // pass loads the instruction again.
    for (const char* section : {"ProvItem1", "ProvItem2"}) {
        EXPECT_EQ(SavedText(section, kOperationTypeValue), "1") << section;
        EXPECT_EQ(SavedText(section, kResultCodeValue), "Retrieved") << section;
        EXPECT_EQ(SavedText(section, kResultsDescriptionValue), LoadMessage(kMessageNotYetDue))
            << section;
    }
}

// The bound is inclusive: Counter 3 looks at items 0 to 3, where 3 is normally still unused, and
// Counter 0 still looks at item 0. EnsureProvisioningKeys is left out on purpose of the sequence,
// since a newly published key would change the Counter under test.
TEST_F(ProvisionPassTest, TheCounterBoundsTheItemsLookedAt) {
    const struct {
        const char* name;
        LONG counter;
        unsigned long items;
        std::vector<std::string> queued;
    } rows[] = {
        {"Counter 0 looks at item 0 only", 0, 2, {"ProvItem0"}},
        {"Counter 3 with items 0 to 2", 3, 3, {"ProvItem0", "ProvItem1", "ProvItem2"}},
        {"a negative Counter loads nothing", -1, 2, {}},
    };
    for (const auto& row : rows) {
        // Removes the list entries of the row before. Otherwise ProvItem2 of the second row would
        // still be listed in the third, which puts only two items.
        store_->SelectSection(0, kProvManagerSection);
        store_->DeleteSection();
        for (unsigned long i = 0; i < row.items; ++i) PutNewInstruction(i);
        PutCounter(row.counter);
        const auto pass = Pass();
        EXPECT_EQ(pass->LoadInstructions(), !row.queued.empty()) << row.name;
        std::vector<std::string> queued;
        for (size_t i = 0; i < pass->QueuedCount(); ++i) {
            queued.push_back(pass->Queued(i)->GetSectionName());
        }
        // All items have the same execution and creation time, so the test sorts the names instead
        // of relying on an order among equals.
        std::sort(queued.begin(), queued.end());
        EXPECT_EQ(queued, row.queued) << row.name;
        for (unsigned long i = 0; i < row.items; ++i) {
            const std::string section = "ProvItem" + std::to_string(i);
            // Works because the expected names are always the first items in number order. In the
            // first row item 0 becomes "1" and item 1, never looked at, keeps "0".
            const bool loaded = i < row.queued.size();
            EXPECT_EQ(SavedText(section, kOperationTypeValue), loaded ? "1" : "0")
                << row.name << ": " << section;
            // Reset for the next row.
            Put(section, kOperationTypeValue, StoredTextBytes("0"));
        }
    }
    store_->SelectSection(0, kProvManagerSection);
    store_->DeleteSection();
    store_->Save();
    EXPECT_FALSE(Pass()->LoadInstructions()) << "no Counter: no work";
}

TEST_F(ProvisionPassTest, OnlyNewAndRetrievedItemsLoad) {
    const struct {
        const char* name;
        const char* state;  // NULL: no OperationType
        bool loads;
    } rows[] = {
        {"new", "0", true},         {"retrieved", "1", true},
        {"completed", "2", false},  {"another number", "5", false},
        {"absent", nullptr, false}, {"not a number reads as new", "x", true},
    };
    unsigned long index = 0;
    for (const auto& row : rows) {
        // The section is called "Item0" while the list entry is numbered separately, so this also
        // shows that the section name is taken from the text of the entry.
        const std::string section = "Item" + std::to_string(index);
        PutItem(index++, section);
        if (row.state != nullptr) Put(section, kOperationTypeValue, StoredTextBytes(row.state));
        // Every item is due, which leaves the state as the only reason for one not to load.
        Put(section, kExecutionTimeValue, StoredTextBytes(kDue));
    }
    PutCounter(static_cast<LONG>(index));
    const auto pass = Pass();
    pass->LoadInstructions();
    std::vector<std::string> queued;
    for (size_t i = 0; i < pass->QueuedCount(); ++i)
        queued.push_back(pass->Queued(i)->GetSectionName());
    index = 0;
    for (const auto& row : rows) {
        const std::string section = "Item" + std::to_string(index++);
        const bool isQueued = std::find(queued.begin(), queued.end(), section) != queued.end();
        EXPECT_EQ(isQueued, row.loads) << row.name;
        // Loading rewrites the state as "1", even for the text "x". Items that are passed over
        // keep what they had: "2", "5" or no value at all.
        EXPECT_EQ(SavedText(section, kOperationTypeValue),
                  row.loads ? "1" : (row.state != nullptr ? row.state : "<absent>"))
            << row.name;
    }
}

TEST_F(ProvisionPassTest, AnInstructionAMinuteAheadIsRetrievedTwiceThenRunsOnceItsTimeHasCome) {
    const SYSTEMTIME now = Utc(2031, 3, 4, 10, 20);
    FixedClock clock(now);
    PublishKey(0);
    PutNewInstruction(1, "2031-03-04 10:21:00.000Z");
    PutCounter(2);
    {
        // The recorder keeps every write in order. The store alone would show only the last one
        // and hide that the item is marked retrieved first and found not yet due afterwards.
        const auto recording = test_support::MakeObject<CRecordingStorage>();
        recording->Wrap(store_.Get());
        const auto pass = Pass(recording.Get());
        ASSERT_TRUE(pass->EnsureProvisioningKeys());
        EXPECT_FALSE(pass->LoadInstructions());
        EXPECT_EQ(
            recording->Written("ProvItem1", kResultsDescriptionValue),
            (std::vector<std::string>{StoredTextBytes(LoadMessage(kMessageRetrieved).c_str()),
                                      StoredTextBytes(LoadMessage(kMessageNotYetDue).c_str())}));
        EXPECT_EQ(recording->Written("ProvItem1", kOperationTypeValue),
                  (std::vector<std::string>{StoredTextBytes("1"), StoredTextBytes("1")}));
        EXPECT_EQ(
            recording->Written("ProvItem1", kResultCodeValue),
            (std::vector<std::string>{StoredTextBytes("Retrieved"), StoredTextBytes("Retrieved")}));
    }
    // 59 seconds later it is still ahead; at the minute itself it is due.
    clock.Set(Utc(2031, 3, 4, 10, 20, 59));
    EXPECT_FALSE(Pass()->LoadInstructions());
    // An execution time equal to the current time counts as due. The item loads although its state
    // is already "1" from the earlier passes.
    clock.Set(Utc(2031, 3, 4, 10, 21));
    // A fresh recorder, so that the list below holds the writes of this pass only: one "retrieved"
    // text and no "not yet due" after it.
    const auto recording = test_support::MakeObject<CRecordingStorage>();
    recording->Wrap(store_.Get());
    const auto pass = Pass(recording.Get());
    ASSERT_TRUE(pass->LoadInstructions());
    ASSERT_EQ(pass->QueuedCount(), 1u);
    EXPECT_EQ(pass->Queued(0)->GetSectionName(), "ProvItem1");
    EXPECT_EQ(recording->Written("ProvItem1", kResultsDescriptionValue),
              (std::vector<std::string>{StoredTextBytes(LoadMessage(kMessageRetrieved).c_str())}));
}

TEST_F(ProvisionPassTest, TheQueueRunsByExecutionTimeThenByCreationTime) {
    // Loaded in this order; expected in the order of the last field.
    const struct {
        const char* execution;
        const char* creation;
        // Milliseconds count and execution time comes first: 11:59:59.999 leads despite its late
        // creation, and 12:00:00.001 is last despite the earliest creation. The three equal times
        // are ordered by creation, April 1, 2 and 3, at places 1, 2 and 3.
        int place;
    } rows[] = {
        {"2020-05-01 12:00:00.000Z", "2020-04-03 00:00:00.000Z", 3},
        {"2020-05-01 12:00:00.000Z", "2020-04-01 00:00:00.000Z", 1},
        {"2020-05-01 12:00:00.000Z", "2020-04-02 00:00:00.000Z", 2},
        {"2020-05-01 11:59:59.999Z", "2020-04-09 00:00:00.000Z", 0},
        {"2020-05-01 12:00:00.001Z", "2020-01-01 00:00:00.000Z", 4},
    };
    unsigned long index = 0;
    for (const auto& row : rows) PutNewInstruction(index++, row.execution, row.creation);
    PutCounter(static_cast<LONG>(index));
    const auto pass = Pass();
    ASSERT_TRUE(pass->LoadInstructions());
    ASSERT_EQ(pass->QueuedCount(), std::size(rows));
    index = 0;
    for (const auto& row : rows) {
        // Row n was stored as ProvItem n, so the first row, with place 3, expects ProvItem0 at
        // Queued(3).
        EXPECT_EQ(pass->Queued(static_cast<size_t>(row.place))->GetSectionName(),
                  "ProvItem" + std::to_string(index))
            << "created " << row.creation;
        ++index;
    }
}

TEST_F(ProvisionPassTest, AnInstructionWithoutAUsableExecutionTimeIsDueAtOnce) {
    const SYSTEMTIME now = Utc(2031, 3, 4, 10, 20);
    // The clock is held still because one item is due at exactly this instant.
    FixedClock clock(now);
    PutItem(0, "NoTime");
    // No execution time is stored at all; such an instruction is queued like one whose time has
    // come.
    PutInstruction("NoTime", {{kOperationTypeValue, "0"}});
    PutNewInstruction(1, "2031-02-30 10:00:00.000Z");  // no such day
    PutNewInstruction(2, "2031-03-04 10:20:00.000Z");  // now exactly
    PutCounter(3);
    const auto pass = Pass();
    ASSERT_TRUE(pass->LoadInstructions());
    EXPECT_EQ(pass->QueuedCount(), 3u);
}

}  // namespace
}  // namespace passtest
