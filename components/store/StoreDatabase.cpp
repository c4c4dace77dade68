#include "components/store/StoreDatabase.h"

#include <atomic>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "platform/Home.h"

namespace store {

namespace {

// 'WdSt': marks the file as a credential store's database.
constexpr int kApplicationId = 0x57645374;
constexpr int kSchemaVersion = 1;

// Reads served by one snapshot before it is renewed (StoreDatabase.h).
constexpr int kSnapshotReads = 100;
// The WAL index is mapped in regions of this size; the first begins with
// the two copies of the header.
constexpr int kWalIndexRegionSize = 32768;
// The header's isInit byte: zero until the WAL index has been built.
constexpr size_t kHeaderIsInit = 12;

constexpr const char* kSchema[] = {
    "CREATE TABLE store_value("
    " section TEXT NOT NULL,"
    " name TEXT NOT NULL,"
    " protected INTEGER NOT NULL,"
    " data BLOB NOT NULL,"
    " PRIMARY KEY (section, name)) WITHOUT ROWID",
    "CREATE TABLE store_protection("
    " id INTEGER PRIMARY KEY CHECK (id = 1),"
    " salt BLOB NOT NULL,"
    " log2_n INTEGER NOT NULL,"
    " r INTEGER NOT NULL,"
    " p INTEGER NOT NULL,"
    " key_check BLOB NOT NULL)",
    "PRAGMA application_id = 1466192756",  // kApplicationId
    "PRAGMA user_version = 1",             // kSchemaVersion
};

// Makes the file and its WAL companions readable by their owner only, also
// when they were left so by an earlier version or another program.
void RestrictToOwner(const std::string& path) {
    for (const char* suffix : {"", "-wal", "-shm"}) (void)detail::MakeFilePrivate(path + suffix);
}

}  // namespace

CStoreDatabase::~CStoreDatabase() {
    // Statements first: a connection with live statements does not close.
    for (CStatement* statement :
         {&read_, &write_, &delete_, &deleteSection_, &list_, &listSections_, &begin_, &commit_,
          &beginRead_, &endRead_, &readProtection_, &createProtection_}) {
        statement->Finalize();
    }
    // Closing rolls back a write transaction that was not committed, and
    // ends the snapshot.
    sqlite3_close_v2(db_);
}

bool CStoreDatabase::Fail(const std::string& what) {
    message_ = path_ + ": " + what;
    busy_ = db_ != nullptr && (sqlite3_errcode(db_) & 0xFF) == SQLITE_BUSY;
    if (db_ != nullptr && sqlite3_errcode(db_) != SQLITE_OK) {
        message_ += ": ";
        message_ += sqlite3_errmsg(db_);
    }
    return false;
}

StoreStatus CStoreDatabase::StatusOf(int code) {
    switch (code & 0xFF) {
        case SQLITE_OK:
        case SQLITE_DONE:
        case SQLITE_ROW:
            return StoreStatus::kOk;
        case SQLITE_BUSY:
        case SQLITE_LOCKED:
            Fail("database is busy");
            return StoreStatus::kBusy;
        default:
            Fail("database error");
            return StoreStatus::kError;
    }
}

int CStoreDatabase::Execute(const char* sql) {
    return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
}

StoreStatus CStoreDatabase::Open(const std::string& path, DWORD busyTimeoutMs, StoreOpen how) {
    if (OpenFile(path, busyTimeoutMs, how)) return StoreStatus::kOk;
    return busy_ ? StoreStatus::kBusy : StoreStatus::kError;
}

bool CStoreDatabase::OpenFile(const std::string& path, DWORD busyTimeoutMs, StoreOpen how) {
    path_ = path;
    if (how == StoreOpen::kCreate) {
        const std::filesystem::path folder = std::filesystem::path(path).parent_path();
        if (!folder.empty() && !detail::EnsurePrivateDirectory(folder.string())) {
            return Fail("cannot create the folder " + folder.string());
        }
        // A new database file is made private before SQLite opens it: the
        // configured folder may be one that others can read.
        if (!detail::EnsurePrivateFile(path)) return Fail("cannot create the database file");
    }
    // Never through a link: one could lead every write of the store to
    // another file.
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW;
    if (sqlite3_open_v2(path.c_str(), &db_, flags, nullptr) != SQLITE_OK) {
        return Fail(sqlite3_extended_errcode(db_) == SQLITE_CANTOPEN_SYMLINK
                        ? "a symbolic link, which the store does not follow"
                        : "cannot open the database");
    }
    sqlite3_busy_timeout(db_,
                         static_cast<int>(busyTimeoutMs > 0x7FFFFFFF ? 0x7FFFFFFF : busyTimeoutMs));
    sqlite3_extended_result_codes(db_, 1);

    // Nothing may write to the file before it is known to be the store's.
    bool isNew = false;
    if (!Identify(&isNew)) return false;
    if (isNew && how == StoreOpen::kExisting) {
        message_ = path_ + ": empty, not a credential store database yet";
        return false;
    }
    if (isNew && !CreateSchema()) return false;
    if (!CheckIntegrity()) return false;

    // The WAL companions are made private before SQLite makes them, which it
    // does whenever none is there (each goes with the last connection): on
    // Windows a file that SQLite creates gets only what its folder hands on.
    for (const char* suffix : {"-wal", "-shm"}) (void)detail::EnsurePrivateFile(path + suffix);
    sqlite3_stmt* mode = nullptr;
    if (sqlite3_prepare_v2(db_, "PRAGMA journal_mode = WAL", -1, &mode, nullptr) != SQLITE_OK) {
        return Fail("cannot set the journal mode");
    }
    const bool isWal =
        sqlite3_step(mode) == SQLITE_ROW &&
        sqlite3_stricmp(reinterpret_cast<const char*>(sqlite3_column_text(mode, 0)), "wal") == 0;
    sqlite3_finalize(mode);
    if (!isWal) return Fail("cannot switch the database to WAL mode");
    // FULL: a commit syncs the WAL before it returns, so a Save survives a
    // power cut too, not only a crash of the process.
    if (Execute("PRAGMA synchronous = FULL") != SQLITE_OK) return Fail("cannot set synchronous");
    // Up to 16 MiB of pages per connection: a user's store stays in memory,
    // and a read that finds no change since the last one reads no file.
    if (Execute("PRAGMA cache_size = -16384") != SQLITE_OK) return Fail("cannot set the cache");
    RestrictToOwner(path);
    if (sqlite3_file_control(db_, "main", SQLITE_FCNTL_FILE_POINTER, &file_) != SQLITE_OK) {
        file_ = nullptr;
    }
    return PrepareStatements();
}

bool CStoreDatabase::Identify(bool* isNew) {
    sqlite3_stmt* stmt = nullptr;
    const char* sql =
        "SELECT (SELECT application_id FROM pragma_application_id),"
        " (SELECT user_version FROM pragma_user_version),"
        " (SELECT count(*) FROM sqlite_schema),"
        " (SELECT count(*) FROM sqlite_schema WHERE type = 'table' AND"
        "  name IN ('store_value', 'store_protection'))";
    int rc = sqlite3_prepare_v2(db_, sql, -1, &stmt, nullptr);
    if (rc == SQLITE_OK) rc = sqlite3_step(stmt);
    if (rc != SQLITE_ROW) {
        sqlite3_finalize(stmt);
        return Fail((rc & 0xFF) == SQLITE_BUSY ? "database is busy"
                                               : "not a credential store database");
    }
    const int applicationId = sqlite3_column_int(stmt, 0);
    const int version = sqlite3_column_int(stmt, 1);
    const int objects = sqlite3_column_int(stmt, 2);
    const int storeTables = sqlite3_column_int(stmt, 3);
    sqlite3_finalize(stmt);

    *isNew = applicationId == 0 && version == 0 && objects == 0;
    if (*isNew) return true;
    if (applicationId != kApplicationId) {
        message_ = path_ + ": not a credential store database (another application's file)";
        return false;
    }
    if (version != kSchemaVersion) {
        message_ = path_ + ": credential store database of version " + std::to_string(version) +
                   ", this store reads version " + std::to_string(kSchemaVersion);
        return false;
    }
    if (storeTables != 2) {
        message_ = path_ + ": damaged credential store database (tables missing)";
        return false;
    }
    return true;
}

bool CStoreDatabase::CreateSchema() {
    // Another process may be creating the same file: take the write lock,
    // then look again.
    if (Execute("BEGIN IMMEDIATE") != SQLITE_OK) return Fail("cannot create the database");
    bool stillNew = false;
    if (!Identify(&stillNew)) {
        Execute("ROLLBACK");
        return false;
    }
    if (stillNew) {
        for (const char* statement : kSchema) {
            if (Execute(statement) != SQLITE_OK) {
                Fail("cannot create the database");
                Execute("ROLLBACK");
                return false;
            }
        }
    }
    if (Execute("COMMIT") != SQLITE_OK) {
        Fail("cannot create the database");
        Execute("ROLLBACK");
        return false;
    }
    return true;
}

bool CStoreDatabase::CheckIntegrity() {
    sqlite3_stmt* stmt = nullptr;
    int rc = sqlite3_prepare_v2(db_, "PRAGMA quick_check(1)", -1, &stmt, nullptr);
    if (rc == SQLITE_OK) rc = sqlite3_step(stmt);
    std::string result;
    if (rc == SQLITE_ROW) result = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
    sqlite3_finalize(stmt);
    if (rc != SQLITE_ROW) {
        return Fail((rc & 0xFF) == SQLITE_BUSY ? "database is busy"
                                               : "damaged credential store database");
    }
    if (result != "ok") {
        // SQLite's report may run over several lines; the message is one.
        for (char& c : result) {
            if (c == '\n' || c == '\r') c = ' ';
        }
        message_ = path_ + ": damaged credential store database: " + result;
        return false;
    }
    return true;
}

bool CStoreDatabase::PrepareStatements() {
    const struct {
        CStatement* statement;
        const char* sql;
    } statements[] = {
        {&read_, "SELECT protected, data FROM store_value WHERE section = ?1 AND name = ?2"},
        {&write_,
         "INSERT OR REPLACE INTO store_value(section, name, protected, data)"
         " VALUES (?1, ?2, ?3, ?4)"},
        {&delete_, "DELETE FROM store_value WHERE section = ?1 AND name = ?2"},
        {&deleteSection_, "DELETE FROM store_value WHERE section = ?1"},
        {&list_, "SELECT name FROM store_value WHERE section = ?1 ORDER BY name"},
        {&listSections_, "SELECT DISTINCT section FROM store_value ORDER BY section"},
        {&begin_, "BEGIN IMMEDIATE"},
        {&commit_, "COMMIT"},
        {&beginRead_, "BEGIN DEFERRED"},
        {&endRead_, "ROLLBACK"},
        {&readProtection_,
         "SELECT salt, log2_n, r, p, key_check FROM store_protection WHERE id = 1"},
        {&createProtection_,
         "INSERT INTO store_protection(id, salt, log2_n, r, p, key_check)"
         " VALUES (1, ?1, ?2, ?3, ?4, ?5)"},
    };
    for (const auto& entry : statements) {
        if (entry.statement->Prepare(db_, entry.sql) != SQLITE_OK) {
            return Fail("cannot prepare a statement");
        }
    }
    return true;
}

bool CStoreDatabase::ReadLastCommit(WalHeader* header) {
    if (walIndex_ == nullptr && !MapWalIndex()) return false;
    // A writer stores the second copy, then the first; a reader takes the
    // first, then the second, with the loads kept in that order, as SQLite's
    // own readers do. Two equal copies are one whole header. The region is
    // page-aligned.
    constexpr size_t kWords = std::tuple_size_v<WalHeader>;
    WalHeader second;
    for (size_t i = 0; i < kWords; ++i) (*header)[i] = walIndex_[i];
    std::atomic_thread_fence(std::memory_order_acquire);
    for (size_t i = 0; i < kWords; ++i) second[i] = walIndex_[kWords + i];
    BYTE isInit = 0;
    std::memcpy(&isInit, reinterpret_cast<const BYTE*>(header->data()) + kHeaderIsInit, 1);
    return *header == second && isInit != 0;
}

bool CStoreDatabase::MapWalIndex() {
    if (file_ == nullptr || file_->pMethods == nullptr || file_->pMethods->iVersion < 2 ||
        file_->pMethods->xShmMap == nullptr) {
        return false;
    }
    // The connection maps region 0 when it first uses the WAL index; asking
    // with no extension only looks the mapping up, and gives NULL until then.
    // The mapping then stays where it is until the connection leaves WAL
    // mode or closes: later regions are mapped separately, and only this
    // connection's own WAL close unmaps it. The store never leaves WAL mode,
    // so the address is kept for the connection's life.
    void volatile* region = nullptr;
    if (file_->pMethods->xShmMap(file_, 0, kWalIndexRegionSize, 0, &region) != SQLITE_OK ||
        region == nullptr) {
        return false;
    }
    walIndex_ = static_cast<const volatile std::uint64_t*>(region);
    return true;
}

StoreStatus CStoreDatabase::BeginRead() {
    if (writeOpen_) return StoreStatus::kOk;
    WalHeader now;
    const bool known = ReadLastCommit(&now);
    if (snapshotOpen_) {
        if (known && now == snapshotHeader_ && snapshotReads_ < kSnapshotReads) {
            ++snapshotReads_;
            return StoreStatus::kOk;
        }
        EndSnapshot();
    }
    if (!known) return StoreStatus::kOk;
    // The read that follows opens the snapshot, after the header was read:
    // a commit in between makes the next header differ, never the reverse.
    CStatementUse use(beginRead_);
    const StoreStatus status = StatusOf(use.Step());
    if (status == StoreStatus::kOk) {
        snapshotOpen_ = true;
        snapshotReads_ = 1;
        snapshotHeader_ = now;
    }
    return status;
}

StoreStatus CStoreDatabase::EndRead(StoreStatus status) {
    if (status != StoreStatus::kOk && status != StoreStatus::kNotFound) EndSnapshot();
    return status;
}

void CStoreDatabase::EndSnapshot() {
    if (!snapshotOpen_) return;
    snapshotOpen_ = false;
    // An error may have rolled it back already.
    if (sqlite3_get_autocommit(db_)) return;
    CStatementUse use(endRead_);
    use.Step();
}

StoreStatus CStoreDatabase::Read(const std::string& section, const char* name, SecretBytes* data,
                                 bool* isProtected) {
    if (const StoreStatus status = BeginRead(); status != StoreStatus::kOk) return status;
    return EndRead([&] {
        CStatementUse use(read_, CStatementUse::KeepBindings{});
        // The section stays bound from the last read while it is the same
        // bytes in the same place: SQLite reads a static parameter's bytes
        // when the statement runs (the file's text is UTF-8, so it keeps no
        // converted copy), so a name changed in place is seen too.
        if (section.data() != readSection_ || section.size() != readSectionSize_) {
            const bool bound = use.BindText(1, section);
            readSection_ = bound ? section.data() : nullptr;
            readSectionSize_ = section.size();
        }
        // The name's bytes are the caller's for this call only; the next
        // read binds its own before it runs.
        use.BindText(2, name, std::char_traits<char>::length(name));
        const int rc = use.Step();
        if (rc == SQLITE_DONE) return StoreStatus::kNotFound;
        if (rc != SQLITE_ROW) return StatusOf(rc);
        *isProtected = use.ColumnInt(0) != 0;
        const BYTE* bytes = use.ColumnBlob(1);
        const size_t length = use.ColumnBytes(1);
        Wipe(data);
        if (length != 0) {
            // resize and memcpy: assigning a range to a vector with its own
            // allocator copies byte by byte.
            data->resize(length);
            std::memcpy(data->data(), bytes, length);
        }
        return StoreStatus::kOk;
    }());
}

StoreStatus CStoreDatabase::BeginWrite() {
    if (changesLost_) {
        message_ = path_ +
                   ": an earlier change since the last save failed; nothing more is"
                   " written until the save";
        return StoreStatus::kChangesLost;
    }
    if (writeOpen_) return StoreStatus::kOk;
    EndSnapshot();
    CStatementUse use(begin_);
    const StoreStatus status = StatusOf(use.Step());
    writeOpen_ = status == StoreStatus::kOk;
    return status;
}

StoreStatus CStoreDatabase::RunWrite(CStatementUse* use) {
    const StoreStatus status = StatusOf(use->Step());
    // A group of changes is saved whole or not at all. Some errors (disk
    // full, I/O) make SQLite roll back the whole transaction, others only the
    // failed statement; either way the rest of the group goes too, the write
    // lock with it, and Commit says that the changes are gone.
    if (status != StoreStatus::kOk) {
        use->Reset();
        if (!sqlite3_get_autocommit(db_)) {
            CStatementUse rollback(endRead_);
            rollback.Step();
        }
        writeOpen_ = false;
        changesLost_ = true;
    }
    return status;
}

StoreStatus CStoreDatabase::Write(const std::string& section, const char* name, const BYTE* data,
                                  size_t length, bool isProtected) {
    if (const StoreStatus status = BeginWrite(); status != StoreStatus::kOk) return status;
    CStatementUse use(write_);
    use.BindText(1, section);
    use.BindText(2, name, std::char_traits<char>::length(name));
    use.BindInt(3, isProtected ? 1 : 0);
    use.BindBlob(4, data, length);
    return RunWrite(&use);
}

StoreStatus CStoreDatabase::Delete(const std::string& section, const char* name) {
    if (const StoreStatus status = BeginWrite(); status != StoreStatus::kOk) return status;
    CStatementUse use(delete_);
    use.BindText(1, section);
    use.BindText(2, name, std::char_traits<char>::length(name));
    return RunWrite(&use);
}

StoreStatus CStoreDatabase::DeleteSection(const std::string& section) {
    if (const StoreStatus status = BeginWrite(); status != StoreStatus::kOk) return status;
    CStatementUse use(deleteSection_);
    use.BindText(1, section);
    return RunWrite(&use);
}

StoreStatus CStoreDatabase::ListNames(const std::string& section, std::string* names) {
    names->clear();
    if (const StoreStatus status = BeginRead(); status != StoreStatus::kOk) return status;
    StoreStatus status;
    {
        CStatementUse use(list_);
        use.BindText(1, section);
        status = CollectNames(&use, names);
    }
    return EndRead(status);
}

StoreStatus CStoreDatabase::ListSectionNames(std::string* names) {
    names->clear();
    if (const StoreStatus status = BeginRead(); status != StoreStatus::kOk) return status;
    StoreStatus status;
    {
        CStatementUse use(listSections_);
        status = CollectNames(&use, names);
    }
    return EndRead(status);
}

StoreStatus CStoreDatabase::CollectNames(CStatementUse* use, std::string* names) {
    int rc;
    while ((rc = use->Step()) == SQLITE_ROW) {
        names->append(use->ColumnText(0), use->ColumnBytes(0));
        names->push_back('\0');
    }
    if (rc != SQLITE_DONE) {
        names->clear();
        return StatusOf(rc);
    }
    return StoreStatus::kOk;
}

StoreStatus CStoreDatabase::Commit() {
    EndSnapshot();
    StoreStatus status = StoreStatus::kOk;
    if (writeOpen_) {
        CStatementUse use(commit_);
        status = StatusOf(use.Step());
        // A commit that failed for a lock keeps the transaction open, and a
        // later Commit retries it; other failures end it.
        writeOpen_ = !sqlite3_get_autocommit(db_);
        if (status != StoreStatus::kOk && !writeOpen_) changesLost_ = true;
    }
    if (changesLost_ && status != StoreStatus::kBusy) {
        changesLost_ = false;
        message_ = path_ + ": changes since the last save were lost after a database error";
        return StoreStatus::kChangesLost;
    }
    return status;
}

StoreStatus CStoreDatabase::ReadProtection(ProtectionRecord* record) {
    if (const StoreStatus status = BeginRead(); status != StoreStatus::kOk) return status;
    return EndRead([&] {
        CStatementUse use(readProtection_);
        const int rc = use.Step();
        if (rc == SQLITE_DONE) return StoreStatus::kNotFound;
        if (rc != SQLITE_ROW) return StatusOf(rc);
        record->salt.assign(use.ColumnBlob(0), use.ColumnBlob(0) + use.ColumnBytes(0));
        record->log2N = static_cast<int>(use.ColumnInt(1));
        record->r = static_cast<int>(use.ColumnInt(2));
        record->p = static_cast<int>(use.ColumnInt(3));
        record->keyCheck.assign(use.ColumnBlob(4), use.ColumnBlob(4) + use.ColumnBytes(4));
        return StoreStatus::kOk;
    }());
}

StoreStatus CStoreDatabase::CreateProtection(const ProtectionRecord& record) {
    if (const StoreStatus status = BeginWrite(); status != StoreStatus::kOk) return status;
    {
        CStatementUse use(createProtection_);
        use.BindBlob(1, record.salt.data(), record.salt.size());
        use.BindInt(2, record.log2N);
        use.BindInt(3, record.r);
        use.BindInt(4, record.p);
        use.BindBlob(5, record.keyCheck.data(), record.keyCheck.size());
        if (const StoreStatus status = RunWrite(&use); status != StoreStatus::kOk) return status;
    }
    return Commit();
}

}  // namespace store
