/*
 * Turns outcomes and results into fixed words or a hexadecimal number, each function working from
 * its argument alone.
 */
#include "agent/AgentTypes.h"

#include <cstdio>

namespace agent {

const char* AuthOutcomeName(AuthOutcome outcome) {
    switch (outcome) {
        case AuthOutcome::kNotAsked:
            return "not asked";
        case AuthOutcome::kSucceeded:
            return "succeeded";
        case AuthOutcome::kFailed:
            return "failed";
        case AuthOutcome::kCancelled:
            return "cancelled";
        case AuthOutcome::kError:
            return "error";
    }
    // Reached only by a value outside the enumerators, such as a cast integer.
    return "?";
}

const char* RunOutcomeName(RunOutcome outcome) {
    switch (outcome) {
        case RunOutcome::kOk:
            return "ok";
        case RunOutcome::kPassFailed:
            return "pass failed";
        case RunOutcome::kBusy:
            return "busy";
        case RunOutcome::kAuthFailed:
            return "authentication failed";
        case RunOutcome::kSetup:
            return "setup error";
    }
    return "?";
}

std::string HResultName(HRESULT hr) {
    if (hr == S_OK) return "S_OK";
    if (hr == S_FALSE) return "S_FALSE";
    if (hr == E_FAIL) return "E_FAIL";
    // Ten characters and the terminator fit. The cast to unsigned shows a negative result as its
    // bit pattern: E_ACCESSDENIED becomes 0x80070005.
    char text[16];
    std::snprintf(text, sizeof(text), "0x%08X", static_cast<unsigned>(hr));
    return text;
}

}  // namespace agent
