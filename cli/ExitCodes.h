// The wendaro command's exit codes, written once: WENDARO_EXIT_CODES is the
// table that the ExitCode enum, every --help footer and the README's table
// (ExitCodes_test checks that the README holds it) are made from; and the
// command's one way of reporting a failure: one line on standard error, then
// a non-zero code that scripts can test.
#pragma once

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <string>

#include "agent/Passphrase.h"

namespace cli {

// The commands, as the bits of a set: which commands return a code.
enum CommandBit : unsigned {
    kInitCommand = 1u << 0,
    kRunCommand = 1u << 1,
    kQueueCommand = 1u << 2,
    kStatusCommand = 1u << 3,
    kCredsCommand = 1u << 4,
    kEventsCommand = 1u << 5,
    kStoreCommand = 1u << 6,
    kDemoCommand = 1u << 7,
    kSelfCheckCommand = 1u << 8,
    kEveryCommand = (1u << 9) - 1,
};

// The command names, in the bits' order.
inline constexpr const char* kCommandNames[] = {"init",   "run",   "queue", "status",   "creds",
                                                "events", "store", "demo",  "selfcheck"};
static_assert(kEveryCommand == (1u << std::size(kCommandNames)) - 1, "a name for every bit");

// X(enumerator, code, word, commands, meaning): `word` names the code in the
// one-line summary of the top-level help, `commands` is the set that returns
// it, `meaning` the line a footer and the README give it.
#define WENDARO_EXIT_CODES(X)                                                                    \
    X(kExitOk, 0, "success", kEveryCommand, "success")                                           \
    X(kExitAbsent, 1, "absent", kStoreCommand,                                                   \
      "the value or section asked for is absent (nothing is printed)")                           \
    X(kExitUsage, 2, "usage", kEveryCommand, "usage: the command line is wrong")                 \
    X(kExitSetup, 3, "setup", kEveryCommand,                                                     \
      "setup: no home, an unsafe home (a file of it another user's, writable by others, or a "   \
      "link), a home not set up for a pass, a damaged registry hive or store database, a "       \
      "missing component or module, a file that cannot be read or written, a server store "      \
      "that cannot be reached or refuses the connection, its role or its user, or a failed "     \
      "check of the platform layer")                                                             \
    X(kExitAuthentication, 4, "authentication",                                                  \
      kInitCommand | kRunCommand | kQueueCommand | kCredsCommand | kStoreCommand,                \
      "authentication failed: a wrong passphrase, an unsafe passphrase file, or a prompt that "  \
      "was cancelled or ended")                                                                  \
    X(kExitExists, 5, "exists", kInitCommand | kDemoCommand,                                     \
      "the home is set up already, or the folder is not empty (init: give --force)")             \
    X(kExitPassFailed, 6, "pass failed", kRunCommand | kDemoCommand,                             \
      "the pass failed (E_FAIL, or no completion message), or an instruction of the demo did "   \
      "not end as expected")                                                                     \
    X(kExitBusy, 7, "busy",                                                                      \
      kRunCommand | kQueueCommand | kStatusCommand | kCredsCommand | kStoreCommand,              \
      "busy: another pass holds the pass mutex or ended holding it (run again), or held it for " \
      "longer than --wait; or, for a store on a server, another session (another machine's "     \
      "pass) held the user's lock for longer than --wait or the LockTimeout setting")            \
    X(kExitRefused, 8, "refused", kQueueCommand,                                                 \
      "nothing queued: an unknown ConfigKey, no published key for the user, an unsafe secret "   \
      "or import file, a bad import entry, or a Counter that no pass counts")

enum ExitCode : int {
#define WENDARO_EXIT_CODE_ENUMERATOR(name, code, word, commands, meaning) name = code,
    WENDARO_EXIT_CODES(WENDARO_EXIT_CODE_ENUMERATOR)
#undef WENDARO_EXIT_CODE_ENUMERATOR
};

struct ExitCodeRow {
    int code;
    const char* word;
    unsigned commands;  // CommandBit
    const char* meaning;
};

inline constexpr ExitCodeRow kExitCodes[] = {
#define WENDARO_EXIT_CODE_ROW(name, code, word, commands, meaning) {code, word, commands, meaning},
    WENDARO_EXIT_CODES(WENDARO_EXIT_CODE_ROW)
#undef WENDARO_EXIT_CODE_ROW
};

// `text` broken into lines of at most `width` characters at spaces, for a
// first line that begins at `column` and further lines that begin after
// `indent` spaces; no newline at the end. A word longer than a line stands
// on a line of its own.
inline std::string WrapText(const std::string& text, std::size_t width, std::size_t indent,
                            std::size_t column = 0) {
    std::string wrapped;
    bool lineEmpty = true;
    for (std::size_t at = 0; at <= text.size();) {
        const std::size_t end = std::min(text.find(' ', at), text.size());
        const std::size_t length = end - at;
        if (length != 0) {
            if (!lineEmpty && column + 1 + length > width) {
                wrapped += "\n" + std::string(indent, ' ');
                column = indent;
                lineEmpty = true;
            }
            if (!lineEmpty) {
                wrapped += ' ';
                ++column;
            }
            wrapped.append(text, at, length);
            column += length;
            lineEmpty = false;
        }
        at = end + 1;
    }
    return wrapped;
}

// The --help footer of the commands in `commands`: "Exit codes:" and one
// entry per code any of them returns, wrapped to 80 columns.
inline std::string ExitCodeFooter(unsigned commands) {
    std::string footer = "Exit codes:";
    for (const ExitCodeRow& row : kExitCodes) {
        if ((row.commands & commands) == 0) continue;
        const std::string code = "  " + std::to_string(row.code) + "  ";
        footer += "\n" + code + WrapText(row.meaning, 79, code.size(), code.size());
    }
    return footer;
}

// The top-level --help footer: every code by its word.
inline std::string ExitCodeSummary() {
    std::string summary = "Exit codes:";
    for (const ExitCodeRow& row : kExitCodes) {
        summary += (row.code == kExitCodes[0].code ? " " : ", ") + std::to_string(row.code) + " " +
                   row.word;
    }
    return WrapText(summary + " (a command's --help says more).", 79, 0);
}

// The table as the README gives it, in Markdown: code, meaning, commands.
inline std::string ExitCodeMarkdownTable() {
    std::string table = "| code | meaning | commands |\n|---|---|---|\n";
    for (const ExitCodeRow& row : kExitCodes) {
        std::string commands;
        if (row.commands == kEveryCommand) {
            commands = "every command";
        } else {
            for (std::size_t bit = 0; bit < std::size(kCommandNames); ++bit) {
                if ((row.commands & (1u << bit)) == 0) continue;
                commands +=
                    (commands.empty() ? "`" : ", `") + std::string(kCommandNames[bit]) + "`";
            }
        }
        table += "| " + std::to_string(row.code) + " | " + row.meaning + " | " + commands + " |\n";
    }
    return table;
}

// Prints "wendaro: <message>" on standard error and returns `code`.
int Fail(int code, const std::string& message);

// The exit code for a passphrase that could not be had.
int ExitCodeOf(agent::PassphraseStatus status);

}  // namespace cli
