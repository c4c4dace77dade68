// The credential store as the wendaro command reaches it: the real server
// file loaded as the support library's factory loads it (CInProcessServer:
// LoadLibraryA, DllGetClassObject, IClassFactory::CreateInstance as
// IUnknown, then QueryInterface for IManageStorage), and the user's passphrase turned into the
// protection objects that let it read and write protected values.
#pragma once

#include <memory>
#include <string>

#include "agent/HomeStore.h"
#include "agent/Passphrase.h"
#include "agent/ServerStore.h"
#include "components/store/StoreSettings.h"
#include "module/host/ManageStorage.h"
#include "platform/ComPtr.h"
#include "platform/InProcessServer.h"

namespace cli {

class CStoreAccess {
  public:
    CStoreAccess() = default;
    // The store object is released before its server file is unloaded.
    ~CStoreAccess();
    CStoreAccess(const CStoreAccess&) = delete;
    CStoreAccess& operator=(const CStoreAccess&) = delete;

    // Loads the server file at `serverPath` and makes one store object over
    // the database that the store's settings name. Returns an exit code:
    // kExitSetup with a reason in *message when the file does not load or
    // the store cannot be made (a damaged database among them), kExitBusy
    // when a server store's owner stayed in use by another session.
    int Open(const std::string& serverPath, std::string* message);

    // Without a home: one store object over `owner`'s rows on the server
    // that `connection` (--store) names, as agent::CServerBatch opens them
    // (kLocked: waiting up to `lockTimeoutMs` for the owner's lock, held
    // until this object goes). kExitBusy when the lock stayed held,
    // kExitSetup with a one-line reason otherwise.
    int OpenOnServer(const std::string& connection, const std::string& owner,
                     agent::ServerAccess how, DWORD lockTimeoutMs, std::string* message);

    // Reads the passphrase from `source`, checks it against the verifier of
    // the home's store `home`, and hands the store the protection
    // objects. Returns an exit code: kExitAuthentication for a wrong or
    // cancelled passphrase, kExitSetup when the database has no verifier or
    // cannot be read. The key is wiped before this returns.
    int Authenticate(const agent::PassphraseSource& source, const agent::HomeStore& home,
                     std::string* message);

    // CheckStoreHome, then Open of the store server that the machine hive
    // names. Reports a failure itself (one line, Fail) and returns its exit
    // code.
    int OpenInHome(agent::HomeStore* home);

    IManageStorage* Store() const { return store_.Get(); }

  private:
    CInProcessServer server_;
    std::unique_ptr<agent::CServerBatch> batch_;
    ComPtr<IManageStorage> store_;
};

// The checks every command makes before it touches the store: the home
// passes agent::CheckHome, and the database that the store's settings name
// exists and opens as a store's (the store would make a new, empty one of a
// missing or empty file: such a file means the home was never set up, the
// setting names the wrong file, or the store was truncated, and it is left
// as it is). A home whose store is on a server has no file to check. Fills
// *home; returns kExitOk, or kExitSetup with a one-line reason.
int CheckStoreHome(agent::HomeStore* home, std::string* message);

// A message of the server store about its Connection setting, said of the
// --store option that gave the connection instead.
std::string OnCommandLine(const std::string& message);

// "what failed: 0x80070002" for a store call that failed.
std::string StoreFailure(const char* what, HRESULT hr);

}  // namespace cli
