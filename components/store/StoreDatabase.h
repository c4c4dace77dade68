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
// Transactions: the first write or deletion begins a write transaction
// (BEGIN IMMEDIATE, which takes the database's write lock, so no other
// connection can commit until it ends); reads then see the latest commit
// plus this connection's own uncommitted changes. Commit ends it; closing
// without Commit rolls it back. A write or deletion that fails rolls back the
// whole transaction: every later one is refused with kChangesLost until
// Commit, which reports kChangesLost once, so that no group is ever saved in
// part. While it is open, other connections' writes
// wait up to the busy timeout and then fail; their reads are not held up.
//
// Reads outside a write transaction share one read transaction (a snapshot,
// opened with BEGIN by the first read) for as long as nothing has been
// committed since it began, so that a read takes no lock. Before each read
// the WAL-index header, the record of the last commit that every connection
// updates in the shared memory of the -shm file, is read through SQLite's
// own mapping of it (never a descriptor of ours: closing one would drop the
// process's locks on the file) and compared with the header as it was just
// before the snapshot began. Equal headers mean no commit since then, so the
// snapshot is the latest state; any difference (a commit by another process
// or another connection of this one, a reset of the WAL, or a header caught
// half-written) ends the snapshot and the read begins a new one. A read thus
// sees every commit that returned before it began. The snapshot also ends
// before a write transaction begins (BEGIN IMMEDIATE cannot start from a
// stale one), at Commit, after 100 reads, on any read error, and when the
// connection closes. Where the header cannot be had (no shared memory, or
// no WAL index built yet), every read is its own transaction.
//
// What a held snapshot costs others: nothing for their reads and commits;
// their checkpoints copy the WAL only up to it, so the WAL can grow by what
// they commit until this object's next call; a RESTART or TRUNCATE
// checkpoint may wait for its busy timeout and report busy, to be retried.
// Renewing it every 100 reads lets such a checkpoint through while this
// object is in use (a snapshot begun on a fully copied WAL holds nothing
// up); an idle object keeps it until its next call, Save or release (the
// store object of a pass lives for that pass only).
//
// One thread at a time per object.
#pragma once

#include <sqlite3.h>

#include <array>
#include <cstdint>
#include <string>

#include "components/store/Statement.h"
#include "components/store/StoreBackend.h"
#include "platform/SecretBytes.h"
#include "platform/Types.h"

namespace store {

// How Open treats a file that is not a store's database yet.
enum class StoreOpen {
    // A missing or empty file becomes a new store: the file is created
    // (mode 0600, its folder 0700 when missing) and its tables made.
    kCreate,
    // Only an existing store's database opens: a missing or empty file is
    // kError, and nothing is created or written. For readers, which must
    // never turn a truncated file into an empty store.
    kExisting,
};

class CStoreDatabase final : public CStoreBackend {
  public:
    CStoreDatabase() = default;
    ~CStoreDatabase();
    CStoreDatabase(const CStoreDatabase&) = delete;
    CStoreDatabase& operator=(const CStoreDatabase&) = delete;

    // Opens the store's database at `path`; a missing or empty file as `how`
    // says. The file is never opened through a symbolic link (an existing
    // link fails). A file that is not a store's database, or is damaged, is
    // left untouched: kError, with Message() naming the file and the reason
    // in one line; kBusy when another connection kept it locked beyond the
    // busy timeout.
    StoreStatus Open(const std::string& path, DWORD busyTimeoutMs,
                     StoreOpen how = StoreOpen::kCreate);

    // CStoreBackend, over the file (the transactions described above).
    StoreStatus Read(const std::string& section, const char* name, SecretBytes* data,
                     bool* isProtected) override;
    StoreStatus Write(const std::string& section, const char* name, const BYTE* data, size_t length,
                      bool isProtected) override;
    StoreStatus Delete(const std::string& section, const char* name) override;
    StoreStatus DeleteSection(const std::string& section) override;
    StoreStatus ListNames(const std::string& section, std::string* names) override;
    StoreStatus ListSectionNames(std::string* names) override;

    // Commits the open write transaction, if any, and ends the snapshot.
    // kChangesLost (once) when a write failed since the last Commit.
    StoreStatus Commit() override;

    StoreStatus ReadProtection(ProtectionRecord* record) override;
    // Writes the record and commits; kError when one exists already.
    StoreStatus CreateProtection(const ProtectionRecord& record);

    // The reason of the last failure.
    const std::string& Message() const override { return message_; }

  private:
    // One copy of the WAL-index header: 48 bytes that change with every
    // commit and every reset of the WAL, taken as the six words it is read
    // and compared in.
    using WalHeader = std::array<std::uint64_t, 6>;

    bool Fail(const std::string& what);
    bool OpenFile(const std::string& path, DWORD busyTimeoutMs, StoreOpen how);
    StoreStatus StatusOf(int code);
    // The current WAL-index header; false when there is no shared memory, or
    // its copies differ (a commit is being published).
    bool ReadLastCommit(WalHeader* header);
    // Finds the connection's mapping of the WAL index's first region
    // (walIndex_); false while there is none.
    bool MapWalIndex();
    // Before each read: keeps, renews or (outside a write transaction, where
    // the header can be had) begins the snapshot.
    StoreStatus BeginRead();
    // After each read: ends the snapshot when the read failed.
    StoreStatus EndRead(StoreStatus status);
    void EndSnapshot();
    StoreStatus BeginWrite();
    StoreStatus RunWrite(CStatementUse* use);
    // Appends column 0 of every row of `use`, each followed by a NUL; on
    // failure *names is emptied.
    StoreStatus CollectNames(CStatementUse* use, std::string* names);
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
    // The main database file; owned by the connection.
    sqlite3_file* file_ = nullptr;
    // The start of the connection's mapping of the WAL index, once there is
    // one (MapWalIndex).
    const volatile std::uint64_t* walIndex_ = nullptr;
    bool snapshotOpen_ = false;
    int snapshotReads_ = 0;
    // The header read just before the snapshot began.
    WalHeader snapshotHeader_{};

    // The section bytes that read_'s first parameter points at, kept bound
    // between reads (Read); NULL when nothing is bound.
    const char* readSection_ = nullptr;
    size_t readSectionSize_ = 0;

    CStatement read_;
    CStatement write_;
    CStatement delete_;
    CStatement deleteSection_;
    CStatement list_;
    CStatement listSections_;
    CStatement begin_;
    CStatement commit_;
    CStatement beginRead_;
    CStatement endRead_;
    CStatement readProtection_;
    CStatement createProtection_;
};

}  // namespace store
