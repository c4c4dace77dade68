// `wendaro events`: the event manager's log, one JSON object per line, in
// the order written (newest last). The log is where the machine hive's
// EventManager "LogFile" says (relative paths from the home), else
// events.log in the home; no log yet shows nothing. --follow goes on
// printing the lines appended afterwards, looking at the file a few times a
// second, until it is interrupted.

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <memory>
#include <string>
#include <thread>

#include "agent/FileChecks.h"
#include "agent/HomeCheck.h"
#include "cli/Commands.h"
#include "cli/ExitCodes.h"
#include "cli/ValueText.h"
#include "components/eventlog/LogFile.h"

namespace cli {

namespace {

constexpr auto kFollowInterval = std::chrono::milliseconds(200);

struct EventsOptions {
    std::optional<size_t> last;  // -n
    bool follow = false;
    bool json = false;
    // Hidden, for tests: --follow ends after this many appended lines.
    std::optional<size_t> followLimit;
};

// One line as shown: "time  Type  Category  Field1" and any further fields
// as name=value; a line that is not a JSON object as it is.
std::string ShowLine(const std::string& line) {
    const nlohmann::ordered_json event =
        nlohmann::ordered_json::parse(line, nullptr, /*allow_exceptions=*/false);
    if (!event.is_object()) return line;
    std::string shown;
    for (const char* name : {"time", "Type", "Category", "Field1"}) {
        const auto found = event.find(name);
        if (!shown.empty()) shown += "  ";
        shown += found != event.end() && found->is_string() ? found->get<std::string>() : "-";
    }
    for (const auto& [name, value] : event.items()) {
        if (name == "time" || name == "Type" || name == "Category" || name == "Field1") continue;
        shown += "  " + name + "=" + (value.is_string() ? value.get<std::string>() : value.dump());
    }
    return shown;
}

nlohmann::ordered_json JsonOf(const std::string& line) {
    nlohmann::ordered_json event =
        nlohmann::ordered_json::parse(line, nullptr, /*allow_exceptions=*/false);
    return event.is_discarded() ? nlohmann::ordered_json(line) : event;
}

// Reads the complete lines of `path` from *offset on, and moves *offset past
// them; a line without its newline yet is left for the next read. A file
// shorter than *offset was replaced: it is read from its start. No log is no
// line; a log that is not a regular file (a link, a FIFO) is never read:
// false with *message.
bool ReadLines(const std::string& path, std::uint64_t* offset, std::deque<std::string>* lines,
               std::string* message) {
    agent::CDescriptor file;
    std::uint64_t size = 0;
    const agent::FileCheck opened =
        agent::OpenChecked(path, agent::EventLogRule(), &file, message, &size);
    if (opened == agent::FileCheck::kMissing) return true;
    if (opened != agent::FileCheck::kOk) return false;
    if (size < *offset) *offset = 0;
    std::string partial;
    char chunk[65536];
    for (std::uint64_t at = *offset;;) {
        const long long got = agent::ReadAt(file, at, chunk, sizeof chunk);
        if (got <= 0) break;
        at += static_cast<std::uint64_t>(got);
        partial.append(chunk, static_cast<size_t>(got));
        for (size_t newline; (newline = partial.find('\n')) != std::string::npos;) {
            lines->push_back(partial.substr(0, newline));
            partial.erase(0, newline + 1);
            *offset += newline + 1;
        }
    }
    return true;
}

int RunEvents(const EventsOptions& options) {
    std::string message;
    if (!agent::CheckHome(agent::HomeUse::kExisting, &message)) return Fail(kExitSetup, message);
    const std::string path = eventlog::LogFilePath();

    std::uint64_t offset = 0;
    std::deque<std::string> lines;
    if (!ReadLines(path, &offset, &lines, &message)) {
        return Fail(kExitSetup, "cannot read the event log " + message);
    }
    if (options.last) {
        while (lines.size() > *options.last) lines.pop_front();
    }
    if (options.json && !options.follow) {
        nlohmann::ordered_json listing = nlohmann::ordered_json::array();
        for (const std::string& line : lines) listing.push_back(JsonOf(line));
        PrintJson(&listing);
        return kExitOk;
    }
    const auto print = [&options](const std::string& line) {
        const std::string shown = options.json ? JsonOf(line).dump() : ShowLine(line);
        std::printf("%s\n", shown.c_str());
    };
    for (const std::string& line : lines) print(line);
    std::fflush(stdout);
    if (!options.follow) return kExitOk;

    // Everything up to `offset` is printed; what comes after it is new.
    for (size_t printed = 0;;) {
        std::deque<std::string> appended;
        (void)ReadLines(path, &offset, &appended, &message);
        for (const std::string& line : appended) {
            print(line);
            if (options.followLimit && ++printed >= *options.followLimit) {
                std::fflush(stdout);
                return kExitOk;
            }
        }
        std::fflush(stdout);
        std::this_thread::sleep_for(kFollowInterval);
    }
}

}  // namespace

void AddEventsCommand(CLI::App* app, CommandAction* action) {
    auto options = std::make_shared<EventsOptions>();
    CLI::App* command = AddCommand(
        app, "events",
        "Show the event log, newest last\n"
        "The event log (the machine hive's EventManager LogFile, else events.log in the home): "
        "one event per line, newest last, as time, Type, Category and Field1.",
        kEventsCommand);
    command->add_option("-n,--lines", options->last, "Show only the last N events");
    command->add_flag("--follow", options->follow,
                      "Then go on showing events as they are appended, until interrupted "
                      "(Ctrl-C)");
    command->add_flag("--json", options->json,
                      "Print the events as a JSON array of the logged objects (with --follow: "
                      "one object per line); a line that is not JSON is given as a string");
    command->add_option("--follow-limit", options->followLimit)->group("");
    SetAction(command, action, [options](const CommandContext&) { return RunEvents(*options); });
}

}  // namespace cli
