/*
 * Turns a home's settings or a server connection into one open store object, and a passphrase into
 * the objects that let it read protected values. For a home the path is CheckStoreHome, Open, then
 * Authenticate where protected values are wanted; OpenOnServer replaces the first two when a
 * connection is given. Both openings leave the store in the same pointer with its protection
 * cleared. Failures come back as an exit code with a reason in the caller's string, except from
 * OpenInHome, which reports them itself.
 */
#include "cli/StoreAccess.h"

#include <cstdio>

#include "agent/HomeCheck.h"
#include "cli/ExitCodes.h"
#include "cli/Installation.h"
#include "components/store/StoreDatabase.h"
#include "components/store/StoreProtection.h"
#include "components/store/StoreResults.h"
#include "platform/Loader.h"

namespace cli {

// Stops at the first check that fails, so *message holds one reason. *home is filled only once
// CheckHome has passed; after a failure there it is as the caller left it.
int CheckStoreHome(agent::HomeStore* home, std::string* message) {
    if (!agent::CheckHome(agent::HomeUse::kExisting, message)) return kExitSetup;
    *home = agent::ReadHomeStore();
    // A server store has no file; its store object says what is wrong (or
    // this build, that it has no server store).
    if (home->onServer) return agent::HasServerStore(message) ? kExitOk : kExitSetup;
    const store::StoreSettings& settings = home->file;
    if (!PathExists(settings.databasePath)) {
        *message = "no store at " + settings.databasePath + ": run wendaro init";
        return kExitSetup;
    }
    // Opened as an existing store first: the store server makes a new store
    // of an empty file, and a command must never do that.
    store::CStoreDatabase database;
    if (database.Open(settings.databasePath, settings.busyTimeoutMs, store::StoreOpen::kExisting) !=
        store::StoreStatus::kOk) {
        *message = "cannot open the store: " + database.Message();
        return kExitSetup;
    }
    return kExitOk;
}

std::string StoreFailure(const char* what, HRESULT hr) {
    // Room for "0x", eight digits and the NUL, 11 characters in all. The cast is there because %X
    // takes an unsigned value and an HRESULT is signed: 0x80070002 gives "making the store object
    // failed (0x80070002)".
    char code[16];
    std::snprintf(code, sizeof(code), "0x%08X", static_cast<unsigned>(hr));
    return std::string(what) + " failed (" + code + ")";
}

CStoreAccess::~CStoreAccess() {
    // A store made by OpenOnServer came from batch_, so it is let go before the batch is.
    store_.Reset();
    batch_.reset();
}

int CStoreAccess::Open(const std::string& serverPath, std::string* message) {
    switch (server_.Load(serverPath.c_str())) {
        case ServerLoad::kLoaded:
            break;
        case ServerLoad::kNotLoaded:
            *message =
                "cannot load the store server " + serverPath + ": " + detail::LastLoadError();
            return kExitSetup;
        case ServerLoad::kNoClassObjectEntry:
            *message = serverPath + " is not a store server (no DllGetClassObject)";
            return kExitSetup;
    }
    ComPtr<IUnknown> object;
    // hr carries the first failure of the two steps into the one branch below; a failed creation
    // skips the query.
    HRESULT hr = server_.CreateInstance(CLSID_ManageStorage, IID_IUnknown, &object);
    if (SUCCEEDED(hr)) hr = object.QueryTo(IID_IManageStorage, &store_);
    if (FAILED(hr)) {
        // The server says why its last creation failed, when it can.
        const auto lastError = server_.Export<const char* (*)()>("WendaroStoreLastError");
        // The export may be absent, or give null or an empty text; the message then falls back to
        // the HRESULT.
        const char* reason = lastError != nullptr ? lastError() : nullptr;
        *message = reason != nullptr && *reason != '\0'
                       ? std::string("cannot open the store: ") + reason
                       : StoreFailure("making the store object", hr);
        // A server store's owner in use by another session's store.
        return hr == store::kStoreBusy ? kExitBusy : kExitSetup;
    }
    // Nothing protected is readable until Authenticate.
    store_->SetProtection(nullptr, nullptr);
    return kExitOk;
}

int CStoreAccess::OpenInHome(agent::HomeStore* home) {
    std::string message;
    int code = CheckStoreHome(home, &message);
    if (code == kExitOk) code = Open(StoreServerPath(), &message);
    return code == kExitOk ? kExitOk : Fail(code, message);
}

int CStoreAccess::OpenOnServer(const std::string& connection, const std::string& owner,
                               agent::ServerAccess how, DWORD lockTimeoutMs, std::string* message) {
    // A member, not a local, because the store made from the batch is used after this returns.
    batch_ = std::make_unique<agent::CServerBatch>();
    switch (batch_->Open(connection, {owner}, how, lockTimeoutMs)) {
        case store::StoreStatus::kOk:
            break;
        case store::StoreStatus::kBusy:
            *message = OnCommandLine(batch_->Message());
            return kExitBusy;
        default:
            *message = OnCommandLine(batch_->Message());
            return kExitSetup;
    }
    const HRESULT hr = batch_->CreateStore(owner, &store_);
    if (FAILED(hr)) {
        *message = StoreFailure("making the store object", hr);
        return kExitSetup;
    }
    store_->SetProtection(nullptr, nullptr);
    return kExitOk;
}

std::string OnCommandLine(const std::string& message) {
    return agent::ServerMessageOnCommandLine(message);
}

// Needs an open store, since the last step calls store_. The store is touched only after the
// passphrase has been checked, so a failed check leaves its protection as it was.
int CStoreAccess::Authenticate(const agent::PassphraseSource& source, const agent::HomeStore& home,
                               std::string* message) {
    agent::CPassphrase passphrase;
    const agent::PassphraseStatus read =
        agent::ReadPassphrase(source, agent::PassphraseUse::kExisting, &passphrase, message);
    if (read != agent::PassphraseStatus::kOk) return ExitCodeOf(read);

    SecretBytes key(store::kProtectionKeySize);
    std::string reason;
    switch (agent::DeriveHomeStoreKey(home, passphrase.Data(), passphrase.Size(), key.data(),
                                      &reason)) {
        case store::PassphraseResult::kOk:
            break;
        case store::PassphraseResult::kWrongPassphrase:
            *message = "wrong passphrase";
            return kExitAuthentication;
        case store::PassphraseResult::kNoVerifier:
            *message = home.Name() + " has no passphrase: run wendaro init";
            return kExitSetup;
        default:
            *message = "cannot check the passphrase: " + reason;
            return kExitSetup;
    }
    ComPtr<IUnknown> a;
    ComPtr<IUnknown> b;
    // The store gets the key as two objects, not as bytes. The local pointers release them on
    // return, so by COM's rules the store holds its own references to what it keeps.
    HRESULT hr = store::CreateKeyShareObjects(key.data(), a.ReleaseAndGetAddressOf(),
                                              b.ReleaseAndGetAddressOf());
    if (SUCCEEDED(hr)) hr = store_->SetProtection(a.Get(), b.Get());
    if (FAILED(hr)) {
        *message = StoreFailure("handing the store its key", hr);
        return kExitSetup;
    }
    return kExitOk;
}

}  // namespace cli
