// The two backends of the credential store, as the store's contract tests
// drive them: the SQLite store (wendaro_store) and, in the Linux build, the
// server store over PostgreSQL (wendaro_pgstore), each with what a test needs to reach past
// the store into its rows.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "components/store/ProtectionRecord.h"
#include "components/store/StoreProtection.h"

namespace store::testing {

// A value as its backend keeps it, read past the store.
struct StoredValue {
    bool found = false;
    bool isProtected = false;
    std::string bytes;
};

class CBackendUnderTest {
  public:
    virtual ~CBackendUnderTest() = default;

    // "sqlite" or "server", for test names.
    virtual const char* Name() const = 0;
    // The server file that the registry would name.
    virtual const char* ServerFile() const = 0;
    // Readies the current home (WENDARO_HOME) so that stores of this backend
    // can be made there: the settings, and for the server a database of the
    // test's own, in which the store's owner is "alice".
    virtual void Prepare() = 0;

    // The passphrase functions over this backend's verifier record.
    virtual PassphraseResult CreateVerifier(const char* passphrase, size_t length,
                                            std::string* message) = 0;
    virtual PassphraseResult DeriveKey(const char* passphrase, size_t length, BYTE* key,
                                       std::string* message) = 0;
    // The verifier record as stored; an empty salt when there is none.
    virtual ProtectionRecord StoredRecord() = 0;

    // The owner's value `name` of `section` as stored (sealed when protected).
    virtual StoredValue Stored(const std::string& section, const std::string& name) = 0;
    // Stores a value past the store, replacing any of that name.
    virtual bool PutStored(const std::string& section, const std::string& name, bool isProtected,
                           const std::string& bytes) = 0;
    // From now on the backend's database refuses every write of a value
    // called `name`, as a full disk or a broken server would.
    virtual void RefuseWritesOf(const std::string& name) = 0;
    // Whether such a refusal fails the write itself (SQLite writes at once)
    // or only the Save that sends the group (the server store).
    virtual bool FailsWritesAtOnce() const = 0;
    // Makes the settings name a store that cannot be opened.
    virtual void BreakSettings() = 0;
};

// The backends of this build, by name: "sqlite", and "server" where the
// server store is built (ServerBackend.cpp; SqliteBackendOnly.cpp in a
// build without it).
std::vector<const char*> BackendNames();
// One of BackendNames().
std::unique_ptr<CBackendUnderTest> MakeBackend(const std::string& name);

// The SQLite store's backend (StoreBackends.cpp).
std::unique_ptr<CBackendUnderTest> MakeSqliteBackend();
// The bytes of `text`.
std::vector<BYTE> AsBytes(const std::string& text);

}  // namespace store::testing
