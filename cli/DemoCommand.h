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
#pragma once

#include <string>

namespace cli {

inline constexpr char kDemoExitCodeHelp[] =
    "Exit codes:\n"
    "  0  every step succeeded and every instruction ended as expected\n"
    "  2  usage error\n"
    "  3  setup error: the home or its files cannot be made, or a step cannot start\n"
    "  5  the --home folder holds files already\n"
    "  6  an instruction did not end as expected\n"
    "  other: the exit code of the step that failed (see its --help)\n";

struct DemoOptions {
    // The --home given on the command line; empty: a new folder under the
    // system's temporary folder. A given folder must be new or empty.
    std::string home;
};

int RunDemo(const DemoOptions& options);

}  // namespace cli
