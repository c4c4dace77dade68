/*
 * Sorts event texts into reading events and results, and prints either a line per result or one
 * counter that is redrawn in place. Start sets the expected counts and picks the display, and
 * Event then tells the two kinds apart by their position in the stream alone, so Start has to run
 * before the first event. Start, Event, Line, Finish and Counts each hold the same mutex for their
 * whole body, which keeps counts and output in step across threads.
 */
#include "cli/RunProgress.h"

#include "admin/TimeText.h"
#include "platform/Time.h"

namespace cli {
namespace {

constexpr char kFailedWord[] = " FAILED";
// Back to the start of the line, and clear it to its end.
constexpr char kRedraw[] = "\r\x1b[K";

// The length test comes first because the unsigned subtraction would wrap for a text shorter than
// the ending.
bool EndsWith(const std::string& text, const char* end) {
    const std::string tail(end);
    return text.size() >= tail.size() &&
           text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// Whether an instruction due at the time text `executionTime` waits for a
// later pass; a text that does not parse is counted as due.
bool IsLater(const std::string& executionTime, const SYSTEMTIME& nowUtc) {
    // The comparison is strict, so an instruction due exactly now is not later.
    SYSTEMTIME due{};
    FILETIME dueFile{};
    FILETIME nowFile{};
    return ParseTimeText(executionTime, ZonelessTime::kRefused, &due) &&
           SystemTimeToFileTime(&due, &dueFile) && SystemTimeToFileTime(&nowUtc, &nowFile) &&
           CompareFileTime(&dueFile, &nowFile) > 0;
}

}  // namespace

std::string FormatResultLine(const ProgressCounts& counts, const std::string& eventText) {
    return "result     " + std::to_string(counts.done) + "/" + std::to_string(counts.total) + " " +
           eventText;
}

std::string FormatProgressLine(const ProgressCounts& counts) {
    // Once read reaches toRead, or when both are 0, the line switches to results.
    if (counts.read < counts.toRead) {
        return "progress   reading " + std::to_string(counts.read) + "/" +
               std::to_string(counts.toRead);
    }
    return "progress   " + std::to_string(counts.done) + "/" + std::to_string(counts.total) +
           " done: " + std::to_string(counts.succeeded) + " succeeded, " +
           std::to_string(counts.failed) + " failed";
}

void CRunProgress::Start(const agent::ProvisioningSnapshot& before, const SYSTEMTIME& nowUtc) {
    const std::lock_guard<std::mutex> guard(mutex_);
    counts_ = ProgressCounts{};
    for (const agent::InstructionItem& instruction : before.instructions) {
        if (instruction.state != 0 && instruction.state != 1) continue;
        ++counts_.toRead;
        if (IsLater(instruction.executionTime, nowUtc)) {
            // A later instruction adds two reading events and no result: five waiting, two of them
            // later, give toRead 7 and total 3.
            ++counts_.toRead;
        } else {
            ++counts_.total;
        }
    }
    // With 20 results each still gets its own line; 21 switch to the counter.
    counter_ = counts_.total > kCounterThreshold;
}

void CRunProgress::Event(const std::string& eventText) {
    const std::lock_guard<std::mutex> guard(mutex_);
    if (counts_.read < counts_.toRead) {
        ++counts_.read;
    } else {
        ++counts_.done;
        ++(EndsWith(eventText, kFailedWord) ? counts_.failed : counts_.succeeded);
        if (!counter_) {
            std::fprintf(out_, "%s\n", FormatResultLine(counts_, eventText).c_str());
            std::fflush(out_);
            return;
        }
    }
    // The last reading event already draws "0/N done", because read has just reached toRead.
    if (counter_) DrawCounter();
}

void CRunProgress::Line(const std::string& line) {
    const std::lock_guard<std::mutex> guard(mutex_);
    // The counter line is wiped first, so the step line takes its place and the counter is drawn
    // again below it.
    std::fprintf(out_, "%s%s\n", drawn_ ? kRedraw : "", line.c_str());
    if (drawn_) {
        drawn_ = false;
        DrawCounter();
    }
    std::fflush(out_);
}

void CRunProgress::Finish() {
    const std::lock_guard<std::mutex> guard(mutex_);
    if (drawn_) std::fputc('\n', out_);
    drawn_ = false;
    std::fflush(out_);
}

ProgressCounts CRunProgress::Counts() const {
    const std::lock_guard<std::mutex> guard(mutex_);
    return counts_;
}

// The caller must hold mutex_; it is not recursive, so locking it here again would deadlock.
void CRunProgress::DrawCounter() {
    std::fprintf(out_, "%s%s", kRedraw, FormatProgressLine(counts_).c_str());
    std::fflush(out_);
    drawn_ = true;
}

}  // namespace cli
