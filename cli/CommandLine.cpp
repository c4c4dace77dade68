#include "cli/CommandLine.h"

#include <sstream>
#include <utility>

#include "cli/ExitCodes.h"
#include "platform/Home.h"

namespace cli {

namespace {

// Help lines are at most this long, for a terminal of 80 columns.
constexpr std::size_t kHelpWidth = 79;
// Where option descriptions begin, and where command summaries do.
constexpr std::size_t kHelpColumn = 26;
constexpr std::size_t kSummaryColumn = 13;

// The first line of a description, and the rest.
std::pair<std::string, std::string> SplitDescription(const std::string& description) {
    const std::size_t newline = description.find('\n');
    if (newline == std::string::npos) return {description, std::string()};
    return {description.substr(0, newline), description.substr(newline + 1)};
}

// CLI11's layout, with a command's summary alone in the lists, its details
// in its own help, and every description wrapped to kHelpWidth.
class CHelpFormatter : public CLI::Formatter {
  public:
    CHelpFormatter() { column_width(kHelpColumn); }

    std::string make_description(const CLI::App* app) const override {
        const auto [summary, details] = SplitDescription(app->get_description());
        if (summary.empty()) return std::string();
        std::string text = WrapText(summary, kHelpWidth, 0) + "\n";
        // Details: paragraphs, one per line, each wrapped; a line that
        // begins with a space is shown as it is, after the one before.
        std::istringstream lines(details);
        for (std::string line; std::getline(lines, line);) {
            text += !line.empty() && line.front() == ' '
                        ? line + "\n"
                        : "\n" + WrapText(line, kHelpWidth, 0) + "\n";
        }
        return details.empty() ? text : text + "\n";
    }

    std::string make_subcommand(const CLI::App* sub) const override {
        std::ostringstream out;
        CLI::detail::format_help(out, sub->get_display_name(true),
                                 WrapText(SplitDescription(sub->get_description()).first,
                                          kHelpWidth - kSummaryColumn, 0),
                                 kSummaryColumn);
        return out.str();
    }

    std::string make_option_desc(const CLI::Option* option) const override {
        return WrapText(CLI::Formatter::make_option_desc(option), kHelpWidth - kHelpColumn, 0);
    }
};

}  // namespace

void SetUpCommandLine(CLI::App* app, std::string* home) {
    // The usage line says "wendaro" whatever path started it.
    app->name("wendaro");
    app->formatter(std::make_shared<CHelpFormatter>());
    app->set_version_flag("--version", std::string("wendaro ") + WENDARO_VERSION);
    app->footer(ExitCodeSummary());
    app->add_option("--home", *home,
                    "Home folder, before or after the command (default: $WENDARO_HOME, else "
                    "$XDG_DATA_HOME/wendaro, else ~/.local/share/wendaro)")
        ->type_name("DIR");
    app->require_subcommand(1);
    // Subcommands made after this pass what they do not know to their
    // parent, so that --home is taken after them as well.
    app->fallthrough();
}

CLI::App* AddCommand(CLI::App* parent, const char* name, const std::string& description,
                     unsigned commands) {
    CLI::App* command = parent->add_subcommand(name, description);
    command->footer(ExitCodeFooter(commands));
    return command;
}

void AddPassphraseOptions(CLI::App* command, agent::PassphraseSource* source,
                          CLI::Option* protect) {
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

void SetAction(CLI::App* command, CommandAction* action, CommandAction run, HomeRule rule) {
    command->final_callback([action, run = std::move(run), rule] {
        *action = [run, rule](const CommandContext& context) {
            if (rule == HomeRule::kRequired && detail::HomeDirectory().empty()) {
                return Fail(kExitSetup, detail::kNoHomeMessage);
            }
            return run(context);
        };
    });
}

}  // namespace cli
