// wendaro run on instructions that the administrator's instruction writer
// queued for 3DES and AES-256: every instruction gets the result its
// operation gives, the credential list is changed accordingly, and a second
// run finds nothing to do and changes nothing.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tests/pass/RunTesting.h"

namespace runtest {
namespace {

// MakeHome has already done a first run, which publishes the user's key; Queue needs that key to
// seal the rows. The rows build on each other: the MODIFY of alice needs the ADD before it, and
// the ADD of ALICE is refused because it names the same user as alice.
TEST_F(RunTest, InstructionsOfBothCiphersAreAppliedOnceAndASecondRunChangesNothing) {
    const std::string home = MakeHome("home", false);
    const struct {
        Op op;
        UINT message;  // 0: SUCCESS
    } rows[] = {
        {{"ADD", "Ledger", "alice", "one", nullptr, CALG_3DES}, 0},
        {{"ADD", "Intranet", "bob", "pw", "corp", CALG_AES_256}, 0},
        {{"MODIFY", "Ledger", "alice", "two", nullptr, CALG_3DES}, 0},
        {{"ADD", "Ledger", "ALICE", "three", nullptr, CALG_AES_256}, kMessageAlreadyExists},
        {{"DELETE", "Ledger", "nobody", nullptr, nullptr, CALG_3DES}, kMessageNothingToDelete},
        // init sets ModifyNotExist 1: added.
        {{"MODIFY", "Ledger", "carol", "c", nullptr, CALG_AES_256}, 0},
        {{"ADD", "PublicPortal", "dan", "d", nullptr, CALG_3DES}, kMessageUnhandledAppType},
        {{"MODIFY", "Intranet", "bob", nullptr, "lab", CALG_AES_256}, 0},
    };
    // sections[i] names the instruction made from rows[i], which the result check below relies on.
    // Queue gives each one an execution time a second later than the last, so the pass takes them
    // in row order.
    std::vector<std::string> sections;
    for (const auto& row : rows) sections.push_back(Queue(row.op));

    const test_support::Finished first = Run(home, 0, true);
    ASSERT_EQ(0, first.code) << first.out << first.err;
    // With exceptions turned off, text that is not JSON gives a discarded value, so the is_object
    // check fails and prints the output.
    const nlohmann::json report = nlohmann::json::parse(first.out, nullptr, false);
    ASSERT_TRUE(report.is_object()) << first.out;
    EXPECT_EQ("S_OK", report["result"]);
    EXPECT_EQ(sections.size(), report["instructions"].size());

    // Take opens the store with the passphrase's key, without which the protected fields could not
    // be compared as text.
    const Snapshot after = Take();
    for (size_t i = 0; i < sections.size(); ++i) {
        EXPECT_EQ(after.results.at(sections[i]), Completed(rows[i].message)) << "row " << i;
    }
    // Eight instructions leave three credentials. For alice, "two" replaced "one", which moved to
    // OldPassKey, and the refused "three" appears nowhere. For bob, the MODIFY without a password
    // kept "pw" and only changed "corp" to "lab".
    EXPECT_EQ(after.credentials, (std::multiset<std::string>{"Ledger|alice|two|one|<absent>",
                                                             "*Other Webs|bob|pw|<absent>|lab",
                                                             "Ledger|carol|c|<absent>|<absent>"}));
    // front() is evaluated only when the expectation fails, and then the list has an entry.
    EXPECT_TRUE(after.problems.empty()) << after.problems.front();

    const test_support::Finished second = Run(home, 0, true);
    ASSERT_EQ(0, second.code) << second.out << second.err;
    const nlohmann::json again = nlohmann::json::parse(second.out, nullptr, false);
    ASSERT_TRUE(again.is_object()) << second.out;
    EXPECT_TRUE(again["instructions"].empty()) << second.out;
    EXPECT_EQ(0, again["events"]) << "no result written";
    EXPECT_EQ(0, again["authentication"]["requests"]) << "nothing to do: no authentication";
    const Snapshot unchanged = Take();
    EXPECT_EQ(unchanged.results, after.results);
    EXPECT_EQ(unchanged.credentials, after.credentials);
}

}  // namespace
}  // namespace runtest
