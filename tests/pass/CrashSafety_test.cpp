// wendaro run killed with SIGKILL right after each Save of a pass in turn
// (every store a kill can leave, CrashingStoreServer.cpp), then run again to
// its end: the store must hold what one uninterrupted run leaves.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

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

TEST_F(RunTest, AKilledRunFollowedByAFullRunLeavesWhatOneRunLeaves) {
    const std::string base = MakeHome("base", true);
    for (const char* user : {"a", "b", "c"}) Queue({"ADD", "Ledger", user, "1"});
    ASSERT_EQ(0, Run(base).code);
    {
        // b (CfgItem1) gets a UID, as other components write one, so that its
        // DELETE records it; and a record without LastUsed is there, which
        // that DELETE's purge removes.
        const ComPtr<IManageStorage> store = OpenStore(false);
        store->SelectSection(0, "CfgItem1");
        ASSERT_HR(S_OK, store::testing::Write(store.Get(), "UID", Text("uid-b")));
        store->SelectSection(0, "DeletedUIDs");
        ASSERT_HR(S_OK, store::testing::Write(store.Get(), "Counter", std::string("\1\0\0\0", 4)));
        ASSERT_HR(S_OK, store::testing::Write(store.Get(), "DeletedUIDs0", Text("DeletedUIDs0")));
        store->SelectSection(0, "DeletedUIDs0");
        ASSERT_HR(S_OK, store::testing::Write(store.Get(), "DeletedUIDs", Text("uid-old")));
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
    namespace fs = std::filesystem;
    const auto copyOf = [&](const std::string& name) {
        const std::string home = temporary_.Path() + "/" + name;
        fs::copy(base, home, fs::copy_options::recursive);
        return home;
    };

    const std::string reference = copyOf("reference");
    ASSERT_EQ(0, Run(reference).code);
    UseHome(reference);
    const Snapshot expected = Take();
    ASSERT_TRUE(expected.problems.empty());

    // Where the write order lets a kill change the outcome, by the Save it
    // follows. Saves 1 to 6 are the six "Retrieved" results; then each
    // change saves once (an ADD its number, index value and credential; a
    // DELETE the section's removal, the index value's and the UID's record
    // with the purge before it; a MODIFY one target), and each result once.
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
    const auto instead = [&](size_t instruction, UINT message) {
        std::ostringstream out;
        out << sections[instruction] << ": " << Completed(message) << " instead of " << Completed(0)
            << "; ";
        return out.str();
    };
    // Only results differ, and no data is lost: a change saved before its
    // result is found done by the next run.
    const std::map<unsigned long, std::string> deviations = {
        // An ADD's credential is saved before its result: the next run
        // finds it stored (112). It is there once, under the number taken.
        {7, instead(0, kMessageAlreadyExists)},
        {13, instead(4, kMessageAlreadyExists)},
        // A DELETE is saved, its record with it, before its result: the next
        // run finds nothing to delete (109).
        {11, instead(3, kMessageNothingToDelete)},
        // A MODIFY applied again after its Save (Saves 9, 16, 18, 20) leaves
        // OldPassKey alone, its password being the stored one; the targets
        // of the MODIFY with several before its last (Saves 17, 19) are
        // written with state 1, so the next run applies it again to all.
    };
    unsigned long save = 1;
    for (;; ++save) {
        const std::string home = copyOf("killed" + std::to_string(save));
        const bool killed = Run(home, save).code == kKilled;
        const testing_agent::Finished after = Run(home);
        EXPECT_EQ(0, after.code) << "after Save " << save << ": " << after.out << after.err;
        UseHome(home);
        const auto deviation = deviations.find(save);
        EXPECT_EQ(Differences(expected, Take()),
                  deviation == deviations.end() ? std::string() : deviation->second)
            << "killed after Save " << save;
        fs::remove_all(home);
        if (!killed) break;
    }
    // The sweep reached the end of the pass: its last run was not killed.
    EXPECT_EQ(save, 22u);
}

}  // namespace
}  // namespace runtest
