// The wendaro command's exit codes, and its one way of reporting a failure:
// one line on standard error, then a non-zero code that scripts can test.
#pragma once

#include <string>

#include "agent/Passphrase.h"

namespace cli {

enum ExitCode : int {
    kExitOk = 0,
    kExitAbsent = 1,          // the value or section asked for does not exist
    kExitUsage = 2,           // the command line is wrong
    kExitSetup = 3,           // no home, a damaged hive or database, a missing component
    kExitAuthentication = 4,  // wrong passphrase, or the prompt was cancelled
    kExitExists = 5,          // init: the home is set up already, or not empty (see --force)
    // 6 is left to the run command (its pass failed).
    kExitBusy = 7,     // a pass held the pass mutex for longer than the wait
    kExitRefused = 8,  // queue: input the home cannot take (nothing was queued)
};

// The table above as the --help footers show it.
inline constexpr char kExitCodeHelp[] =
    "Exit codes:\n"
    "  0  success\n"
    "  1  the value or section asked for does not exist (nothing is printed)\n"
    "  2  usage error\n"
    "  3  setup error: no home, an unsafe home (a file of it another user's,\n"
    "     writable by others or a link), a damaged registry hive or store\n"
    "     database, no store server, or a file that cannot be read or written\n"
    "  4  authentication failed: wrong passphrase, unsafe passphrase file,\n"
    "     or the prompt was cancelled\n"
    "  5  init: the home is set up already, or the folder is not empty (give\n"
    "     --force)\n"
    "  7  busy: a provisioning pass held the pass mutex for longer than --wait\n"
    "  8  queue: refused, nothing queued: an unknown ConfigKey, no published key\n"
    "     for the user, an unsafe secret or import file, a bad import entry\n";

// Prints "wendaro: <message>" on standard error and returns `code`.
int Fail(int code, const std::string& message);

// The exit code for a passphrase that could not be had.
int ExitCodeOf(PassphraseStatus status);

}  // namespace cli
