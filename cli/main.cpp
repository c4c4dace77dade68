// The wendaro command: one executable with a subcommand per task.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "agent/CoreDumps.h"
#include "cli/AdminCommands.h"
#include "cli/CommandLine.h"
#include "cli/DemoCommand.h"
#include "cli/ExitCodes.h"
#include "cli/InitCommand.h"
#include "cli/RunCommand.h"
#include "cli/SelfCheck.h"
#include "cli/StoreCommand.h"
#include "platform/Home.h"

using cli::AddCommand;
using cli::AddPassphraseOptions;

int main(int argc, char** argv) {
    // Most commands read a secret (the passphrase, a password, an import
    // file): none of it may reach a core file, whichever command crashes.
    (void)agent::DisableCoreDumps();
    CLI::App app{"wendaro: applies administrators' encrypted credential instructions"};
    app.set_version_flag("--version", std::string("wendaro ") + WENDARO_VERSION);
    app.footer(cli::kExitCodeHelp);
    std::string home;
    app.add_option("--home", home,
                   "Installation folder (default: $WENDARO_HOME, else $XDG_DATA_HOME/wendaro, "
                   "else ~/.local/share/wendaro)");
    app.require_subcommand(1);

    CLI::App* selfcheck =
        AddCommand(&app, "selfcheck", "Check the platform layer in the installation folder");

    cli::InitOptions init;
    CLI::App* initCommand = AddCommand(
        &app, "init",
        "Set up the installation folder: both registry hives, the application template file "
        "and the credential store with the passphrase (asked twice at the terminal)");
    initCommand->add_flag("--force", init.force,
                          "Write the settings and the template file of an existing home again "
                          "(an existing store keeps its passphrase)");
    initCommand
        ->add_option("--templates", init.templates,
                     "Copy this application template file instead of writing the sample")
        ->check(CLI::ExistingFile);
    AddPassphraseOptions(initCommand, &init.passphrase, nullptr);

    cli::RunOptions run;
    CLI::App* runCommand = AddCommand(
        &app, "run",
        "Run one provisioning pass as the agent does: load the module, give it a host window "
        "and the user's authentication (the passphrase, asked only when the pass needs it), "
        "and report each step as it happens");
    runCommand->footer(cli::kRunExitCodeHelp);
    runCommand->add_flag("--json", run.json,
                         "Print only a JSON summary instead of the steps and the summary line");
    runCommand->add_flag("--answer-from-thread", run.agent.answerFromThread,
                         "Answer the authentication request from another thread after "
                         "Authenticate has returned (the view then waits in its message pump)");
    AddPassphraseOptions(runCommand, &run.agent.passphrase, nullptr);

    CLI::App* demo = AddCommand(
        &app, "demo",
        "Show the whole story in a fresh home: init, a first pass publishing the key, an "
        "administrator queuing instructions, a second pass applying them, then status, creds "
        "and events. Without --home the home is a new temporary folder; a given one must be "
        "new or empty. The home is kept for a second look");
    demo->footer(cli::kDemoExitCodeHelp);

    cli::StoreOptions store;
    CLI::App* storeCommand =
        AddCommand(&app, "store", "Read, list and write the credential store's raw values");
    storeCommand->require_subcommand(1);
    CLI::App* sections = AddCommand(storeCommand, "sections", "List the sections");
    sections->add_flag("--json", store.json, "Print a JSON array");
    CLI::App* list = AddCommand(storeCommand, "list", "List a section's values");
    list->add_option("SECTION", store.section)->required();
    list->add_flag("--json", store.json, "Print a JSON object");
    CLI::App* get =
        AddCommand(storeCommand, "get", "Print a value: text as text, anything else as hex digits");
    get->add_option("SECTION", store.section)->required();
    get->add_option("NAME", store.name)->required();
    get->add_flag("--hex", store.hex, "Print one line of hex digits, whatever the value");
    CLI::App* set = AddCommand(storeCommand, "set", "Write a value, and save");
    set->add_option("SECTION", store.section)->required();
    set->add_option("NAME", store.name)->required();
    CLI::Option_group* value = set->add_option_group("value", "The value, exactly one of");
    value->add_option("--text", store.text, "Text, stored with its terminating NUL");
    value->add_option("--hex", store.hexValue, "Bytes as hex digits (\"\" for no bytes)");
    value->add_option("--u32", store.counter, "A counter: 4 bytes, least significant first");
    value->add_option("--file", store.file, "The bytes of FILE")->check(CLI::ExistingFile);
    value->require_option(1);
    CLI::App* remove = AddCommand(storeCommand, "delete",
                                  "Delete a section with all its values, or one value, and save");
    remove->add_option("SECTION", store.section)->required();
    remove->add_option("NAME", store.name);
    for (CLI::App* command : {list, get, set}) {
        CLI::Option* protect = command->add_flag(
            "--protect", store.protect, "Read or write protected values (asks for the passphrase)");
        AddPassphraseOptions(command, &store.passphrase, protect);
    }
    cli::CommandAction action;
    cli::AddQueueCommand(&app, &action);
    cli::AddStatusCommand(&app, &action);
    cli::AddCredsCommand(&app, &action);
    cli::AddEventsCommand(&app, &action);

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        // --help and --version end here too, with code 0.
        if (error.get_exit_code() == 0) return app.exit(error);
        return cli::Fail(cli::kExitUsage, std::string(error.what()) + " (see --help)");
    }
    // The demo makes a home of its own unless --home names one; it never
    // uses $WENDARO_HOME or the user's data folder.
    if (demo->parsed()) return cli::RunDemo({home});
    if (!home.empty()) setenv("WENDARO_HOME", home.c_str(), 1);
    if (detail::HomeDirectory().empty()) return cli::Fail(cli::kExitSetup, detail::kNoHomeMessage);

    if (action) return action();
    if (selfcheck->parsed()) return RunSelfCheck();
    if (initCommand->parsed()) return cli::RunInit(init);
    if (runCommand->parsed()) return cli::RunPass(run);
    const std::pair<CLI::App*, cli::StoreAction> actions[] = {
        {sections, cli::StoreAction::kSections}, {list, cli::StoreAction::kList},
        {get, cli::StoreAction::kGet},           {set, cli::StoreAction::kSet},
        {remove, cli::StoreAction::kDelete},
    };
    for (const auto& [command, action] : actions) {
        if (!command->parsed()) continue;
        store.action = action;
        return cli::RunStore(store);
    }
    return cli::kExitOk;
}
