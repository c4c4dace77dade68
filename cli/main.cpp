// The wendaro command: one executable with a subcommand per task.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "cli/SelfCheck.h"
#include "platform/Home.h"

int main(int argc, char** argv) {
    CLI::App app{"wendaro: applies administrators' encrypted credential instructions"};
    app.set_version_flag("--version", std::string("wendaro ") + WENDARO_VERSION);
    std::string home;
    app.add_option("--home", home,
                   "Installation folder (default: $WENDARO_HOME, else $XDG_DATA_HOME/wendaro, "
                   "else ~/.local/share/wendaro)");
    app.require_subcommand(1);

    CLI::App* selfcheck =
        app.add_subcommand("selfcheck", "Check the platform layer in the installation folder");

    CLI11_PARSE(app, argc, argv);
    if (!home.empty()) setenv("WENDARO_HOME", home.c_str(), 1);
    if (detail::HomeDirectory().empty()) {
        std::fprintf(stderr, "wendaro: %s\n", detail::kNoHomeMessage);
        return 1;
    }

    if (selfcheck->parsed()) return RunSelfCheck();
    return 0;
}
