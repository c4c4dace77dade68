// The side of ServerStore.h for a build without the server store (the
// Windows build: there is no libpq for mingw-w64). Every call fails with
// kNoServerStore, and nothing is ever connected, made or written.
#include "agent/ServerStore.h"

namespace agent {

namespace {

// Returns false so that the bool functions can set the message and fail in one expression. A null
// `message` is allowed and only drops the text.
bool Unavailable(std::string* message) {
    if (message != nullptr) *message = kNoServerStore;
    return false;
}

// The same failure for the calls that answer with a PassphraseResult. kStoreError tells the caller
// that the store was not reached, not that the passphrase was wrong.
store::PassphraseResult UnavailableStore(std::string* message) {
    Unavailable(message);
    return store::PassphraseResult::kStoreError;
}

}  // namespace

bool HasServerStore(std::string* message) { return Unavailable(message); }

bool SetUpServerStore(const std::string&, std::string* message) { return Unavailable(message); }

bool RegisterServerOwner(const std::string&, const std::string&, const std::string&,
                         std::string* message) {
    return Unavailable(message);
}

bool RegisterServerAdministrator(const std::string&, const std::string&, std::string* message) {
    return Unavailable(message);
}

store::PassphraseResult CreateServerPassphraseVerifier(const store::ServerStoreSettings&,
                                                       const char*, size_t, std::string* message) {
    return UnavailableStore(message);
}

store::PassphraseResult DeriveServerProtectionKey(const store::ServerStoreSettings&, const char*,
                                                  size_t, BYTE* key, std::string* message) {
    // Overwrites whatever the caller's buffer held before failing, so no earlier contents can pass
    // for a derived key. `key` must have room for kProtectionKeySize bytes.
    SecureZeroMemory(key, store::kProtectionKeySize);
    return UnavailableStore(message);
}

store::PassphraseResult StoreServerProtectionRecord(const store::ServerStoreSettings&,
                                                    const store::ProtectionRecord&,
                                                    std::string* message) {
    return UnavailableStore(message);
}

// Answers kError and not kNotFound, which would claim that a server was asked and had no record.
// The record is left as it was.
store::StoreStatus ReadServerProtectionRecord(const store::ServerStoreSettings&,
                                              store::ProtectionRecord*, std::string* message) {
    Unavailable(message);
    return store::StoreStatus::kError;
}

// False here means that no server can be asked, which the header allows for.
bool IsOwnerLockHeld(const store::ServerStoreSettings&) { return false; }

// No rows are ever opened: Backend() is never asked for.
struct CServerRows::CState {
    // Held per object because Message() returns a reference; it is empty until Open has been
    // called.
    std::string message;
};

CServerRows::CServerRows() : state_(std::make_unique<CState>()) {}

CServerRows::~CServerRows() = default;

// The reason is kept in the state, where Message() finds it after the failed call.
store::StoreStatus CServerRows::Open(const store::ServerStoreSettings&, ServerAccess) {
    Unavailable(&state_->message);
    return store::StoreStatus::kError;
}

// Null in this build, so callers must check the result of Open before they use the backend, as
// ReadProvisioningSnapshot does.
store::CStoreBackend* CServerRows::Backend() { return nullptr; }

const std::string& CServerRows::Message() const { return state_->message; }

// Set by the failing Open, Flush and CreateStore, and read back through Message().
struct CServerBatch::CState {
    std::string message;
};

CServerBatch::CServerBatch() : state_(std::make_unique<CState>()) {}

CServerBatch::~CServerBatch() = default;

store::StoreStatus CServerBatch::Open(const std::string&, const std::vector<std::string>&,
                                      ServerAccess, DWORD) {
    Unavailable(&state_->message);
    return store::StoreStatus::kError;
}

// Empty because no batch can be opened, so a loop over the owners does nothing.
std::vector<std::string> CServerBatch::Owners() const { return {}; }

void CServerBatch::DeferSaves() {}

// Fails even though nothing was deferred, and leaves the list of lost owners untouched.
bool CServerBatch::Flush(std::vector<std::string>*) { return Unavailable(&state_->message); }

HRESULT CServerBatch::CreateStore(const std::string&, ComPtr<IManageStorage>* store) {
    // Drops any object the caller's pointer still held, so that after the failure it is null and
    // not an earlier store.
    store->Reset();
    Unavailable(&state_->message);
    return E_UNEXPECTED;
}

const std::string& CServerBatch::Message() const { return state_->message; }

// No message of this build names the Connection setting.
std::string ServerMessageOnCommandLine(const std::string& message) { return message; }

}  // namespace agent
