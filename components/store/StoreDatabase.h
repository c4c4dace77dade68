// CStoreDatabase: the credential store's SQLite file, and the one place that
// runs SQL on it.
//
// Stored format (application_id 'WdSt', user_version 1):
//   store_value(section TEXT, name TEXT, protected INTEGER, data BLOB),
//     primary key (section, name), compared byte for byte: names are
//     case-sensitive. `data` is the value's bytes, or for a protected value
//     the sealed form that CValueCipher makes.
//   store_protection(id = 1, salt, log2_n, r, p, key_check): the passphrase
//     parameters and the check of the protection key (PassphraseKey.h).
// The file is in WAL mode with synchronous=FULL: a commit is on disk when it
// returns, a crash loses only what was not committed, and readers never wait
// for a writer.
//
// Transactions: reads outside a write transaction run on their own and see
// the latest commit of any connection. The first write or deletion begins a
// write transaction (BEGIN IMMEDIATE, which takes the database's write lock,
// so no other connection can commit until it ends); later reads on this
// connection see the latest commit plus its own uncommitted changes. Commit
// ends it; closing without Commit rolls it back. While it is open, other
// connections' writes wait up to the busy timeout and then fail; their reads
// are not held up.
//
// One thread at a time per object.
#pragma once

#include <sqlite3.h>

#include <string>

#include "components/store/Statement.h"
#include "components/store/WipingAllocator.h"
#include "platform/Types.h"

namespace store {

enum class StoreStatus {
    kOk,
    kNotFound,
    kBusy,         // another connection held the lock beyond the busy timeout
    kChangesLost,  // Commit: an error rolled back earlier uncommitted changes
    kError,        // the database failed; Message() says how
};

// The passphrase parameters and key check kept in store_protection.
struct ProtectionRecord {
    std::vector<BYTE> salt;
    int log2N = 0;
    int r = 0;
    int p = 0;
    std::vector<BYTE> keyCheck;
};

class CStoreDatabase {
  public:
    CStoreDatabase() = default;
    ~CStoreDatabase();
    CStoreDatabase(const CStoreDatabase&) = delete;
    CStoreDatabase& operator=(const CStoreDatabase&) = delete;

    // Opens the store's database at `path`, creating the file (mode 0600, its
    // folder 0700 when missing) and its tables when it does not exist or is
    // empty. A file that is not a store's database, or is damaged, is left
    // untouched: kError, with Message() naming the file and the reason;
    // kBusy when another connection kept it locked beyond the busy timeout.
    StoreStatus Open(const std::string& path, DWORD busyTimeoutMs);

    // The value `name` of `section`: its bytes (replacing *data) and whether
    // it is protected. kNotFound when there is none.
    StoreStatus Read(const std::string& section, const char* name, SecretBytes* data,
                     bool* isProtected);
    StoreStatus Write(const std::string& section, const char* name, const BYTE* data, size_t length,
                      bool isProtected);
    // kOk also when there was no such value.
    StoreStatus Delete(const std::string& section, const char* name);
    StoreStatus DeleteSection(const std::string& section);
    // The value names of `section` in byte order, each followed by a NUL
    // (replacing *names); empty for an empty section.
    StoreStatus ListNames(const std::string& section, std::string* names);

    // Commits the open write transaction, if any.
    StoreStatus Commit();

    StoreStatus ReadProtection(ProtectionRecord* record);
    // Writes the record and commits; kError when one exists already.
    StoreStatus CreateProtection(const ProtectionRecord& record);

    // The reason of the last failure.
    const std::string& Message() const { return message_; }

  private:
    bool Fail(const std::string& what);
    bool OpenFile(const std::string& path, DWORD busyTimeoutMs);
    StoreStatus StatusOf(int code);
    StoreStatus BeginWrite();
    StoreStatus RunWrite(CStatementUse* use);
    bool Identify(bool* isNew);
    bool CreateSchema();
    bool PrepareStatements();
    bool CheckIntegrity();
    int Execute(const char* sql);

    sqlite3* db_ = nullptr;
    std::string path_;
    std::string message_;
    bool busy_ = false;
    bool writeOpen_ = false;
    bool changesLost_ = false;

    CStatement read_;
    CStatement write_;
    CStatement delete_;
    CStatement deleteSection_;
    CStatement list_;
    CStatement begin_;
    CStatement commit_;
    CStatement readProtection_;
    CStatement createProtection_;
};

}  // namespace store
