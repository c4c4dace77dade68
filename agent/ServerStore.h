// The server store (components/pgstore/) as the agent and the wendaro command
// reach it: one seam, with one side per platform, so that nothing else of the
// agent or the command includes a header of the server store. The Linux
// build has the server store, over libpq (ServerStorePostgres.cpp, which
// forwards to ServerSetup.h, ServerDatabase.h and OwnerBatch.h). The Windows
// build has none, since there is no libpq for mingw-w64 to link: its side
// (ServerStoreUnavailable.cpp) fails every call with kNoServerStore. Which
// side is built is the platform's choice in agent/CMakeLists.txt.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "components/store/ProtectionRecord.h"
#include "components/store/StoreBackend.h"
#include "components/store/StoreProtection.h"
#include "components/store/StoreSettings.h"
#include "module/host/ManageStorage.h"
#include "platform/ComPtr.h"
#include "platform/Types.h"

namespace agent {

// What every call says in a build without the server store.
inline constexpr char kNoServerStore[] = "the server store is not available in this build";

// Whether this build has the server store: false with kNoServerStore in
// *message when it has not.
bool HasServerStore(std::string* message);

// How an owner's rows are opened: under the owner's lock, for reading and
// writing, or without it, as last committed, for reading only.
enum class ServerAccess { kLocked, kReadOnly };

// The set-up of a database for the server store (ServerSetup.h): false with
// a one-line *message.
bool SetUpServerStore(const std::string& connection, std::string* message);
bool RegisterServerOwner(const std::string& connection, const std::string& owner,
                         const std::string& role, std::string* message);
bool RegisterServerAdministrator(const std::string& connection, const std::string& role,
                                 std::string* message);

// The owner's passphrase verifier record on the server, as `settings` name
// it (ServerSetup.h): kStoreError with *message when the store cannot be
// reached.
store::PassphraseResult CreateServerPassphraseVerifier(const store::ServerStoreSettings& settings,
                                                       const char* passphrase, size_t length,
                                                       std::string* message);
store::PassphraseResult DeriveServerProtectionKey(const store::ServerStoreSettings& settings,
                                                  const char* passphrase, size_t length, BYTE* key,
                                                  std::string* message);
store::PassphraseResult StoreServerProtectionRecord(const store::ServerStoreSettings& settings,
                                                    const store::ProtectionRecord& record,
                                                    std::string* message);
// The owner's record after the owner's session checked the role: kOk,
// kNotFound when there is none, kError with a one-line *message.
store::StoreStatus ReadServerProtectionRecord(const store::ServerStoreSettings& settings,
                                              store::ProtectionRecord* record,
                                              std::string* message);

// Whether a session holds the owner's lock; false also when the server
// cannot be asked.
bool IsOwnerLockHeld(const store::ServerStoreSettings& settings);

// An owner's rows as a store backend (CServerDatabase).
class CServerRows {
  public:
    CServerRows();
    ~CServerRows();
    CServerRows(const CServerRows&) = delete;
    CServerRows& operator=(const CServerRows&) = delete;

    // Connects, checks the owner, takes the owner's lock unless kReadOnly
    // and reads the owner's rows. kBusy when the lock stayed held, kError
    // otherwise; Message() says why in one line.
    store::StoreStatus Open(const store::ServerStoreSettings& settings, ServerAccess how);
    // The rows, once opened.
    store::CStoreBackend* Backend();
    const std::string& Message() const;

  private:
    struct CState;
    std::unique_ptr<CState> state_;
};

// A session for many owners at once (CServerOwnerBatch, OwnerBatch.h), and
// store objects over its owners' rows.
class CServerBatch {
  public:
    CServerBatch();
    // The store objects made must be released first.
    ~CServerBatch();
    CServerBatch(const CServerBatch&) = delete;
    CServerBatch& operator=(const CServerBatch&) = delete;

    // `owners` empty: every registered owner (kReadOnly only).
    store::StoreStatus Open(const std::string& connection, const std::vector<std::string>& owners,
                            ServerAccess how, DWORD lockTimeoutMs);
    std::vector<std::string> Owners() const;
    void DeferSaves();
    bool Flush(std::vector<std::string>* lost);
    // A store object over `owner`'s rows; E_INVALIDARG when the owner is not
    // the batch's or has one already.
    HRESULT CreateStore(const std::string& owner, ComPtr<IManageStorage>* store);
    const std::string& Message() const;

  private:
    struct CState;
    std::unique_ptr<CState> state_;
};

// `message` of the server store with the name of its Connection setting put
// as "--store: ", for a connection that the command line gave.
std::string ServerMessageOnCommandLine(const std::string& message);

}  // namespace agent
