// CUserAuthentication: how the agent authenticates the user when the module
// asks (IAuthRequest::Authenticate). It reads the user's passphrase (the
// terminal without echo, or a file or descriptor), checks it against the
// verifier in the store (HomeStore.h) and answers on the view's IAuthCallback:
//   - a passphrase that matches: OnAuthSuccess with the two authentication
//     objects that carry the store's protection key (the key is wiped as
//     soon as they are made, and the agent's references are released after
//     the call);
//   - a wrong passphrase: OnAuthFailure, after three tries at the terminal,
//     after one from a file or descriptor; an unsafe or unreadable source,
//     and a database without a verifier, fail the same way;
//   - end of input or an interrupt: OnAuthCancel.
//
// The answer comes inside Authenticate, or, when asked to answer from a
// thread, from a thread of the agent's that reads and checks the passphrase
// while Authenticate has long returned and the view waits in its message
// pump. That thread holds a reference to the callback until it has
// answered; Finish joins it.
#pragma once

#include <string>
#include <thread>

#include "agent/AgentTypes.h"
#include "agent/HomeStore.h"
#include "agent/StepLog.h"
#include "module/host/AuthCallback.h"

namespace agent {

class CUserAuthentication {
  public:
    // `log` must outlive this object.
    CUserAuthentication(const AgentOptions& options, HomeStore store, CStepLog* log);
    // Joins the answering thread.
    ~CUserAuthentication();
    CUserAuthentication(const CUserAuthentication&) = delete;
    CUserAuthentication& operator=(const CUserAuthentication&) = delete;

    // Authenticate's work: E_POINTER without a callback, E_NOINTERFACE when
    // it does not answer IAuthCallback; otherwise S_OK, with the answer
    // given or on its way.
    HRESULT Start(IUnknown* callback, LONG mode);

    // Waits until the answering thread, if any, has answered. The accessors
    // below are meant for after Finish.
    void Finish();

    int Requests() const { return requests_; }
    AuthOutcome Outcome() const { return outcome_; }
    // Why it failed, when it did; never the passphrase.
    const std::string& Message() const { return message_; }

  private:
    // Reads, checks and answers; takes over the reference to `callback`.
    void Answer(IAuthCallback* callback);
    // The outcome of reading and checking, with the key filled on success.
    AuthOutcome Check(BYTE* key);

    const AgentOptions options_;
    const HomeStore store_;
    CStepLog* const log_;
    std::thread answering_;
    // Written by the answering thread, read after Finish joined it.
    int requests_ = 0;
    AuthOutcome outcome_ = AuthOutcome::kNotAsked;
    std::string message_;
};

}  // namespace agent
