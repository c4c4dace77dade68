/*
 * Loads the rows of many owners over one connection and later sends their changes back in
 * pipelined groups. Open connects, checks the role and the owners, locks the owners unless it only
 * reads, and loads the rows last. Attach then hands each owner's rows to one database object.
 * Databases with changes to save are queued by Defer, sent by Send in chunks of one transaction
 * each, and settled by Flush, which reads the answers in the order of sending.
 */
#include "components/pgstore/OwnerBatch.h"

#include <algorithm>
#include <climits>
#include <cstddef>
#include <new>
#include <string_view>

#include "components/pgstore/OwnerSession.h"

namespace pgstore {

namespace {

// The SQLSTATE with which PostgreSQL ends a lock wait that outlasted lock_timeout.
constexpr char kLockNotAvailable[] = "55P03";

// The role's standing and the store's version, in one round trip; the
// version query fails where the database has no store.
constexpr char kRoleSql[] =
    "SELECT (SELECT version FROM wendaro.store_schema WHERE id = 1),"
    " pg_has_role(current_user, 'wendaro_admin', 'MEMBER'), current_user::text,"
    " current_database()::text";
// Every owner asked for that the role may see, or every one it sees when
// none is named.
constexpr char kOwnersSql[] =
    "SELECT owner, id FROM wendaro.store_owner"
    " WHERE cardinality($1::text[]) = 0 OR owner = ANY($1::text[]) ORDER BY owner COLLATE \"C\"";
// In id order: the subquery is sorted before the outer query takes the locks.
constexpr char kLockSql[] =
    "SELECT count(pg_advisory_lock($1, id)) FROM"
    " (SELECT id FROM unnest($2::text[]) AS o(name)"
    "  JOIN wendaro.store_owner ON owner = o.name ORDER BY id OFFSET 0) AS ordered";
// In no order: the server's sort of every owner's rows would cost more than
// the batch's of each owner's few (LoadRows).
constexpr char kRowsSql[] =
    "SELECT owner, section, name, protected, data FROM wendaro.store_value"
    " WHERE owner = ANY($1::text[])";

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

// The views borrow from `texts` and hold only while it lives unchanged.
std::vector<std::string_view> Views(const std::vector<std::string>& texts) {
    return std::vector<std::string_view>(texts.begin(), texts.end());
}

}  // namespace

// Callers build the message from the live connection before this closes it. Closing ends the
// session and with it any advisory locks it held, and with no owners left Attach refuses. The
// false lets a caller fail and return in one statement.
bool CServerOwnerBatch::Fail(const std::string& message) {
    message_ = message;
    connection_.Reset();
    owners_.clear();
    return false;
}

store::StoreStatus CServerOwnerBatch::Open(const std::string& connection,
                                           const std::vector<std::string>& owners, ServerOpen how,
                                           DWORD lockTimeoutMs) {
    readOnly_ = how == ServerOpen::kReadOnly;
    owners_.clear();
    // kOwnersSql takes an empty list as every owner the role sees. That suits a reader, but a
    // writer would lock them all.
    if (!readOnly_ && owners.empty()) {
        Fail("no owner named to lock");
        return store::StoreStatus::kError;
    }
    if (!Connect(connection, &connection_, &message_)) return store::StoreStatus::kError;
    bool busy = false;
    // The first step that fails ends the chain. The rows are read after the locks, because the
    // session that held a lock before may have changed them until then. Only LockOwners sets
    // `busy`, so a wait that ran out gives kBusy and other failures give kError.
    if (!CheckOwners(owners) || (!readOnly_ && !LockOwners(lockTimeoutMs, &busy)) || !LoadRows()) {
        return busy ? store::StoreStatus::kBusy : store::StoreStatus::kError;
    }
    return store::StoreStatus::kOk;
}

bool CServerOwnerBatch::CheckOwners(const std::vector<std::string>& owners) {
    PGconn* connection = connection_.Get();
    const CResult role = Execute(connection, kRoleSql, CParameters(), false);
    if (!Succeeded(role)) {
        return Fail(SettingMessage(store::kConnectionValueName,
                                   "database " + Quoted(PQdb(connection)) +
                                       " has no credential store, or role " +
                                       Quoted(PQuser(connection)) +
                                       " has no rights on it: " + ErrorText(connection, role)));
    }
    // Taken before the version check, whose message names the database.
    database_ = PQgetvalue(role.Get(), 0, 3);
    // Without a row of id 1 the subquery gives NULL, which PQgetvalue returns as an empty text;
    // the message then says "(none)".
    const std::string version = PQgetvalue(role.Get(), 0, 0);
    if (version != std::to_string(kSchemaVersion)) {
        return Fail(SettingMessage(store::kConnectionValueName,
                                   "the credential store in database " + Quoted(database_) +
                                       " is of version " + (version.empty() ? "(none)" : version) +
                                       ", this store reads version " +
                                       std::to_string(kSchemaVersion)));
    }
    const bool administrator = std::string_view(PQgetvalue(role.Get(), 0, 1)) == "t";
    const std::string roleName = PQgetvalue(role.Get(), 0, 2);

    // A name that is not registered gives no row and no error, so the loop at the end compares the
    // names asked for with those found.
    CParameters names;
    names.AddTextArray(Views(owners));
    const CResult found = Execute(connection, kOwnersSql, names, true);
    if (!Succeeded(found)) {
        return Fail("cannot read the owners of database " + Quoted(database_) + ": " +
                    ErrorText(connection, found));
    }
    for (int row = 0; row < PQntuples(found.Get()); ++row) {
        owners_[std::string(BytesAt(found.Get(), row, 0))].id = IntegerAt(found.Get(), row, 1);
    }
    // A user's role sees its own registration only: it may act for that
    // owner alone.
    if (!administrator && (owners.size() != 1 || owners_.size() != 1)) {
        return Fail(SettingMessage(store::kConnectionValueName,
                                   "role " + Quoted(roleName) + " is not an administrator's in " +
                                       "database " + Quoted(database_)));
    }
    for (const std::string& owner : owners) {
        if (owners_.find(owner) == owners_.end()) {
            return Fail("owner " + Quoted(owner) + " is not registered in database " +
                        Quoted(database_));
        }
    }
    return true;
}

// Takes session-level advisory locks, which outlast their statement and stay until the connection
// closes. Both statements report through `result`: the locks are tried only once the timeout is
// set, and the checks at the end serve either failure.
bool CServerOwnerBatch::LockOwners(DWORD lockTimeoutMs, bool* busy) {
    PGconn* connection = connection_.Get();
    CParameters timeout;
    // 0 would mean no limit to the server: the shortest wait it takes instead.
    timeout.AddText(std::to_string(std::clamp<DWORD>(lockTimeoutMs, 1, INT_MAX)));
    // With false the setting lasts for the session. With true it would end with this statement's
    // own transaction, before the locks are asked for.
    CResult result =
        Execute(connection, "SELECT set_config('lock_timeout', $1, false)", timeout, false);
    if (Succeeded(result)) {
        // Batches that share owners take the shared locks in the same id order, so two of them
        // cannot each hold a lock the other waits for.
        CParameters lock;
        lock.AddInteger(kOwnerLockClass);
        lock.AddTextArray(Views(Owners()));
        result = Execute(connection, kLockSql, lock, false);
    }
    if (Succeeded(result)) return true;
    if (SqlState(result) == kLockNotAvailable) {
        *busy = true;
        return Fail(SettingMessage(store::kLockTimeoutValueName,
                                   "a store of the owners named stayed in use by another session "
                                   "for " +
                                       std::to_string(lockTimeoutMs) + " ms"));
    }
    return Fail("cannot take the owners' locks: " + ErrorText(connection, result));
}

// One result holds the rows of all owners, and each entry gets only row numbers into it. Attached
// databases are given that result by pointer, so rows_ has to stay while they use it.
bool CServerOwnerBatch::LoadRows() {
    PGconn* connection = connection_.Get();
    const std::vector<std::string> owners = Owners();
    CParameters names;
    names.AddTextArray(Views(owners));
    rows_ = Execute(connection, kRowsSql, names, true);
    if (!Succeeded(rows_)) {
        return Fail("cannot read the owners' values: " + ErrorText(connection, rows_));
    }
    const PGresult* rows = rows_.Get();
    const int count = PQntuples(rows);
    for (int row = 0; row < count; ++row) {
        const auto entry = owners_.find(BytesAt(rows, row, 0));
        if (entry == owners_.end()) return Fail("the server sent values of an owner not asked for");
        entry->second.rows.push_back(row);
    }
    // Each owner's in key order: section, then name, byte for byte.
    for (auto& [owner, entry] : owners_) {
        // Sorts the row numbers and moves no data. The name counts only within one section:
        // section "a" with name "z" comes before section "b" with name "a".
        std::sort(entry.rows.begin(), entry.rows.end(), [rows](int a, int b) {
            const std::string_view sectionA = BytesAt(rows, a, 1);
            const std::string_view sectionB = BytesAt(rows, b, 1);
            return sectionA != sectionB ? sectionA < sectionB
                                        : BytesAt(rows, a, 2) < BytesAt(rows, b, 2);
        });
    }
    return true;
}

std::vector<std::string> CServerOwnerBatch::Owners() const {
    std::vector<std::string> names;
    names.reserve(owners_.size());
    for (const auto& entry : owners_) names.push_back(entry.first);
    return names;
}

// Gives each owner's rows out once: an unknown owner, one already attached, or a batch without a
// connection is refused and `database` is left untouched.
bool CServerOwnerBatch::Attach(const std::string& owner, CServerDatabase* database) {
    const auto entry = owners_.find(owner);
    if (entry == owners_.end() || entry->second.attached || !connection_) return false;
    entry->second.attached = true;
    database->Attach(connection_.Get(), owner, entry->second.id, readOnly_, rows_.Get(),
                     entry->second.rows);
    if (deferSaves_) database->deferTo_ = this;
    return true;
}

// Keeps only the pointer, which Send and Flush use again, so the database must live until Flush
// has run.
void CServerOwnerBatch::Defer(CServerDatabase* database) {
    deferred_.push_back(database);
    // The first transactions are smaller, so that the server starts on the
    // first groups while the caller makes the rest.
    const size_t owners = std::min(
        kOwnersPerTransaction, kFirstOwnersPerTransaction << std::min<size_t>(chunks_.size(), 8));
    // With F for kFirstOwnersPerTransaction the limit runs F, 2F, 4F and so on with each chunk, up
    // to 256F or kOwnersPerTransaction, whichever is less. Databases short of the limit wait for a
    // later Defer or for Flush.
    if (deferred_.size() - sent_ >= owners) Send();
}

// Makes one chunk of all that is queued and not yet sent. It reports no failure itself: the chunk
// is recorded as unsent, and ReadChunk turns that into a message when Flush reaches it.
void CServerOwnerBatch::Send() {
    PGconn* connection = connection_.Get();
    CChunk chunk{sent_, deferred_.size(), false};
    // Moves on even if sending fails, so no group goes out twice.
    sent_ = deferred_.size();
    // Pipeline mode lets a chunk go out before the earlier ones are answered. The first chunk
    // enters it and Flush leaves it.
    if (!pipelined_) pipelined_ = PQenterPipelineMode(connection) == 1;
    CGroupRows rows;
    for (size_t i = chunk.first; i < chunk.end; ++i) deferred_[i]->AddGroupRows(&rows);
    // Each chunk ends with a sync of its own: one transaction.
    chunk.sent = pipelined_ && SendSaveGroups(connection, rows) && PQpipelineSync(connection) == 1;
    chunks_.push_back(chunk);
}

// Call it once for each chunk in the order of sending, since the answers arrive in that order.
bool CServerOwnerBatch::ReadChunk(const CChunk& chunk) {
    PGconn* connection = connection_.Get();
    if (!chunk.sent) {
        message_ = "the changes could not be sent: " + OneLine(PQerrorMessage(connection));
        return false;
    }
    bool ok = true;
    // The statement's result, then the end of its results, then the sync.
    for (PGresult* result; (result = PQgetResult(connection)) != nullptr;) {
        const CResult owned(result);
        if (!Succeeded(owned)) {
            message_ = ErrorText(connection, owned);
            ok = false;
        }
    }
    // Read even after a failed statement, because the sync ends the pipeline's aborted state and
    // lets the next chunk's answers be read normally. If it is missing, the chunk counts as
    // failed, and an error the statement already gave is kept as the message.
    const CResult sync(PQgetResult(connection));
    if (!sync || PQresultStatus(sync.Get()) != PGRES_PIPELINE_SYNC) {
        if (ok) message_ = "the server's answer was lost: " + OneLine(PQerrorMessage(connection));
        return false;
    }
    return ok;
}

// Settles every queued database and returns true only when all chunks were saved. Otherwise the
// owners of each failed chunk are added to `lost`, and message_ tells of the first failure.
bool CServerOwnerBatch::Flush(std::vector<std::string>* lost) {
    if (sent_ < deferred_.size()) Send();
    bool saved = true;
    std::string firstFailure;
    for (const CChunk& chunk : chunks_) {
        const bool ok = ReadChunk(chunk);
        if (!ok && saved) {
            // Kept aside because a later chunk that fails overwrites message_. A chunk from 4 up
            // to 12 is reported as 8 owners.
            firstFailure = "the changes of " + std::to_string(chunk.end - chunk.first) +
                           " owner(s) were lost: " + message_;
            saved = false;
        }
        for (size_t i = chunk.first; i < chunk.end; ++i) {
            CServerDatabase* database = deferred_[i];
            database->deferred_ = false;
            if (ok) {
                // Caught for each database, so that one shortage of memory does not leave the rest
                // of the queue unsettled.
                try {
                    database->ApplyGroup();
                } catch (const std::bad_alloc&) {
                    // The server has the group; these rows no longer show it.
                    database->DropGroup();
                    database->broken_ = true;
                }
            } else {
                database->DropGroup();
                lost->push_back(database->session_.owner);
            }
        }
    }
    // libpq leaves pipeline mode only when no results are pending, so this comes after the last
    // chunk has been read.
    if (pipelined_) (void)PQexitPipelineMode(connection_.Get());
    pipelined_ = false;
    // With no chunks recorded, the next Defer starts again from the small first transactions.
    chunks_.clear();
    deferred_.clear();
    sent_ = 0;
    if (!saved) message_ = firstFailure;
    return saved;
}

}  // namespace pgstore
