// wendaro run killed with SIGKILL right after each Save of a pass in turn
// (every store a kill can leave, CrashingStoreServer.cpp), then run again to
// its end: the store must hold what one uninterrupted run leaves.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>

#include "tests/pass/RunTesting.h"

namespace runtest {
namespace {

constexpr int kKilled = 128 + 9;

// How a store differs from the reference, one line per difference.
std::string Differences(const Snapshot& reference, const Snapshot& got) {
    std::ostringstream out;
    for (const auto& [section, result] : reference.results) {
        const auto found = got.results.find(section);
        if (found == got.results.end()) {
            out << section << " missing; ";
        } else if (!(found->second == result)) {
            out << section << ": " << found->second << " instead of " << result << "; ";
        }
    }
    for (const std::string& credential : reference.credentials) {
        if (got.credentials.count(credential) < reference.credentials.count(credential)) {
            out << "lost " << credential << "; ";
        }
    }
    for (const std::string& credential : got.credentials) {
        if (got.credentials.count(credential) > reference.credentials.count(credential)) {
            out << "extra " << credential << "; ";
        }
    }
    if (got.deletedUids != reference.deletedUids) out << "deleted-UID records differ; ";
    for (const std::string& problem : got.problems) out << problem << "; ";
    return out.str();
}

// The sweep: a home whose store the pass is killed in, after each Save in
// turn, then run again to its end, each time on a fresh copy of the same
// home; every store so left is compared with what one uninterrupted run
// leaves on another copy.
class CrashSweepTest : public RunTest {
  protected:
    // A copy of home `base` named `name`.
    std::string CopyOf(const std::string& base, const std::string& name) {
        const std::string home = temporary_.Path() + "/" + name;
        std::filesystem::copy(base, home, std::filesystem::copy_options::recursive);
        return home;
    }

    // What one uninterrupted run leaves on a copy of `base`.
    Snapshot Reference(const std::string& base) {
        const std::string reference = CopyOf(base, "reference");
        EXPECT_EQ(0, Run(reference).code);
        UseHome(reference);
        Snapshot expected = Take();
        EXPECT_TRUE(expected.problems.empty());
        return expected;
    }

    // Kills the pass after Save 1, 2, ... on copies of `base` until a run
    // ends without being killed; each killed copy is run again to its end
    // and must hold `expected`, but for the differences `deviations` names
    // by the Save the kill followed. Returns the number of that last Save,
    // one more than a pass makes.
    unsigned long Sweep(const std::string& base, const Snapshot& expected,
                        const std::map<unsigned long, std::string>& deviations) {
        unsigned long save = 1;
        for (;; ++save) {
            const std::string home = CopyOf(base, "killed" + std::to_string(save));
            const bool killed = Run(home, save).code == kKilled;
            const test_support::Finished after = Run(home);
            EXPECT_EQ(0, after.code) << "after Save " << save << ": " << after.out << after.err;
            UseHome(home);
            const auto deviation = deviations.find(save);
            EXPECT_EQ(Differences(expected, Take()),
                      deviation == deviations.end() ? std::string() : deviation->second)
                << "killed after Save " << save;
            std::filesystem::remove_all(home);
            if (!killed) return save;
        }
    }
};

// How Differences reports instruction `section` completed with `message`
// where one run leaves it SUCCESS.
std::string InsteadOfSuccess(const std::string& section, UINT message) {
    std::ostringstream out;
    out << section << ": " << Completed(message) << " instead of " << Completed(0) << "; ";
    return out.str();
}

TEST_F(CrashSweepTest, AKilledRunFollowedByAFullRunLeavesWhatOneRunLeaves) {
    const std::string base = MakeHome("base", true);
    for (const char* user : {"a", "b", "c"}) Queue({"ADD", "Ledger", user, "1"});
    ASSERT_EQ(0, Run(base).code);
    {
        // b (CfgItem1) gets a UID, as other components write one, so that its
        // DELETE records it; and a record without LastUsed is there, which
        // that DELETE's purge removes.
        const ComPtr<IManageStorage> store = OpenStore(false);
        store->SelectSection(0, "CfgItem1");
        ASSERT_HR(S_OK, store::testing::Write(store.Get(), "UID", StoredTextBytes("uid-b")));
        store->SelectSection(0, "DeletedUIDs");
        ASSERT_HR(S_OK, WriteStoredCounter(store.Get(), "Counter", 1));
        ASSERT_HR(S_OK, store::testing::Write(store.Get(), "DeletedUIDs0",
                                              StoredTextBytes("DeletedUIDs0")));
        store->SelectSection(0, "DeletedUIDs0");
        ASSERT_HR(S_OK,
                  store::testing::Write(store.Get(), "DeletedUIDs", StoredTextBytes("uid-old")));
        ASSERT_HR(S_OK, store->Save());
    }
    const std::vector<std::string> sections = {
        Queue({"ADD", "Ledger", "d", "1", nullptr, CALG_AES_256}),
        Queue({"MODIFY", "Ledger", "a", "2", nullptr, CALG_3DES}),
        Queue({"MODIFY", "Ledger", nullptr, "3", nullptr, CALG_AES_256}),
        Queue({"DELETE", "Ledger", "b", nullptr, nullptr, CALG_3DES}),
        Queue({"ADD", "Intranet", "e", "1", "dom", CALG_AES_256}),
        Queue({"ADD", "Ledger", "c", "x", nullptr, CALG_3DES}),
    };
    const Snapshot expected = Reference(base);

    // Where the write order lets a kill change the outcome, by the Save it
    // follows. Saves 1 to 6 are the six "Retrieved" results; then each
    // change saves once (an ADD its number, index value and credential; a
    // DELETE the section's removal, the index value's and the UID's record
    // with the purge before it; a MODIFY one target), and each result once;
    // the MODIFY with several targets saves its targets when it is
    // dispatched (Save 11).
    // Every other kill point must leave exactly what the uninterrupted run
    // leaves. Nowhere is a credential or a record lost or duplicated, an
    // index value left naming a section without values, an instruction
    // left unfinished or InProgress left behind.
    const UINT uninterrupted[] = {0, 0, 0, 0, 0, kMessageAlreadyExists};
    for (size_t i = 0; i < sections.size(); ++i) {
        ASSERT_EQ(expected.results.at(sections[i]), Completed(uninterrupted[i])) << i;
    }
    // The deferred MODIFY found a, b, c, d; the DELETE removed b first.
    ASSERT_EQ(expected.credentials, (std::multiset<std::string>{
                                        "Ledger|a|3|2|<absent>", "Ledger|c|3|1|<absent>",
                                        "Ledger|d|3|1|<absent>", "*Other Webs|e|1|<absent>|dom"}));
    ASSERT_EQ(expected.deletedUids, (std::multiset<std::string>{"uid-b"}));
    // Only results differ, and no data is lost: a change saved before its
    // result is found done by the next run.
    const std::map<unsigned long, std::string> deviations = {
        // An ADD's credential is saved before its result: the next run
        // finds it stored (112). It is there once, under the number taken.
        {7, InsteadOfSuccess(sections[0], kMessageAlreadyExists)},
        {14, InsteadOfSuccess(sections[4], kMessageAlreadyExists)},
        // A DELETE is saved, its record with it, before its result: the next
        // run finds nothing to delete (109).
        {12, InsteadOfSuccess(sections[3], kMessageNothingToDelete)},
        // A MODIFY applied again after its Save (Saves 9, 17, 19, 21) leaves
        // OldPassKey alone, its password being the stored one; the targets
        // of the MODIFY with several before its last (Saves 18, 20) are
        // written with state 1, so the next run applies it again to all the
        // targets it saved.
    };
    // The sweep reached the end of the pass: its last run was not killed.
    EXPECT_EQ(Sweep(base, expected, deviations), 23u);
}

// A MODIFY with several targets is carried out after the rest of the queue,
// here ADDs of its own application, whose credentials a search made after
// them would find as well. Killed after those ADDs and before the MODIFY's
// last change, the next run must change the credentials the MODIFY found at
// dispatch, and only those, as one run does.
TEST_F(CrashSweepTest, AKilledRunChangesOnlyTheTargetsAModifyFoundAtDispatch) {
    const std::string base = MakeHome("base", true);
    for (const char* user : {"a", "b"}) Queue({"ADD", "Ledger", user, "1"});
    ASSERT_EQ(0, Run(base).code);
    const std::vector<std::string> sections = {
        Queue({"MODIFY", "Ledger", nullptr, "2"}),
        Queue({"ADD", "Ledger", "f", "1", nullptr, CALG_3DES}),
        Queue({"ADD", "Ledger", "g", "1"}),
    };
    const Snapshot expected = Reference(base);
    for (const std::string& section : sections) {
        ASSERT_EQ(expected.results.at(section), Completed(0)) << section;
    }
    ASSERT_EQ(expected.credentials,
              (std::multiset<std::string>{"Ledger|a|2|1|<absent>", "Ledger|b|2|1|<absent>",
                                          "Ledger|f|1|<absent>|<absent>",
                                          "Ledger|g|1|<absent>|<absent>"}));
    // Saves 1 to 3 are the "Retrieved" results, 4 the MODIFY's targets, 5
    // to 8 the ADDs' credentials and results, 9 to 12 the MODIFY's two
    // changes and results. An ADD's credential is saved before its result:
    // the next run finds it stored (112).
    const std::map<unsigned long, std::string> deviations = {
        {5, InsteadOfSuccess(sections[1], kMessageAlreadyExists)},
        {7, InsteadOfSuccess(sections[2], kMessageAlreadyExists)},
    };
    EXPECT_EQ(Sweep(base, expected, deviations), 13u);
}

}  // namespace
}  // namespace runtest
