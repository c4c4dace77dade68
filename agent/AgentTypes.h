// What the agent and the module agree on (the module file, the completion
// message and the pass mutex), and what one run of the agent reports.
#pragma once

#include <string>
#include <vector>

#include "agent/Passphrase.h"
#include "agent/ProvisioningSnapshot.h"
#include "module/host/PassProtocol.h"
#include "platform/Types.h"

namespace agent {

inline constexpr char kModuleFile[] = "Wendaro.dll";
// The completion message and the pass mutex: module/host/PassProtocol.h.
inline constexpr UINT kCompletionMessage = kPassCompleteMessage;
inline constexpr WPARAM kCompletionCode = kPassCompleteCode;

struct AgentOptions {
    // Where the user's passphrase comes from when the module asks for
    // authentication.
    PassphraseSource passphrase;
    // Answer the module's authentication request from a thread of the
    // agent's own, after Authenticate has returned, instead of inside it.
    bool answerFromThread = false;
    // The module as LoadLibraryA is given it; a bare "Wendaro.dll" is looked
    // for beside the executable, then in the machine's install folder.
    std::string module = kModuleFile;
};

enum class AuthOutcome {
    kNotAsked,
    kSucceeded,
    kFailed,     // wrong passphrase, or an unsafe passphrase source
    kCancelled,  // end of input or an interrupt
    kError,      // the store's verifier or the source could not be read
};

enum class RunOutcome {
    kOk,          // the pass returned S_OK and posted its completion message
    kPassFailed,  // the pass failed (or posted no completion message)
    kBusy,        // another pass held the pass mutex
    kAuthFailed,  // the user did not authenticate
    kSetup,       // the installation cannot run a pass
};

struct PassReport {
    RunOutcome outcome = RunOutcome::kSetup;
    // For kSetup, and for failures with a reason: one line.
    std::string message;
    bool passRan = false;     // CreateViewWindow was called
    HRESULT result = E_FAIL;  // its result
    bool completionReceived = false;
    int authRequests = 0;
    AuthOutcome auth = AuthOutcome::kNotAsked;
    // After the view and class object were released: DllCanUnloadNow gave
    // S_OK, and the view had released every object the agent gave it.
    bool moduleUnloadable = false;
    bool agentObjectsReleased = false;
    // Event lines the pass appended to the event log.
    std::vector<std::string> events;
    ProvisioningSnapshot before;
    ProvisioningSnapshot after;
};

const char* AuthOutcomeName(AuthOutcome outcome);
const char* RunOutcomeName(RunOutcome outcome);
// "S_OK", "E_FAIL" or the number as 0x%08X.
std::string HResultName(HRESULT hr);

}  // namespace agent
