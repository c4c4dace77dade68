// `wendaro status`: every item of "ProvManager" as a pass sees it, with the
// result its last pass wrote. Reads unprotected values only and writes
// nothing. With --store alone (no --user): the users of that server store
// who have a published key, that is, whose pass has run once, so that
// instructions can be queued for them, read as the administrator's side
// reads them (the published key as a pass finds it) without any user's
// lock.
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "admin/InstructionWriter.h"
#include "admin/QueueReader.h"
#include "cli/Commands.h"
#include "cli/ExitCodes.h"
#include "cli/Installation.h"
#include "cli/StoreAccess.h"
#include "cli/ValueText.h"

namespace cli {

namespace {

// Both optionals stay empty unless their option is given, and which of them are set picks the
// source: neither means the home, store alone the list of users, both one user's queue.
struct StatusOptions {
    bool json = false;
    std::optional<std::string> store;  // without a home: the server store
    std::optional<std::string> user;   // with --store: whose queue; none: the users
};

// Lists the users with a published key. options.store must be set, as it is dereferenced without a
// test; RunStatus calls this only then.
int RunOwners(const StatusOptions& options) {
    agent::CServerBatch batch;
    // The batch is opened read-only and with an empty owner, since the users are not known until
    // Owners lists them.
    if (batch.Open(*options.store, {}, agent::ServerAccess::kReadOnly, 0) !=
        store::StoreStatus::kOk) {
        return Fail(kExitSetup, OnCommandLine(batch.Message()));
    }
    nlohmann::ordered_json listing = nlohmann::ordered_json::array();
    for (const std::string& owner : batch.Owners()) {
        ComPtr<IManageStorage> store;
        // One store object that cannot be made ends the whole listing with an error. Plain names
        // printed before that stay on the output, while JSON output is not printed at all, because
        // the array goes out only after the loop.
        if (const HRESULT hr = batch.CreateStore(owner, &store); FAILED(hr)) {
            return Fail(kExitSetup, StoreFailure("making the store object", hr));
        }
        std::vector<BYTE> key;
        // A user without a published key is skipped silently, so the list can be shorter than
        // Owners or even empty without being an error.
        if (!FindPublishedUserKey(store.Get(), &key)) continue;
        if (options.json) {
            // Only the key's length in bytes is given, not the key.
            listing.push_back({{"user", owner}, {"publicKeyBytes", key.size()}});
        } else {
            std::printf("%s\n", owner.c_str());
        }
    }
    if (options.json) PrintJson(&listing);
    return kExitOk;
}

// The words appear in both the table and the JSON, so scripts may depend on them.
const char* KindName(admin::QueueItemKind kind) {
    switch (kind) {
        case admin::QueueItemKind::kInstruction:
            return "instruction";
        case admin::QueueItemKind::kKey:
            return "key";
        // There is no default label, so a compiler can warn when a new kind is added; until it has
        // a case, such a kind reads "other".
        case admin::QueueItemKind::kOther:
            break;
    }
    return "other";
}

// Picks the source, reads all items at once, then prints them as JSON or as a table.
int RunStatus(const StatusOptions& options) {
    if (options.store && !options.user) return RunOwners(options);
    // Declared before access, so it is destroyed after it.
    agent::HomeStore home;
    CStoreAccess access;
    if (options.store) {
        // Read as last committed, without the user's lock: a running pass
        // is not waited for.
        std::string message;
        const int code = access.OpenOnServer(*options.store, *options.user,
                                             agent::ServerAccess::kReadOnly, 0, &message);
        // This path gets its message back as text and reports it through Fail; the home path below
        // returns its code as it is.
        if (code != kExitOk) return Fail(code, message);
    } else if (const int code = access.OpenInHome(&home); code != kExitOk) {
        return code;
    }
    const std::vector<admin::QueueItem> items = admin::ReadQueueItems(access.Store());
    // JSON is handled before the test for an empty queue, so a queue without items prints an empty
    // array and not the sentence meant for people.
    if (options.json) {
        nlohmann::ordered_json listing = nlohmann::ordered_json::array();
        for (const admin::QueueItem& item : items) {
            nlohmann::ordered_json entry = {
                {"number", item.number},
                {"section", item.section},
                {"kind", KindName(item.kind)},
            };
            // Only key items have the keyType member; the other members are present for every
            // item, null where there is no value.
            if (item.kind == admin::QueueItemKind::kKey)
                entry["keyType"] = TextOrNull(item.keyType);
            entry["operation"] = TextOrNull(item.operation);
            entry["configKey"] = TextOrNull(item.configKey);
            entry["configName"] = TextOrNull(item.configName);
            entry["state"] = TextOrNull(item.state);
            entry["stateName"] = TextOrNull(admin::StateName(item.state));
            entry["result"] = TextOrNull(item.resultCode);
            entry["message"] = TextOrNull(item.description);
            entry["executionTime"] = TextOrNull(item.executionTime);
            // A default-made JSON value is null, which is what an item without a modification time
            // gets.
            entry["modified"] = item.modified
                                    ? nlohmann::ordered_json(LocalTimeText(*item.modified))
                                    : nlohmann::ordered_json();
            listing.push_back(std::move(entry));
        }
        PrintJson(&listing);
        return kExitOk;
    }
    if (items.empty()) {
        std::printf("no items in ProvManager\n");
        return kExitOk;
    }
    // The widths here must match those of the row format below. They are minimum widths: a longer
    // value is not cut but pushes the rest of its row to the right, so the message, which has no
    // width, comes last.
    std::printf("%-4s %-12s %-11s %-8s %-20s %-10s %-9s %-24s %-19s %s\n", "#", "section", "kind",
                "op", "ConfigKey", "state", "result", "execution (UTC)", "modified (local)",
                "message");
    for (const admin::QueueItem& item : items) {
        const bool key = item.kind == admin::QueueItemKind::kKey;
        // The "op" column holds the key type for key items and the operation for the others; in
        // the JSON they are separate members.
        const std::string operation = key ? item.keyType : item.operation;
        // The strings returned by StateName and LocalTimeText are temporaries that live until the
        // end of this full expression, so their c_str() pointers stay valid for printf. The cast
        // makes the number match %lu. An empty message is left blank and gets no dash.
        std::printf("%-4lu %-12s %-11s %-8s %-20s %-10s %-9s %-24s %-19s %s\n",
                    static_cast<unsigned long>(item.number), item.section.c_str(),
                    KindName(item.kind), operation.empty() ? "-" : operation.c_str(),
                    item.configKey.empty() ? "-" : item.configKey.c_str(),
                    item.state.empty() ? "-" : admin::StateName(item.state).c_str(),
                    item.resultCode.empty() ? "-" : item.resultCode.c_str(),
                    item.executionTime.empty() ? "-" : item.executionTime.c_str(),
                    item.modified ? LocalTimeText(*item.modified).c_str() : "-",
                    item.description.c_str());
    }
    return kExitOk;
}

}  // namespace

void AddStatusCommand(CLI::App* app, CommandAction* action) {
    // Shared with the action, which runs after this function has returned; CLI11 writes the parsed
    // values into the same object.
    auto options = std::make_shared<StatusOptions>();
    CLI::App* command = AddCommand(
        app, "status",
        "List the provisioning queue with each item's result\n"
        "Every item of the provisioning queue (ProvManager): its number, kind (instruction or "
        "key), operation, ConfigKey, state (new, retrieved, completed), result word and message "
        "as the last pass wrote them, execution time (UTC) and when its section was last "
        "written (local time).",
        kStatusCommand);
    command->add_flag("--json", options->json,
                      "Print a JSON array (a value the item lacks, shown as -, is null)");
    CLI::Option* store = command->add_option(
        "--store", options->store,
        "Without a home, as an administrator's role: the server store of this libpq connection "
        "string or URI (no password in it); without --user, list its users with a published "
        "key (JSON: an array of {\"user\", \"publicKeyBytes\"})");
    CLI::Option* user = command->add_option("--user", options->user,
                                            "With --store: read this user's (store owner's) queue");
    // --user without --store is refused while parsing, so RunStatus never has to deal with a user
    // but no server. The reverse is allowed and lists the users.
    user->needs(store);
    SetAction(command, action, [options](const CommandContext&) { return RunStatus(*options); });
}

}  // namespace cli
