// The wendaro command.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    CLI::App app{"wendaro: provisions administrators' encrypted credential instructions"};
    app.set_version_flag("--version", std::string("wendaro ") + WENDARO_VERSION);
    std::string home;
    app.add_option("--home", home, "Installation folder (default: $WENDARO_HOME, else the user's data folder)");
    app.require_subcommand(0, 1);
    CLI11_PARSE(app, argc, argv);
    if (!home.empty()) setenv("WENDARO_HOME", home.c_str(), 1);
    return 0;
}
