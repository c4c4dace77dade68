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
    // follows (Saves 1 to 6 are the six "Retrieved" results; then each
    // change and each final result saves once, an ADD's index and a
    // DELETE's index removal once more). Every other kill point must leave
    // exactly what the uninterrupted run leaves. Nowhere is a credential
    // duplicated, an instruction left unfinished or InProgress left behind.
    const UINT uninterrupted[] = {0, 0, 0, 0, 0, kMessageAlreadyExists};
    for (size_t i = 0; i < sections.size(); ++i) {
        ASSERT_EQ(expected.results.at(sections[i]), Completed(uninterrupted[i])) << i;
    }
    // The deferred MODIFY found a, b, c, d; the DELETE removed b first.
    ASSERT_EQ(expected.credentials, (std::multiset<std::string>{
                                        "Ledger|a|3|2|<absent>", "Ledger|c|3|1|<absent>",
                                        "Ledger|d|3|1|<absent>", "*Other Webs|e|1|<absent>|dom"}));
    const auto instead = [&](size_t instruction, UINT message) {
        std::ostringstream out;
        out << sections[instruction] << ": " << Completed(message) << " instead of " << Completed(0)
            << "; ";
        return out.str();
    };
    const std::map<unsigned long, std::string> deviations = {
        // An ADD's Counter and index value are saved before its credential:
        // the number stays listed with no section behind it, and the next
        // run adds the credential under the next number.
        {7, "CfgItem3 listed without values; "},
        {15, "CfgItem4 listed without values; "},
        // An ADD's credential is saved before its result: the next run
        // finds it stored (112). It is there once.
        {8, instead(0, kMessageAlreadyExists)},
        {16, instead(4, kMessageAlreadyExists)},
        // A DELETE saves the section's removal, then the index value's,
        // then its result: the next run finds nothing to delete (109), and
        // after the first of the two Saves the index keeps the number.
        {12, instead(3, kMessageNothingToDelete) + "CfgItem1 listed without values; "},
        {13, instead(3, kMessageNothingToDelete)},
        // A MODIFY's credential saved before its result is applied again by
        // the next run; its password being the stored one, OldPassKey stays.
        // The targets of a MODIFY with several before its last are written
        // with state 1: the next run applies it again to all its targets.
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
    EXPECT_EQ(save, 25u);
}

}  // namespace
}  // namespace runtest
