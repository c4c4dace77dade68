// How every command of wendaro is registered, in one way: each command file
// offers one Add...Command(CLI::App* app, CommandAction* action) (declared
// in Commands.h) that adds its subcommand to `app` with AddCommand, its
// options, and with SetAction the code that runs it; main parses the command
// line and runs the action of the command given.
//
// A command's description is its one-line summary, which its parent's --help
// lists, then (after a newline) its details, which only its own --help shows:
// one paragraph per line, wrapped to the terminal, a line that begins with a
// space kept as it is. Its footer is the exit codes it returns (ExitCodes.h).
// --home, an option of the top level, is taken before or after the command.
#pragma once

#include <CLI/CLI.hpp>
#include <functional>
#include <string>

#include "agent/Passphrase.h"

namespace cli {

// What main hands the action of the command given.
struct CommandContext {
    std::string home;  // --home as given; empty when it was not
};

// Runs the chosen subcommand; returns its exit code (ExitCodes.h).
using CommandAction = std::function<int(const CommandContext& context)>;

// The top level: the name "wendaro", the help layout, --version, the exit
// code summary, and --home accepted after a subcommand too.
void SetUpCommandLine(CLI::App* app, std::string* home);

// A subcommand of `parent` whose footer lists the exit codes of `commands`
// (CommandBit).
CLI::App* AddCommand(CLI::App* parent, const char* name, const std::string& description,
                     unsigned commands);

// --passphrase-file and --passphrase-fd into *source; both need `protect`
// when it is given (the flag that asks for protected values).
void AddPassphraseOptions(CLI::App* command, agent::PassphraseSource* source, CLI::Option* protect);

// Where a command's home comes from.
enum class HomeRule {
    // --home, else $WENDARO_HOME, else the user's data folder; with none of
    // them the command fails with exit code 3 before it runs.
    kRequired,
    // --home, else a home the command makes itself.
    kOwnUnlessGiven,
};

// When `command` is given, *action becomes `run`, behind the home check of
// `rule`.
void SetAction(CLI::App* command, CommandAction* action, CommandAction run,
               HomeRule rule = HomeRule::kRequired);

}  // namespace cli
