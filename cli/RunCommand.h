// wendaro run: one provisioning pass, as the agent runs it, with a line per
// step while it runs and a summary at the end (or a JSON summary).
#pragma once

#include "agent/AgentTypes.h"

namespace cli {

// Exit codes of run beyond the common ones (ExitCodes.h, which also has
// kExitBusy: another pass held the pass mutex).
enum RunExitCode : int {
    kExitPassFailed = 6,  // the pass returned E_FAIL, or posted no completion message
};

inline constexpr char kRunExitCodeHelp[] =
    "Exit codes:\n"
    "  0  the pass ended with S_OK\n"
    "  2  usage error\n"
    "  3  setup error: no home, an unsafe home or one not set up for a pass\n"
    "     (a hive or the template file missing or empty), a damaged registry\n"
    "     hive or store database, no module or the module refused to load, or\n"
    "     the passphrase could not be checked\n"
    "  4  authentication failed: wrong passphrase, unsafe passphrase file, or the\n"
    "     prompt was cancelled (end of input, Ctrl-C)\n"
    "  6  the pass failed (E_FAIL) for another reason\n"
    "  7  busy: another pass holds the pass mutex, or one ended holding it (the\n"
    "     module released it then: run again)\n";

struct RunOptions {
    agent::AgentOptions agent;
    bool json = false;
};

int RunPass(const RunOptions& options);

}  // namespace cli
