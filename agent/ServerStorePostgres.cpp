// The Linux side of ServerStore.h: the server store of components/pgstore/.
#include "agent/ServerStore.h"
#include "components/pgstore/BatchStore.h"
#include "components/pgstore/OwnerBatch.h"
#include "components/pgstore/OwnerSession.h"
#include "components/pgstore/ServerConnection.h"
#include "components/pgstore/ServerDatabase.h"
#include "components/pgstore/ServerSetup.h"

namespace agent {

namespace {

// Anything that is not kReadOnly maps to the locked mode, so a value added to ServerAccess later
// would take the lock until it is handled here.
pgstore::ServerOpen ServerOpenOf(ServerAccess how) {
    return how == ServerAccess::kReadOnly ? pgstore::ServerOpen::kReadOnly
                                          : pgstore::ServerOpen::kLocked;
}

}  // namespace

// *message is left untouched, so it has a meaning only when the answer is false.
bool HasServerStore(std::string*) { return true; }

// The pgstore qualifier matters here and in the forwarders below: the unqualified name would find
// this function itself and recurse without end.
bool SetUpServerStore(const std::string& connection, std::string* message) {
    return pgstore::SetUpServerStore(connection, message);
}

// Connection, owner and role are all strings, so the compiler would not notice two of them
// swapped; keep the order the same on both sides.
bool RegisterServerOwner(const std::string& connection, const std::string& owner,
                         const std::string& role, std::string* message) {
    return pgstore::RegisterServerOwner(connection, owner, role, message);
}

bool RegisterServerAdministrator(const std::string& connection, const std::string& role,
                                 std::string* message) {
    return pgstore::RegisterServerAdministrator(connection, role, message);
}

store::PassphraseResult CreateServerPassphraseVerifier(const store::ServerStoreSettings& settings,
                                                       const char* passphrase, size_t length,
                                                       std::string* message) {
    return pgstore::CreateServerPassphraseVerifier(settings, passphrase, length, message);
}

// `key` is passed on as a bare pointer without a size. The other build's side clears
// store::kProtectionKeySize bytes through it, so a caller that works with both must supply at
// least that much room.
store::PassphraseResult DeriveServerProtectionKey(const store::ServerStoreSettings& settings,
                                                  const char* passphrase, size_t length, BYTE* key,
                                                  std::string* message) {
    return pgstore::DeriveServerProtectionKey(settings, passphrase, length, key, message);
}

store::PassphraseResult StoreServerProtectionRecord(const store::ServerStoreSettings& settings,
                                                    const store::ProtectionRecord& record,
                                                    std::string* message) {
    return pgstore::StoreServerProtectionRecord(settings, record, message);
}

// Works in two steps over a session that lives only for this call. Whichever step fails writes the
// reason into *message.
store::StoreStatus ReadServerProtectionRecord(const store::ServerStoreSettings& settings,
                                              store::ProtectionRecord* record,
                                              std::string* message) {
    pgstore::COwnerSession session;
    // A session that cannot be opened is kError, never kNotFound, so that a caller does not take
    // an unreachable server for an owner without a record.
    if (!pgstore::OpenOwnerSession(settings, &session, message)) return store::StoreStatus::kError;
    return pgstore::ReadOwnerProtection(session, record, message);
}

// There is no message parameter, so the caller gets no reason along with a false answer.
bool IsOwnerLockHeld(const store::ServerStoreSettings& settings) {
    return pgstore::IsOwnerLockHeld(settings);
}

// Keeping the database object in this hidden state keeps the pgstore types out of the shared
// header.
struct CServerRows::CState {
    pgstore::CServerDatabase database;
};

CServerRows::CServerRows() : state_(std::make_unique<CState>()) {}

// Defaulted here and not in the header because unique_ptr needs the complete CState to delete it.
CServerRows::~CServerRows() = default;

store::StoreStatus CServerRows::Open(const store::ServerStoreSettings& settings, ServerAccess how) {
    return state_->database.Open(settings, ServerOpenOf(how));
}

// Points into state_, so it stays valid only as long as this CServerRows does. It is never null
// here, even before Open, so a non-null result does not show that rows were opened.
store::CStoreBackend* CServerRows::Backend() { return &state_->database; }

const std::string& CServerRows::Message() const { return state_->database.Message(); }

// The same arrangement as for the single owner's rows, around a batch session.
struct CServerBatch::CState {
    pgstore::CServerOwnerBatch batch;
};

CServerBatch::CServerBatch() : state_(std::make_unique<CState>()) {}

// Destroying the state destroys the batch, whose address CreateStore handed to the store factory;
// hence the rule that store objects go first.
CServerBatch::~CServerBatch() = default;

store::StoreStatus CServerBatch::Open(const std::string& connection,
                                      const std::vector<std::string>& owners, ServerAccess how,
                                      DWORD lockTimeoutMs) {
    return state_->batch.Open(connection, owners, ServerOpenOf(how), lockTimeoutMs);
}

std::vector<std::string> CServerBatch::Owners() const { return state_->batch.Owners(); }

void CServerBatch::DeferSaves() { state_->batch.DeferSaves(); }

bool CServerBatch::Flush(std::vector<std::string>* lost) { return state_->batch.Flush(lost); }

// The factory gets the address of the batch inside state_, which stays the same for the life of
// this object.
HRESULT CServerBatch::CreateStore(const std::string& owner, ComPtr<IManageStorage>* store) {
    return pgstore::CreateBatchStore(&state_->batch, owner, store);
}

const std::string& CServerBatch::Message() const { return state_->batch.Message(); }

std::string ServerMessageOnCommandLine(const std::string& message) {
    // Formatting an empty text yields just the prefix that names the setting, so this code need
    // not repeat how such messages are built.
    const std::string setting = pgstore::SettingMessage(store::kConnectionValueName, "");
    // Only a prefix at the very start is replaced; if it were "X: ", then "X: refused" would
    // become "--store: refused". A message shorter than the prefix compares unequal and is
    // returned as it came.
    if (message.compare(0, setting.size(), setting) == 0) {
        return "--store: " + message.substr(setting.size());
    }
    return message;
}

}  // namespace agent
