// `wendaro init`: sets up a home folder (the --home option, else
// WENDARO_HOME, else the user's data folder) for the agent: both registry
// hives with the values the module and its components read, an application
// template file, and the credential store with the user's passphrase
// verifier. Folders are made 0700, files 0600.
//
// The home is made in a new folder, or in an existing empty one of the
// user's that nobody else may write. A folder that holds anything (an
// existing home: either hive, the store or the template file present) is
// left alone unless --force is given; with it the settings and the template
// file are written again, and an existing store keeps its passphrase
// verifier (replacing it would make every protected value unreadable).
// Everything is checked before anything is written: an unsafe home
// (agent/HomeCheck.h), a damaged hive or database stops it with nothing
// changed.
#pragma once

#include <optional>
#include <string>

#include "agent/Passphrase.h"

namespace cli {

struct InitOptions {
    bool force = false;
    std::optional<std::string> templates;  // copied instead of the sample
    PassphraseSource passphrase;
};

// Returns the exit code (ExitCodes.h); prints one line per thing it made.
int RunInit(const InitOptions& options);

}  // namespace cli
