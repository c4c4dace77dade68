// Test support for the credential store: a private home folder per test, the
// store server loaded the way the support library's factory loads it
// (CInProcessServer, then IClassFactory::CreateInstance as IUnknown and
// QueryInterface for IManageStorage), and the check macros of an HRESULT.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "module/host/ManageStorage.h"
#include "platform/ComPtr.h"
#include "platform/InProcessServer.h"
#include "platform/testing/HResultTesting.h"
#include "platform/testing/TemporaryHome.h"

namespace store::testing {

// The test's home (platform/testing/TemporaryHome.h), with the store's
// default database in it.
class CTemporaryHome : public detail::TemporaryHome {
  public:
    std::string DatabasePath() const { return Path() + "/store.db"; }
};

// Stores the verifier of `passphrase` in the database at `databasePath`
// (made when missing) at the low scrypt cost kLowScryptLog2N, r = p = 1. The
// record carries its cost, and every reader of it (the store, the agent, the
// command) derives the key at the cost it finds: a store set up so opens as
// any other, without the tenth of a second that each derivation at the
// default cost takes.
inline constexpr int kLowScryptLog2N = 4;
::testing::AssertionResult CreateLowCostVerifier(const std::string& databasePath,
                                                 const char* passphrase);

// Writes the store's BusyTimeout setting into the user hive.
void SetBusyTimeoutSetting(DWORD milliseconds);
// Writes the store's Database setting into the user hive.
void SetDatabaseSetting(const std::string& path);
// Writes any of the store's settings (StoreSettings.h) into the user hive.
void SetTextSetting(const char* name, const std::string& text);
void SetNumberSetting(const char* name, DWORD number);

// The SQLite store's server file, as the registry names it.
inline constexpr char kSqliteServerFile[] = "wendaro_store.dll";
// The server file that the child helper loads: WENDARO_TEST_STORE_SERVER
// when it is set, else the SQLite store's.
std::string ChildServerFile();

// A store's server file, loaded for the life of the object; a test fails
// when it does not load or lacks one of the store server's exports.
class CStoreServer {
  public:
    // `file` is a bare name, found next to the executable.
    explicit CStoreServer(const std::string& file = kSqliteServerFile);
    CStoreServer(const CStoreServer&) = delete;
    CStoreServer& operator=(const CStoreServer&) = delete;

    bool IsLoaded() const { return server_.IsLoaded(); }
    // DllGetClassObject, as the server answers it.
    HRESULT GetClassObject(REFCLSID clsid, REFIID iid, void** object) const {
        return server_.GetClassObject(clsid, iid, object);
    }
    // The store's class object, asking for IClassFactory.
    HRESULT GetFactory(ComPtr<IClassFactory>* factory) const {
        return server_.GetFactory(CLSID_ManageStorage, factory);
    }
    // A new store, as the support library's factory makes it.
    HRESULT Create(ComPtr<IManageStorage>* store) const;
    HRESULT CanUnloadNow() const { return server_.CanUnloadNow(); }
    // The server's account of its last failed creation.
    std::string LastError() const;

  private:
    CInProcessServer server_;
};

// ReadValue's bytes as a vector; an empty optional-like flag on failure.
struct ReadResult {
    HRESULT hr = E_FAIL;
    bool dataWasNull = true;
    std::string bytes;
};
ReadResult Read(IManageStorage* store, const char* name);
HRESULT Write(IManageStorage* store, const char* name, const std::string& bytes, LONG protect = 0);
// ListValueNames as a vector of names; checks the block's layout.
std::vector<std::string> ListNames(IManageStorage* store);

// Runs the child helper with `arguments` in this process's home; returns its
// exit code, or -signal when a signal ended it.
int RunChild(const std::string& arguments);

}  // namespace store::testing
