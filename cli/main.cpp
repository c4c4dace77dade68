// The wendaro command: one executable with a subcommand per task, each
// registered by its own file (Commands.h).
#include <CLI/CLI.hpp>
#include <cstdlib>
#include <string>

#include "agent/CoreDumps.h"
#include "cli/CommandLine.h"
#include "cli/Commands.h"
#include "cli/ExitCodes.h"
#include "cli/System.h"

int main(int argc, char** argv) {
    // Most commands read a secret (the passphrase, a password, an import
    // file): none of it may reach a core file, whichever command crashes.
    (void)agent::DisableCoreDumps();
    CLI::App app{"wendaro: applies administrators' encrypted credential instructions"};
    std::string home;
    cli::SetUpCommandLine(&app, &home);
    cli::CommandAction action;
    for (auto add : {cli::AddInitCommand, cli::AddRunCommand, cli::AddQueueCommand,
                     cli::AddStatusCommand, cli::AddCredsCommand, cli::AddEventsCommand,
                     cli::AddStoreCommand, cli::AddDemoCommand, cli::AddSelfCheckCommand}) {
        add(&app, &action);
    }

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        // --help and --version end here too, with code 0.
        if (error.get_exit_code() == 0) return app.exit(error);
        return cli::Fail(cli::kExitUsage, std::string(error.what()) + " (see --help)");
    }
    if (!action) return cli::Fail(cli::kExitUsage, "no command given (see --help)");
    if (!home.empty()) cli::SetEnvironment("WENDARO_HOME", home);
    return action(cli::CommandContext{home});
}
