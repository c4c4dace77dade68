/*
 * Takes one pass from its first checks to its final log lines and fills the caller's report.
 * RunAgent reads the store before and after the hosted pass, and the two snapshots are what
 * ReportBefore and ReportAfter turn into steps. While the pass runs, a follower hands over the
 * event log's lines as they come. A failed check at the start returns with a message before the
 * module is loaded.
 */
#include "agent/AgentRun.h"

#include <filesystem>

#include "agent/AgentHost.h"
#include "agent/CoreDumps.h"
#include "agent/EventLogFollower.h"
#include "agent/HomeCheck.h"
#include "agent/HomeStore.h"
#include "agent/ProvisioningSnapshot.h"

namespace agent {
namespace {

constexpr char kEventPrefix[] = "\"Field1\":\"Wendaro,";

// The event's text: Field1 after its "Wendaro," prefix, else the whole line.
std::string EventText(const std::string& line) {
    const size_t start = line.find(kEventPrefix);
    if (start == std::string::npos) return line;
    // sizeof counts the terminating NUL, hence the 1 taken off. A line holding
    // "Field1":"Wendaro,started" yields `started`; without a closing quote the rest of the line is
    // taken.
    const size_t begin = start + sizeof(kEventPrefix) - 1;
    const size_t end = line.find('"', begin);
    return line.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
}

void ReportBefore(const ProvisioningSnapshot& before, CStepLog* log) {
    if (const KeyItem* key = before.UserKey()) {
        log->Step("key", "found " + key->item + " (public key " +
                             std::to_string(key->publicKeyLength) + " bytes)");
    } else {
        log->Step("key", "none published yet: the pass makes one and asks for authentication");
    }
    const size_t waiting = before.Waiting();
    log->Step("queue", waiting == 0 ? "no instruction waiting"
                                    : std::to_string(waiting) + " instruction(s) waiting");
}

void ReportAfter(const ProvisioningSnapshot& before, const ProvisioningSnapshot& after,
                 CStepLog* log) {
    const KeyItem* key = after.UserKey();
    // Only a key that was missing before counts as published by this pass; one that was already
    // there has been reported by ReportBefore.
    if (key != nullptr && before.UserKey() == nullptr) {
        log->Step("key", "published " + key->item + " (public key " +
                             std::to_string(key->publicKeyLength) + " bytes)");
    }
    for (const InstructionItem& now : after.instructions) {
        // Only what was waiting before: a pass never loads a completed one.
        const InstructionItem* was = before.Instruction(now.item);
        // State 2 is a completed instruction. One that is absent from the first snapshot was added
        // while the pass ran, so it is left out too.
        if (was == nullptr || was->state == 2) continue;
        std::string text = now.item + ": ";
        if (now.state != 2) {
            text += "not processed: " + now.description;
        } else if (now.resultCode == "SUCCESS") {
            text += now.resultCode;
        } else {
            text += now.resultCode + ": " + now.description;
        }
        log->Step("instruction", text);
    }
}

}  // namespace

void RunAgent(const AgentOptions& options, CStepLog* log, PassReport* report,
              const PassObserver* observer) {
    *report = PassReport{};
    // The pass holds the user's passphrase and the store's key.
    (void)DisableCoreDumps();
    if (!CheckHome(HomeUse::kPass, &report->message)) return;
    const HomeStore store = ReadHomeStore();
    // Only a store in a file can be looked for this way; one on a server is first tried by the
    // snapshot below.
    if (!store.onServer && !std::filesystem::exists(store.file.databasePath)) {
        report->message = "no store at " + store.file.databasePath + ": run wendaro init";
        return;
    }
    // Also what tells a server that cannot be reached, or settings that give
    // no store, before anything is loaded or written.
    if (!ReadProvisioningSnapshot(store, &report->before, &report->message)) return;
    ReportBefore(report->before, log);
    if (observer != nullptr && observer->started) observer->started(report->before);

    // Every event is kept in the report, but it goes to the log only when no observer takes it.
    // The callback refers to `report`, `observer` and `log`, which must therefore outlive the
    // follower.
    CEventLogFollower follower(EventLogPath(), [&](const std::string& line) {
        report->events.push_back(line);
        if (observer != nullptr && observer->event) {
            observer->event(EventText(line));
        } else {
            log->Step("event", EventText(line));
        }
    });
    std::string reason;
    // Events are only for show, so the pass goes ahead without them.
    if (!follower.Start(&reason)) log->Step("event", reason + "; events are not shown");
    RunHostedPass(options, store, log, report);
    // Stopped before `ended` is called, so that the observer has had its events by the time it
    // hears that the pass is over.
    follower.Stop();
    if (observer != nullptr && observer->ended) observer->ended();
    if (!report->passRan) {
        // The module did not run: there is nothing to compare.
        report->after = report->before;
        return;
    }

    // A failure here is logged but leaves the outcome set by RunHostedPass as it is, since the
    // pass itself has already run.
    if (!ReadProvisioningSnapshot(store, &report->after, &reason)) {
        log->Step("store", "cannot read the store after the pass: " + reason);
        report->after = report->before;
    }
    ReportAfter(report->before, report->after, log);
    log->Step("pass", HResultName(report->result) + (report->completionReceived
                                                         ? ", completion message received"
                                                         : ", no completion message"));
}

}  // namespace agent
