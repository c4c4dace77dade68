#include "cli/CommandLine.h"

#include <utility>

#include "cli/ExitCodes.h"

namespace cli {

CLI::App* AddCommand(CLI::App* parent, const char* name, const char* description) {
    CLI::App* command = parent->add_subcommand(name, description);
    command->footer(kExitCodeHelp);
    return command;
}

void AddPassphraseOptions(CLI::App* command, PassphraseSource* source, CLI::Option* protect) {
    CLI::Option* file = command->add_option(
        "--passphrase-file", source->file,
        "Read the passphrase from the first line of FILE (a regular file that only its owner "
        "may read and write) instead of the terminal");
    CLI::Option* descriptor =
        command
            ->add_option("--passphrase-fd", source->descriptor,
                         "Read the passphrase from open descriptor N, up to its first newline")
            ->check(CLI::NonNegativeNumber);
    file->excludes(descriptor);
    if (protect != nullptr) {
        file->needs(protect);
        descriptor->needs(protect);
    }
}

void SetAction(CLI::App* command, CommandAction* action, CommandAction run) {
    command->final_callback([action, run = std::move(run)] { *action = run; });
}

}  // namespace cli
