#include "cli/ExitCodes.h"

#include <cstdio>

namespace cli {

int Fail(int code, const std::string& message) {
    std::fprintf(stderr, "wendaro: %s\n", message.c_str());
    return code;
}

int ExitCodeOf(PassphraseStatus status) {
    switch (status) {
        case PassphraseStatus::kOk:
            return kExitOk;
        case PassphraseStatus::kCancelled:
        case PassphraseStatus::kMismatch:
        case PassphraseStatus::kRefused:
            return kExitAuthentication;
        case PassphraseStatus::kReadError:
            break;
    }
    return kExitSetup;
}

}  // namespace cli
