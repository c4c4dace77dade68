// What every subcommand's registration shares: the command with the exit
// code footer, the passphrase options, and the action that main runs once
// the command line is parsed.
//
// Each command file offers one Add...Command(CLI::App* app, CommandAction*
// action) that adds its subcommands to `app`; when one of them is given,
// parsing sets *action to the code that runs it.
#pragma once

#include <CLI/CLI.hpp>
#include <functional>

#include "agent/Passphrase.h"

namespace cli {

// Runs the chosen subcommand; returns its exit code (ExitCodes.h).
using CommandAction = std::function<int()>;

// A subcommand of `parent` with the exit code table as its footer.
CLI::App* AddCommand(CLI::App* parent, const char* name, const char* description);

// --passphrase-file and --passphrase-fd into *source; both need `protect`
// when it is given (the flag that asks for protected values).
void AddPassphraseOptions(CLI::App* command, PassphraseSource* source, CLI::Option* protect);

// When `command` is given, *action becomes `run`.
void SetAction(CLI::App* command, CommandAction* action, CommandAction run);

}  // namespace cli
