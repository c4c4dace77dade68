// The progress that `wendaro run` shows on a terminal while a pass applies
// instructions, fed from the event log lines the agent follows (AgentRun.h),
// never from the pass itself, so that watching never slows it.
//
// A pass writes one event per result: first one for every instruction it
// reads ("Retrieved"), and a second one at once for each that is not yet
// due, all before it authenticates; then one per final result (a MODIFY
// with several targets, one per target). The events do not say which kind
// they are, so the progress counts them: the instructions waiting before the
// pass (state 0 or 1) plus those of them not yet due are the reading events,
// and every later event is a result, "... FAILED" a failure and anything
// else a success. Which are not yet due is judged from their EXECUTIONTIME
// against the clock when the pass starts.
//
// With few results to come (kCounterThreshold or fewer) each result gets a
// line of its own; with more, one counter line is redrawn in place, and the
// step lines written meanwhile go above it.
#pragma once

#include <cstddef>
#include <cstdio>
#include <mutex>
#include <string>

#include "agent/ProvisioningSnapshot.h"
#include "platform/Time.h"

namespace cli {

// More results than this are shown as one counter line.
inline constexpr size_t kCounterThreshold = 20;

struct ProgressCounts {
    size_t read = 0;    // reading events seen
    size_t toRead = 0;  // reading events expected
    size_t done = 0;    // results seen
    size_t total = 0;   // results expected: the due instructions
    size_t succeeded = 0;
    size_t failed = 0;
};

// "result     3/5 <event text>", for the result just counted.
std::string FormatResultLine(const ProgressCounts& counts, const std::string& eventText);
// The counter line, without a newline: "progress   reading 12/1000" while
// the pass reads, then "progress   37/1000 done: 35 succeeded, 2 failed".
std::string FormatProgressLine(const ProgressCounts& counts);

class CRunProgress {
  public:
    explicit CRunProgress(FILE* out) : out_(out) {}
    CRunProgress(const CRunProgress&) = delete;
    CRunProgress& operator=(const CRunProgress&) = delete;

    // What the pass will do, from the store before it and the UTC time.
    void Start(const agent::ProvisioningSnapshot& before, const SYSTEMTIME& nowUtc);
    // One event of the pass, from the event log follower's thread.
    void Event(const std::string& eventText);
    // A step line (without its newline), written above the counter line.
    void Line(const std::string& line);
    // Ends the counter line, when there is one: what follows goes below it.
    void Finish();

    ProgressCounts Counts() const;

  private:
    void DrawCounter();

    FILE* out_;
    mutable std::mutex mutex_;
    ProgressCounts counts_;
    bool counter_ = false;  // one counter line instead of a line per result
    bool drawn_ = false;    // the counter line is on the screen, without its newline
};

}  // namespace cli
