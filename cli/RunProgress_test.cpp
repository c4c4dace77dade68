/*
 * Checks the two line formatters on hand-made counts, and the progress object by the exact bytes
 * it writes to a temporary file. The fixture opens a new file for each test and fixes the clock,
 * so which instructions are due does not depend on when the tests run. Each progress test follows
 * the order of a pass: Start, the reading events, a step line, the results, then Finish, and only
 * then compares the output.
 */
#include "cli/RunProgress.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace cli {
namespace {

TEST(RunProgressFormat, Lines) {
    struct Row {
        const char* name;
        ProgressCounts counts;
        std::string progress;
    };
    // The counts are given in member order: read, toRead, done, total, succeeded, failed. The
    // third and the last row show that equal read and toRead, even 0 and 0, select the results
    // form.
    const Row rows[] = {
        {"nothing read yet", {0, 4, 0, 2, 0, 0}, "progress   reading 0/4"},
        {"reading", {3, 4, 0, 2, 0, 0}, "progress   reading 3/4"},
        {"everything read", {4, 4, 0, 2, 0, 0}, "progress   0/2 done: 0 succeeded, 0 failed"},
        {"halfway",
         {1000, 1000, 37, 1000, 35, 2},
         "progress   37/1000 done: 35 succeeded, 2 failed"},
        {"all done", {21, 21, 21, 21, 20, 1}, "progress   21/21 done: 20 succeeded, 1 failed"},
        {"no instruction", {0, 0, 0, 0, 0, 0}, "progress   0/0 done: 0 succeeded, 0 failed"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(FormatProgressLine(row.counts), row.progress) << row.name;
    }
    EXPECT_EQ(FormatResultLine({5, 5, 3, 5, 2, 1}, "Provisioning instruction for Ledger FAILED"),
              "result     3/5 Provisioning instruction for Ledger FAILED");
}

// The progress written to a temporary file (both platforms' C libraries
// have one), read back whole.
class RunProgressTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_NE(out_ = std::tmpfile(), nullptr); }
    // TearDown runs even when the assertion in SetUp failed, so the file may be null here.
    void TearDown() override {
        if (out_ != nullptr) std::fclose(out_);
    }
    // The position after the flush is the file's length, as writing has been sequential. The final
    // seek puts the position back at the end, which a stream also needs between reading and
    // writing again.
    std::string Written() {
        std::fflush(out_);
        const long size = std::ftell(out_);
        std::string written(size > 0 ? static_cast<size_t>(size) : 0, '\0');
        std::rewind(out_);
        written.resize(std::fread(written.data(), 1, written.size(), out_));
        std::fseek(out_, 0, SEEK_END);
        return written;
    }
    static agent::InstructionItem Instruction(int state, const char* executionTime) {
        agent::InstructionItem item;
        item.state = state;
        item.executionTime = executionTime;
        return item;
    }

    FILE* out_ = nullptr;
    // The third member is the day of the week, not the day: this is Thursday 9 May 2024,
    // 12:00:00.000 UTC.
    const SYSTEMTIME now_ = {2024, 5, 4, 9, 12, 0, 0, 0};
};

// Two due instructions (one due this very millisecond), one not yet due and
// one completed (not loaded): four reading events (three reads, one
// not-yet-due mark), then two results, a line each.
TEST_F(RunProgressTest, FewResultsGetALineEach) {
    agent::ProvisioningSnapshot before;
    before.instructions = {
        Instruction(0, "2024-05-09 11:00:00Z"), Instruction(1, "2024-05-09 12:00:01Z"),
        Instruction(0, "2024-05-09 12:00:00.000Z"), Instruction(2, "2024-05-09 10:00:00Z")};
    CRunProgress progress(out_);
    progress.Start(before, now_);
    // These texts end in SUCCESS, yet print nothing and count as no result, since the first four
    // events fill toRead.
    for (int i = 0; i < 4; ++i) progress.Event("Provisioning instruction for K SUCCESS");
    progress.Line("auth       succeeded");
    progress.Event("Provisioning instruction for Ledger SUCCESS");
    progress.Event("Provisioning instruction for Intranet FAILED");
    progress.Finish();
    EXPECT_EQ(Written(),
              "auth       succeeded\n"
              "result     1/2 Provisioning instruction for Ledger SUCCESS\n"
              "result     2/2 Provisioning instruction for Intranet FAILED\n");
    const ProgressCounts counts = progress.Counts();
    EXPECT_EQ(counts.toRead, 4u);
    EXPECT_EQ(counts.total, 2u);
    EXPECT_EQ(counts.succeeded, 1u);
    EXPECT_EQ(counts.failed, 1u);
}

// Above the threshold: one counter line, redrawn in place, with a step line
// written above it, and a newline at the end.
TEST_F(RunProgressTest, ManyResultsShareOneCounterLine) {
    agent::ProvisioningSnapshot before;
    // The loop bound is inclusive, so there is one instruction more than the threshold: 21, the
    // smallest number that gets the counter.
    for (size_t i = 0; i <= kCounterThreshold; ++i) {
        before.instructions.push_back(Instruction(0, "2024-05-09 11:00:00Z"));
    }
    const size_t count = before.instructions.size();
    CRunProgress progress(out_);
    progress.Start(before, now_);
    for (size_t i = 0; i < count; ++i) progress.Event("Provisioning instruction for K SUCCESS");
    progress.Line("auth       succeeded");
    // Exactly one result fails, the fourth, so the final line must show 20 succeeded and 1 failed.
    for (size_t i = 0; i < count; ++i) {
        progress.Event(i == 3 ? "Provisioning instruction for K FAILED"
                              : "Provisioning instruction for K SUCCESS");
    }
    progress.Finish();
    const std::string written = Written();
    const std::string n = std::to_string(count);
    const std::string step = "auth       succeeded";
    // The first newline of the whole output must be the one that ends the step line: no redraw
    // before it may have moved to a new line.
    EXPECT_EQ(written.find('\n'), written.find(step) + step.size()) << "a line before the step";
    // The closing carriage return belongs to the next redraw and proves that the number ends
    // there.
    EXPECT_NE(written.find("\r\x1b[Kprogress   reading 1/" + n + "\r"), std::string::npos);
    EXPECT_NE(written.find("\r\x1b[Kauth       succeeded\n\r\x1b[Kprogress   0/" + n +
                           " done: 0 succeeded, 0 failed\r"),
              std::string::npos)
        << written;
    // Finish adds only the newline, so the last redraw has to be the very end of the output.
    const std::string last = "\r\x1b[Kprogress   " + n + "/" + n +
                             " done: " + std::to_string(count - 1) + " succeeded, 1 failed\n";
    ASSERT_GE(written.size(), last.size());
    EXPECT_EQ(written.substr(written.size() - last.size()), last);
    EXPECT_EQ(written.find("result"), std::string::npos);
}

}  // namespace
}  // namespace cli
