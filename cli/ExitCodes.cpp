/*
 * Reports a failure on standard error and turns passphrase outcomes into exit codes; neither
 * function ends the process.
 */
#include "cli/ExitCodes.h"

#include <cstdio>

namespace cli {

int Fail(int code, const std::string& message) {
    std::fprintf(stderr, "wendaro: %s\n", message.c_str());
    return code;
}

int ExitCodeOf(agent::PassphraseStatus status) {
    switch (status) {
        case agent::PassphraseStatus::kOk:
            return kExitOk;
        case agent::PassphraseStatus::kCancelled:
        case agent::PassphraseStatus::kMismatch:
        case agent::PassphraseStatus::kRefused:
            return kExitAuthentication;
        case agent::PassphraseStatus::kReadError:
            break;
    }
    // Reached for a read error and for any value outside the enumerators, so failure never yields
    // 0.
    return kExitSetup;
}

}  // namespace cli
