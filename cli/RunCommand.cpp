// wendaro run: one provisioning pass, as the agent runs it, with a line per
// step while it runs and a summary at the end (or a JSON summary).
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "agent/AgentRun.h"
#include "agent/AgentTypes.h"
#include "cli/Commands.h"
#include "cli/ExitCodes.h"
#include "cli/RunProgress.h"
#include "platform/Time.h"

namespace cli {
namespace {

// Filled in by the command line parser and read by RunPass; the json flag affects only what is
// printed, while the agent part is handed on to RunAgent.
struct RunOptions {
    agent::AgentOptions agent;
    bool json = false;
};

// Serves both the process exit code and the exitCode field in the JSON, so the two cannot
// disagree.
int ExitCodeOf(agent::RunOutcome outcome) {
    switch (outcome) {
        case agent::RunOutcome::kOk:
            return kExitOk;
        case agent::RunOutcome::kPassFailed:
            return kExitPassFailed;
        case agent::RunOutcome::kBusy:
            return kExitBusy;
        case agent::RunOutcome::kAuthFailed:
            return kExitAuthentication;
        // Leaves the switch instead of returning, so a value outside the listed outcomes also ends
        // as kExitSetup. With no default label, compilers can warn when a new outcome is not
        // handled here.
        case agent::RunOutcome::kSetup:
            break;
    }
    return kExitSetup;
}

// Compares the snapshots from before and after the pass. With A=1, B=2, C=1 before and A=2 with
// SUCCESS, B=2, C=1, D=2 after, the text is "1 succeeded, 0 failed, 1 not processed": B was
// already in state 2 and D is not in the earlier snapshot.
std::string InstructionSummary(const agent::PassReport& report) {
    int succeeded = 0;
    int failed = 0;
    int notProcessed = 0;
    for (const agent::InstructionItem& now : report.after.instructions) {
        const agent::InstructionItem* was = report.before.Instruction(now.item);
        if (was == nullptr || was->state == 2) continue;
        // The result code is looked at only in state 2; there, any text other than exactly
        // "SUCCESS", even an empty one, counts as failed.
        if (now.state != 2) {
            ++notProcessed;
        } else if (now.resultCode == "SUCCESS") {
            ++succeeded;
        } else {
            ++failed;
        }
    }
    return std::to_string(succeeded) + " succeeded, " + std::to_string(failed) + " failed, " +
           std::to_string(notProcessed) + " not processed";
}

void PrintSummary(const agent::PassReport& report) {
    const agent::KeyItem* key = report.after.UserKey();
    std::string keyText = "none";
    if (key != nullptr) {
        // A key missing from the earlier snapshot but present in the later one was published
        // during this pass.
        keyText = key->item + (report.before.UserKey() == nullptr ? " published now" : " found");
    }
    // The c_str() pointers into temporary strings stay valid until the end of this full
    // expression, so the calls must remain inside the printf arguments.
    std::printf("summary    result %s (%s); key %s; instructions: %s; authentication: %s",
                agent::HResultName(report.result).c_str(), agent::RunOutcomeName(report.outcome),
                keyText.c_str(), InstructionSummary(report).c_str(),
                agent::AuthOutcomeName(report.auth));
    std::printf("; events %zu; module %s\n", report.events.size(),
                report.moduleUnloadable ? "unloadable" : "still in use");
}

nlohmann::json InstructionsJson(const agent::PassReport& report) {
    nlohmann::json list = nlohmann::json::array();
    for (const agent::InstructionItem& now : report.after.instructions) {
        const agent::InstructionItem* was = report.before.Instruction(now.item);
        // Same filter as InstructionSummary; change both together, or the JSON list and the text
        // counts will cover different instructions.
        if (was == nullptr || was->state == 2) continue;
        list.push_back({{"item", now.item},
                        {"section", now.section},
                        {"state", now.state},
                        {"result", now.resultCode},
                        {"description", now.description}});
    }
    return list;
}

void PrintJson(const agent::PassReport& report) {
    const agent::KeyItem* key = report.after.UserKey();
    // The hresult cast makes failure codes print as positive numbers: 0x80004005 becomes
    // 2147500037, not -2147467259. An absent key or an empty message becomes null, so the field
    // names are the same on every run.
    nlohmann::json summary = {
        {"outcome", agent::RunOutcomeName(report.outcome)},
        {"exitCode", ExitCodeOf(report.outcome)},
        {"passRan", report.passRan},
        {"result", agent::HResultName(report.result)},
        {"hresult", static_cast<uint32_t>(report.result)},
        {"completionMessage", report.completionReceived},
        {"authentication",
         {{"requests", report.authRequests}, {"outcome", agent::AuthOutcomeName(report.auth)}}},
        {"key", key == nullptr ? nlohmann::json(nullptr)
                               : nlohmann::json{{"item", key->item},
                                                {"published", report.before.UserKey() == nullptr},
                                                {"publicKeyBytes", key->publicKeyLength}}},
        {"instructions", InstructionsJson(report)},
        {"events", report.events.size()},
        {"moduleUnloadable", report.moduleUnloadable},
        {"agentObjectsReleased", report.agentObjectsReleased},
        {"message",
         report.message.empty() ? nlohmann::json(nullptr) : nlohmann::json(report.message)},
    };
    std::printf("%s\n", summary.dump().c_str());
}

int RunPass(const RunOptions& options) {
    // On a terminal the results show as they come (RunProgress.h); into a
    // file or a pipe every event is a step line of its own.
    const bool terminal = !options.json && ::isatty(STDOUT_FILENO) == 1;
    // Declared before the log and the observer because their callbacks hold references to it and
    // must not outlive it.
    CRunProgress progress(stdout);
    agent::CStepLog log([&](const std::string& line) {
        if (options.json) return;
        if (terminal) return progress.Line(line);
        std::printf("%s\n", line.c_str());
        // Output to a file or pipe is normally block buffered; without this flush, steps would
        // show up late and in bursts.
        std::fflush(stdout);
    });
    agent::PassObserver observer;
    observer.started = [&progress](const agent::ProvisioningSnapshot& before) {
        SYSTEMTIME now{};
        GetSystemTime(&now);
        progress.Start(before, now);
    };
    observer.event = [&progress](const std::string& text) { progress.Event(text); };
    // The counter line stays as the pass left it; the report goes below.
    observer.ended = [&progress] { progress.Finish(); };
    agent::PassReport report;
    agent::RunAgent(options.agent, &log, &report, terminal ? &observer : nullptr);
    // On a terminal the ended callback may have called Finish already, and in the other modes it
    // is reached without Start, so Finish has to accept both.
    progress.Finish();
    if (options.json) {
        // Printed even when no pass ran, with passRan telling the reader so; the text summary is
        // left out in that case.
        PrintJson(report);
    } else if (report.passRan) {
        PrintSummary(report);
    }
    // Pushes the summary out before Fail reports the error.
    std::fflush(stdout);
    const int code = ExitCodeOf(report.outcome);
    if (code != kExitOk) {
        return Fail(
            code, report.message.empty() ? agent::RunOutcomeName(report.outcome) : report.message);
    }
    return code;
}

}  // namespace

void AddRunCommand(CLI::App* app, CommandAction* action) {
    // The flags bind to fields of this object and are filled in after this function has returned.
    // The action's lambda holds a shared copy, which keeps those fields alive until RunPass reads
    // them.
    auto options = std::make_shared<RunOptions>();
    CLI::App* command = AddCommand(
        app, "run",
        "Run one provisioning pass as the agent does\n"
        "Loads the module, gives it a host window and the user's authentication (the "
        "passphrase, asked only when the pass needs it), and reports each step as it happens, "
        "then a summary.",
        kRunCommand);
    command->add_flag("--json", options->json,
                      "Print only a JSON summary instead of the steps and the summary line");
    command->add_flag("--answer-from-thread", options->agent.answerFromThread,
                      "Answer the authentication request from another thread after "
                      "Authenticate has returned (the view then waits in its message pump)");
    AddPassphraseOptions(command, &options->agent.passphrase, nullptr);
    SetAction(command, action, [options](const CommandContext&) { return RunPass(*options); });
}

}  // namespace cli
