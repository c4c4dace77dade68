// `wendaro demo`: the whole story of provisioning in a fresh home, told with
// a heading per step: init, a first pass that publishes the user's key, an
// administrator queuing instructions (an ADD, a second ADD, a MODIFY, a
// DELETE and an ADD that the template check refuses), a second pass that
// applies them, then status, creds and events.
//
// Every step is the wendaro command itself, started as a child process of
// this executable with the command line a user would type (printed before
// it runs), so the demo has no code path of its own: parsing, exit codes and
// output are the commands', and each pass loads and unloads the module in a
// process of its own as the agent does. The demo supplies only the inputs:
// a random passphrase and the instructions' passwords, written to private
// files in the home's "demo" folder (never printed), and the instruction
// fields, applications of the sample template file that init writes.
//
// After the second pass the demo reads each instruction's result and
// compares it with the expected one. Exit code 0 when every step succeeded
// and every result is the expected one; otherwise one line saying which step
// or result went wrong, and the failing step's own exit code (or 6 for an
// unexpected result).
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "admin/TimeText.h"
#include "agent/ProvisioningSnapshot.h"
#include "cli/Commands.h"
#include "cli/ExitCodes.h"
#include "cli/Installation.h"
#include "cli/System.h"
#include "components/store/StoreSettings.h"
#include "platform/Home.h"
#include "platform/SecretBytes.h"

namespace cli {
namespace {

struct DemoOptions {
    // The --home given on the command line; empty: a new folder under the
    // system's temporary folder. A given folder must be new or empty.
    std::string home;
};

constexpr char kDemoFolder[] = "demo";
constexpr char kHomeVariable[] = "$H";

// One instruction the administrator queues, and the result word the second
// pass must leave in it.
struct DemoInstruction {
    const char* what;                    // told before the command
    std::vector<std::string> arguments;  // after "queue"; "@name" is the secret file `name`
    const char* expected;
};

// Applications of the sample template file (TemplateSample.cpp): Ledger
// uses a user id and a password; Intranet a user id, a password and the
// fourth field. Execution times are a second apart, so the pass applies them
// in this order: the MODIFY finds what the second ADD wrote, the DELETE what
// the first wrote, and the last ADD gives Ledger a fourth field, which its
// template does not use.
std::vector<DemoInstruction> DemoInstructions() {
    return {
        {"ADD: alice's Ledger credential (user id and password)",
         {"add", "--config-key", "Ledger", "--config-name", "Ledger", "--user-id", "alice",
          "--password-file", "@ledger-password"},
         "SUCCESS"},
        {"ADD: alice's Intranet credential (user id, password, domain in the fourth field)",
         {"add", "--config-key", "Intranet", "--config-name", "Intranet", "--user-id", "alice",
          "--password-file", "@intranet-password", "--fourth", "CORP"},
         "SUCCESS"},
        {"MODIFY: a new password for alice's Intranet credential",
         {"modify", "--config-key", "Intranet", "--user-id", "alice", "--password-file",
          "@intranet-new-password"},
         "SUCCESS"},
        {"DELETE: alice's Ledger credential",
         {"delete", "--config-key", "Ledger", "--user-id", "alice"},
         "SUCCESS"},
        {"ADD that fails: a fourth field for Ledger, whose template uses none",
         {"add", "--config-key", "Ledger", "--user-id", "bob", "--password-file",
          "@ledger-password", "--fourth", "CORP"},
         "FAILED"},
    };
}

const char* const kSecretFiles[] = {"passphrase", "ledger-password", "intranet-password",
                                    "intranet-new-password"};

// A random text of 32 hex digits after `prefix`, in memory that is wiped.
SecretBytes RandomSecret(const char* prefix) {
    std::random_device random;
    SecretBytes text(prefix, prefix + std::strlen(prefix));
    static const char kDigits[] = "0123456789abcdef";
    for (int i = 0; i < 4; ++i) {
        unsigned bits = random();
        for (int j = 0; j < 8; ++j, bits >>= 4) text.push_back(kDigits[bits & 15]);
    }
    text.push_back('\n');
    return text;
}

// Whether `path` is a folder with nothing in it.
bool IsEmptyFolder(const std::string& path) {
    std::error_code error;
    return std::filesystem::is_directory(path, error) && std::filesystem::is_empty(path, error) &&
           !error;
}

class CDemo {
  public:
    explicit CDemo(const DemoOptions& options) : options_(options) {}
    int Run();

  private:
    // Makes the home and the secret files; prints where they are.
    int Prepare();
    // Prints the heading of the next step.
    void Heading(const std::string& title);
    // Runs `wendaro --home H <arguments>`, printing the command line first;
    // "@name" arguments are the secret file `name`. Returns its exit code.
    int Command(const std::vector<std::string>& arguments);
    // A failed step: one line, and the code to exit with.
    int StepFailed(const std::vector<std::string>& arguments, int code);
    // Compares the instructions' results with the expected ones.
    bool CheckResults(const std::vector<DemoInstruction>& instructions);
    std::string Shown(const std::string& text) const;

    const DemoOptions& options_;
    std::string home_;
    int step_ = 0;
};

int CDemo::Prepare() {
    if (options_.home.empty()) {
        std::string message;
        if (!MakeTemporaryFolder("wendaro-demo-", &home_, &message)) {
            return Fail(kExitSetup, "cannot make a temporary home: " + message);
        }
    } else {
        std::error_code error;
        home_ = std::filesystem::absolute(options_.home, error).lexically_normal().string();
        while (home_.size() > 1 && (home_.back() == '/' || home_.back() == '\\')) home_.pop_back();
        if (PathExists(home_) && !IsEmptyFolder(home_)) {
            return Fail(kExitExists, "the demo needs a new or empty folder, and " + home_ +
                                         " holds files already (give another --home, or none "
                                         "for a temporary one)");
        }
        if (!detail::EnsurePrivateDirectory(home_)) {
            return Fail(kExitSetup, "cannot make the home " + home_ + ": " + std::strerror(errno));
        }
    }
    const std::string folder = home_ + "/" + kDemoFolder;
    if (!detail::EnsurePrivateDirectory(folder)) {
        return Fail(kExitSetup, "cannot make " + folder + ": " + std::strerror(errno));
    }
    for (const char* name : kSecretFiles) {
        std::string message;
        const SecretBytes secret = RandomSecret("demo-");
        if (!WriteNewPrivateFile(folder + "/" + name, secret.data(), secret.size(), &message)) {
            return Fail(kExitSetup, message);
        }
    }
    std::printf("wendaro demo: provisioning from a new home to applied instructions.\n");
    std::printf("Each step below is the wendaro command itself; the command lines use\n");
    std::printf("  H=%s\n", home_.c_str());
    std::printf("The passphrase and the passwords are random, in private files (%s)\n",
                kPrivateFileNote);
    std::printf("in $H/%s; they are never printed.\n", kDemoFolder);
    return kExitOk;
}

std::string CDemo::Shown(const std::string& text) const {
    std::string shown = text;
    for (size_t at = 0; (at = shown.find(home_, at)) != std::string::npos;) {
        shown.replace(at, home_.size(), kHomeVariable);
        at += sizeof(kHomeVariable) - 1;
    }
    return shown;
}

void CDemo::Heading(const std::string& title) {
    std::printf("\n== %d. %s\n", ++step_, title.c_str());
    std::fflush(stdout);
}

int CDemo::Command(const std::vector<std::string>& arguments) {
    std::vector<std::string> line = {ExecutablePath(), "--home", home_};
    for (const std::string& argument : arguments) {
        line.push_back(argument.front() == '@'
                           ? home_ + "/" + kDemoFolder + "/" + argument.substr(1)
                           : argument);
    }
    std::string shown = "$ wendaro";
    for (size_t i = 1; i < line.size(); ++i) {
        const std::string text = Shown(line[i]);
        const bool quote = text.find_first_of(" $") != std::string::npos;
        shown += quote ? " \"" + text + "\"" : " " + text;
    }
    std::printf("%s\n", shown.c_str());
    std::fflush(stdout);
    std::fflush(stderr);

    int code = kExitSetup;
    std::string message;
    if (!RunProgram(line, &code, &message)) {
        std::fprintf(stderr, "wendaro: demo: %s\n", message.c_str());
        return kExitSetup;
    }
    return code;
}

int CDemo::StepFailed(const std::vector<std::string>& arguments, int code) {
    // The subcommand's words, up to its first option.
    std::string command = "wendaro";
    for (size_t i = 0; i < arguments.size() && arguments[i].front() != '-'; ++i) {
        command += " " + arguments[i];
    }
    return Fail(code, "demo: step " + std::to_string(step_) + " (" + command +
                          ") failed with exit code " + std::to_string(code) +
                          "; the home is kept at " + home_);
}

bool CDemo::CheckResults(const std::vector<DemoInstruction>& instructions) {
    agent::ProvisioningSnapshot snapshot;
    std::string message;
    if (!agent::ReadProvisioningSnapshot(agent::ReadHomeStore(), &snapshot, &message)) {
        std::printf("check      cannot read the store: %s\n", message.c_str());
        return false;
    }
    bool expected = snapshot.instructions.size() == instructions.size();
    if (!expected) {
        std::printf("check      %zu instructions in the store, %zu queued\n",
                    snapshot.instructions.size(), instructions.size());
    }
    for (size_t i = 0; i < snapshot.instructions.size() && i < instructions.size(); ++i) {
        const agent::InstructionItem& item = snapshot.instructions[i];
        const bool completed = item.state == 2;
        const std::string result =
            completed ? item.resultCode : "not completed (" + item.resultCode + ")";
        const bool same = completed && item.resultCode == instructions[i].expected;
        expected = expected && same;
        std::printf("check      %s %s: %s%s\n", item.item.c_str(), instructions[i].what,
                    result.c_str(),
                    same ? " as expected"
                         : (std::string(", expected ") + instructions[i].expected).c_str());
    }
    return expected;
}

int CDemo::Run() {
    const auto started = std::chrono::steady_clock::now();
    if (const int code = Prepare(); code != kExitOk) return code;
    // The result check reads the demo's store, wherever WENDARO_HOME pointed.
    SetEnvironment("WENDARO_HOME", home_);

    struct Step {
        const char* title;
        std::vector<std::string> arguments;
    };
    const Step opening[] = {
        // --force: init makes a home only in an empty folder, and this one
        // holds the demo's folder of secret files already.
        {"init: the registry hives, the template file, the store with the passphrase (with "
         "--force, as the home holds the demo's secret files)",
         {"init", "--force", "--passphrase-file", "@passphrase"}},
        {"First pass: the module makes the user's key pair and publishes the public key",
         {"run", "--passphrase-file", "@passphrase"}},
    };
    for (const Step& step : opening) {
        Heading(step.title);
        if (const int code = Command(step.arguments); code != kExitOk) {
            return StepFailed(step.arguments, code);
        }
    }

    const std::vector<DemoInstruction> instructions = DemoInstructions();
    Heading("The administrator queues " + std::to_string(instructions.size()) +
            " instructions, encrypted for that key");
    // A minute ago, a second apart: due at once, and in this order.
    SYSTEMTIME now{};
    GetSystemTime(&now);
    now.wMilliseconds = 0;
    for (size_t i = 0; i < instructions.size(); ++i) {
        const SYSTEMTIME at = ShiftTime(now, std::chrono::seconds(i) - std::chrono::minutes(1));
        std::vector<std::string> arguments = {"queue"};
        arguments.insert(arguments.end(), instructions[i].arguments.begin(),
                         instructions[i].arguments.end());
        arguments.insert(arguments.end(), {"--at", FormatTimeText(at)});
        std::printf("-- %s (expected: %s)\n", instructions[i].what, instructions[i].expected);
        if (const int code = Command(arguments); code != kExitOk) {
            return StepFailed(arguments, code);
        }
    }

    Heading("Second pass: the module applies the instructions in order of execution time");
    const std::vector<std::string> pass = {"run", "--passphrase-file", "@passphrase"};
    if (const int code = Command(pass); code != kExitOk) return StepFailed(pass, code);
    const bool expected = CheckResults(instructions);

    const Step closing[] = {
        {"status: every instruction with its result", {"status"}},
        {"creds: the credential list, secrets masked", {"creds"}},
        {"events: the event log, one event per result written", {"events"}},
    };
    for (const Step& step : closing) {
        Heading(step.title);
        if (const int code = Command(step.arguments); code != kExitOk) {
            return StepFailed(step.arguments, code);
        }
    }

    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    if (!expected) {
        return Fail(kExitPassFailed,
                    "demo: an instruction did not end as expected (see the check lines above); "
                    "the home is kept at " +
                        home_);
    }
    std::printf(
        "\n== Done in %.1f s: every step succeeded and every instruction ended as "
        "expected.\n",
        seconds);
    std::printf("The home stays. Look at it again with:\n  H=%s\n", home_.c_str());
    for (const char* command : {"status", "creds", "events", "store sections",
                                "run --passphrase-file \"$H/demo/passphrase\""}) {
        std::printf("  wendaro --home \"$H\" %s\n", command);
    }
    std::printf("and remove it with: rm -r \"$H\"\n");
    return kExitOk;
}

}  // namespace

void AddDemoCommand(CLI::App* app, CommandAction* action) {
    CLI::App* command = AddCommand(
        app, "demo",
        "Show the whole story in a fresh home\n"
        "Init, a first pass publishing the key, an administrator queuing instructions, a "
        "second pass applying them, then status, creds and events, each step the wendaro "
        "command itself. Without --home the home is a new temporary folder; a given one must "
        "be new or empty. The home is kept for a second look. A step that fails ends the demo "
        "with that step's own exit code.",
        kDemoCommand);
    // The demo makes a home of its own unless --home names one; it never
    // uses $WENDARO_HOME or the user's data folder.
    SetAction(
        command, action,
        [](const CommandContext& context) { return CDemo(DemoOptions{context.home}).Run(); },
        HomeRule::kOwnUnlessGiven);
}

}  // namespace cli
