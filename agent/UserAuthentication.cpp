/*
 * Turns one request for authentication into an answer on the caller's callback. Start obtains the
 * callback interface and runs Answer, either directly or on a thread; Answer lets Check read and
 * verify the passphrase, then reports the outcome. The outcome and message are shared without a
 * lock, so they may be read only after Finish has joined the thread. Start itself calls Finish
 * first, which keeps two answers from overlapping.
 */
#include "agent/UserAuthentication.h"

#include <cstdio>
#include <utility>

#include "components/store/StoreProtection.h"
#include "module/host/AuthCallback.h"
#include "platform/ComPtr.h"
#include "platform/SecretBytes.h"

namespace agent {
namespace {

// Tries at the terminal before a wrong passphrase fails; a file or
// descriptor gives one passphrase only.
constexpr int kTerminalTries = 3;

// An empty file name and a negative descriptor both mean "not given"; descriptor 0 is a real
// source.
bool FromTerminal(const PassphraseSource& source) {
    return source.file.empty() && source.descriptor < 0;
}

}  // namespace

CUserAuthentication::CUserAuthentication(const AgentOptions& options, HomeStore store,
                                         CStepLog* log)
    : options_(options), store_(std::move(store)), log_(log) {}

CUserAuthentication::~CUserAuthentication() { Finish(); }

void CUserAuthentication::Finish() {
    // Once joined, the thread is no longer joinable, so Finish may be called repeatedly. The
    // destructor relies on it: destroying a std::thread still joinable ends the process.
    if (answering_.joinable()) answering_.join();
}

HRESULT CUserAuthentication::Start(IUnknown* callback, LONG mode) {
    if (callback == nullptr) return E_POINTER;
    // A raw pointer on purpose: the reference QueryInterface adds is handed on to Answer, which
    // releases it.
    IAuthCallback* answer = nullptr;
    const HRESULT hr =
        callback->QueryInterface(IID_IAuthCallback, reinterpret_cast<void**>(&answer));
    if (FAILED(hr)) return hr;
    // A pass asks once; a second request waits for the first answer.
    Finish();
    ++requests_;
    log_->Step("auth", "asked (mode " + std::to_string(mode) + ")" +
                           (options_.answerFromThread ? ", answering from another thread" : ""));
    if (!options_.answerFromThread) {
        Answer(answer);
        return S_OK;
    }
    // The thread uses `this`, which stays valid because the destructor joins it, and its own
    // reference keeps the callback alive after Start has returned.
    answering_ = std::thread([this, answer] { Answer(answer); });
    return S_OK;
}

void CUserAuthentication::Answer(IAuthCallback* callback) {
    ComPtr<IAuthCallback> answer;
    // Attach takes over the reference without adding another, so it is released on each way out of
    // this method.
    answer.Attach(callback);
    SecretBytes key(store::kProtectionKeySize);
    outcome_ = Check(key.data());
    if (outcome_ == AuthOutcome::kSucceeded) {
        ComPtr<IUnknown> a;
        ComPtr<IUnknown> b;
        const HRESULT made = store::CreateKeyShareObjects(key.data(), a.ReleaseAndGetAddressOf(),
                                                          b.ReleaseAndGetAddressOf());
        // The objects carry the key from here on.
        Wipe(&key);
        // Both steps must succeed. If the objects cannot be made or the view refuses them, the
        // outcome changes to an error and the code below reports a failure.
        if (SUCCEEDED(made) && SUCCEEDED(answer->OnAuthSuccess(a.Get(), b.Get()))) {
            log_->Step("auth", "succeeded: the view has the store's key");
            return;
        }
        outcome_ = AuthOutcome::kError;
        message_ = "cannot hand the view the store's key";
    }
    if (outcome_ == AuthOutcome::kCancelled) {
        log_->Step("auth", "cancelled");
        (void)answer->OnAuthCancel();
        return;
    }
    // The callback gets 1 when the passphrase itself failed (kFailed) and 2 for an error, such as
    // a store without a verifier.
    log_->Step("auth", "failed: " + message_);
    (void)answer->OnAuthFailure(outcome_ == AuthOutcome::kFailed ? 1 : 2);
}

AuthOutcome CUserAuthentication::Check(BYTE* key) {
    const int tries = FromTerminal(options_.passphrase) ? kTerminalTries : 1;
    for (int attempt = 1;; ++attempt) {
        // Declared inside the loop, so each try starts with a new passphrase object and an empty
        // reason.
        CPassphrase passphrase;
        std::string reason;
        switch (
            ReadPassphrase(options_.passphrase, PassphraseUse::kExisting, &passphrase, &reason)) {
            case PassphraseStatus::kOk:
                break;
            case PassphraseStatus::kCancelled:
                message_ = reason;
                return AuthOutcome::kCancelled;
            case PassphraseStatus::kReadError:
                message_ = reason;
                return AuthOutcome::kError;
            default:
                message_ = reason;
                return AuthOutcome::kFailed;
        }
        switch (DeriveHomeStoreKey(store_, passphrase.Data(), passphrase.Size(), key, &reason)) {
            case store::PassphraseResult::kOk:
                return AuthOutcome::kSucceeded;
            case store::PassphraseResult::kWrongPassphrase:
                // Leaves only the switch; the count of tries below decides whether to ask again.
                break;
            case store::PassphraseResult::kNoVerifier:
                message_ = store_.Name() + " has no passphrase: run wendaro init";
                return AuthOutcome::kError;
            default:
                message_ = "cannot check the passphrase: " + reason;
                return AuthOutcome::kError;
        }
        // Attempts count from 1: at the terminal, wrong passphrases 1 and 2 lead to another prompt
        // and the third fails. A file or descriptor has one try, so it fails here at once and is
        // never read again.
        if (attempt == tries) {
            message_ = "wrong passphrase";
            return AuthOutcome::kFailed;
        }
        // The prompt itself goes to the terminal; so does this.
        if (FILE* terminal = std::fopen("/dev/tty", "w")) {
            std::fputs("wrong passphrase, try again\n", terminal);
            std::fclose(terminal);
        }
    }
}

}  // namespace agent
