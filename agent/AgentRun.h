// RunAgent: one provisioning pass with everything the agent reports about
// it. The pass itself (AgentHost.h) is not slowed or interrupted to be
// watched; what the report says comes from what the pass writes:
//   - before and after the pass the agent reads the store's "ProvManager"
//     (ProvisioningSnapshot.h): the published key, the instructions waiting,
//     and afterwards the key published and each instruction's new result;
//   - while the pass runs, a follower thread hands on every line the event
//     manager appends to the event log (EventLogFollower.h), one event per
//     instruction result;
//   - the authentication request and its outcome are the agent's own.
// Each step is written to the step log as it happens.
#pragma once

#include <functional>
#include <string>

#include "agent/AgentTypes.h"
#include "agent/StepLog.h"

namespace agent {

// What a caller may watch besides the step log (wendaro run's progress on a
// terminal). Both are called while the pass runs and never hold it up: the
// pass does not wait for the follower that reads its events.
struct PassObserver {
    // Once, with what the store held before the module is loaded.
    std::function<void(const ProvisioningSnapshot& before)> started;
    // Each event text, on the follower's thread, in the order the events
    // were written. When set, the events are not written to the step log.
    std::function<void(const std::string& eventText)> event;
    // Once the last event has been handed on, before the report of what the
    // pass wrote.
    std::function<void()> ended;
};

// Runs the pass in the current home folder and fills *report, with core
// dumps of the process turned off first (CoreDumps.h). The home must pass
// CheckHome for a pass (HomeCheck.h: safe, and set up with both hives and a
// template file) and the store's database must exist; a home that fails,
// or a damaged database, is reported (kSetup) before the module is loaded,
// and left as it is.
void RunAgent(const AgentOptions& options, CStepLog* log, PassReport* report,
              const PassObserver* observer = nullptr);

}  // namespace agent
