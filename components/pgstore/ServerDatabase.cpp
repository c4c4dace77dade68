/*
 * Serves one owner's rows from memory, with changes gathered in a layer over them until Commit.
 * Reads look at the pending values first, then at the sections deleted whole, then at the
 * committed rows. Changes go through ChangeGroup; Commit turns the layer into parameter arrays,
 * sends them in one statement and folds the layer into the committed rows, or leaves the sending
 * to a batch. Open or Attach comes first, since they set the connection and the rows. Two flags
 * carry failures: a lost group, which Commit reports once and clears, and an unusable object,
 * which stays so.
 */
#include "components/pgstore/ServerDatabase.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <new>
#include <vector>

#include "components/pgstore/OwnerBatch.h"

namespace pgstore {

namespace {

using store::StoreStatus;

// The SQLSTATE lock_not_available, which PostgreSQL raises when lock_timeout runs out; TakeLock
// tells a lock held elsewhere from other errors by it.
constexpr char kLockNotAvailable[] = "55P03";

// The ORDER BY is needed: TakeRow puts each row at the end of the maps and starts a new section
// when the name differs from the last one.
constexpr char kLoadSql[] =
    "SELECT section, name, protected, data FROM wendaro.store_value WHERE owner = $1"
    " ORDER BY section, name";
// The fifteen parameters are positional, in the order of AddSaveGroupsParameters: $1-$2 the
// sections deleted whole, $3-$5 the values deleted, $6-$10 the values replaced, $11-$15 the values
// added.
constexpr char kSaveGroupsSql[] =
    "SELECT wendaro.save_groups($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, $14,"
    " $15)";

// Whether the idle connection is still there, without waiting: whatever the
// server sent since the last statement is read (a server that ends the
// session sends its reason, then closes), until nothing more has come. A
// closed connection shows as a failed read and a bad status; what the
// server says meanwhile goes to the session's notice processor.
bool IsAlive(PGconn* connection) {
    // A few rounds at most: a live server sends nothing unasked but a notice
    // or a parameter's new value now and then.
    for (int round = 0; round < 8; ++round) {
        if (PQstatus(connection) != CONNECTION_OK) return false;
        pollfd socket{PQsocket(connection), POLLIN, 0};
        const int ready = poll(&socket, 1, 0);
        // Nothing to read means alive: a connection closed by the server polls as readable, so it
        // goes on to PQconsumeInput, which fails at the end of the stream.
        if (ready == 0) return true;
        // A poll cut short by a signal says nothing about the connection; it is tried again, at
        // the cost of one round.
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0 || PQconsumeInput(connection) == 0) return false;
        (void)PQisBusy(connection);  // parses what came; nothing is pending
    }
    // Eight rounds passed without a pause in the input; the status libpq holds now decides.
    return PQstatus(connection) == CONNECTION_OK;
}

}  // namespace

StoreStatus CServerDatabase::Open(const store::ServerStoreSettings& settings, ServerOpen how) {
    if (!OpenOwnerSession(settings, &session_, &message_)) return StoreStatus::kError;
    connection_ = session_.connection.Get();
    readOnly_ = how == ServerOpen::kReadOnly;
    const bool locked = readOnly_ || TakeLock(settings.lockTimeoutMs);
    // The rows are read only once the lock is had, so that no other holder can change them after
    // the read. A read-only open counts as locked, so its failure to load gives kError.
    if (!locked || !Load()) {
        // Closing the session gives the lock back, if it was had.
        session_.connection.Reset();
        // The pointer is borrowed from the session, so it must not outlive the connection just
        // closed.
        connection_ = nullptr;
        return locked ? StoreStatus::kError : StoreStatus::kBusy;
    }
    return StoreStatus::kOk;
}

bool CServerDatabase::TakeLock(DWORD timeoutMs) {
    PGconn* connection = connection_;
    CParameters key;
    key.AddInteger(kOwnerLockClass);
    key.AddInteger(session_.ownerId);
    const std::string owner = "the store of owner \"" + session_.owner + "\"";
    CResult result;
    // Zero needs its own statement: a lock_timeout of 0 turns the limit off in PostgreSQL, and
    // pg_advisory_lock would then wait without end. pg_try_advisory_lock answers at once, with
    // false when the lock is held.
    if (timeoutMs == 0) {
        result = Execute(connection, "SELECT pg_try_advisory_lock($1, $2)", key, true);
        if (Succeeded(result) && BooleanAt(result.Get(), 0, 0)) return true;
    } else {
        // The server's lock_timeout bounds the wait; it counts milliseconds
        // up to INT_MAX.
        CParameters timeout;
        // A timeoutMs of 3000000000 is sent as 2147483647, while one of 200 goes unchanged.
        timeout.AddText(std::to_string(std::min<DWORD>(timeoutMs, INT_MAX)));
        // The last argument, false, makes the setting last for the session. A setting local to the
        // transaction would be gone before the lock statement, which runs as a statement of its
        // own.
        result =
            Execute(connection, "SELECT set_config('lock_timeout', $1, false)", timeout, false);
        if (Succeeded(result))
            result = Execute(connection, "SELECT pg_advisory_lock($1, $2)", key, true);
        if (Succeeded(result)) return true;
    }
    // A result that succeeded gets here only from the try with no wait, when it answered false; a
    // wait that ran out comes as an error with the SQLSTATE. Both mean that another session has
    // the lock.
    if (Succeeded(result) || SqlState(result) == kLockNotAvailable) {
        message_ = SettingMessage(
            store::kLockTimeoutValueName,
            owner + " stayed in use by another session for " + std::to_string(timeoutMs) + " ms");
    } else {
        message_ = owner + ": cannot take its lock: " + ErrorText(connection, result);
    }
    return false;
}

bool CServerDatabase::Load() {
    CParameters owner;
    owner.AddText(session_.owner);
    const CResult result = Execute(connection_, kLoadSql, owner, true);
    if (!Succeeded(result)) {
        message_ = "the store of owner \"" + session_.owner +
                   "\": cannot read its values: " + ErrorText(connection_, result);
        return false;
    }
    TakeRows(result.Get(), 0, 0, PQntuples(result.Get()));
    return true;
}

void CServerDatabase::TakeRow(const PGresult* rows, int firstColumn, int row) {
    // The rows come in key order, so each goes in at the end.
    const std::string_view sectionName = BytesAt(rows, row, firstColumn);
    // Only the last section is compared. Rows a/X, a/Y, b/X make section "a" at the first row,
    // reuse it at the second and make "b" at the third. The test for empty comes first, since
    // rbegin() of an empty map must not be dereferenced.
    if (committed_.empty() || committed_.rbegin()->first != sectionName) {
        committed_.emplace_hint(committed_.end(), std::string(sectionName), Section());
    }
    Section& section = committed_.rbegin()->second;
    section.emplace_hint(section.end(), std::string(BytesAt(rows, row, firstColumn + 1)),
                         CValue{BooleanAt(rows, row, firstColumn + 2),
                                std::string(BytesAt(rows, row, firstColumn + 3))});
}

void CServerDatabase::TakeRows(const PGresult* rows, int firstColumn, int begin, int end) {
    for (int row = begin; row < end; ++row) TakeRow(rows, firstColumn, row);
}

// The session keeps the owner's name and id for messages and rows, but no connection of its own.
// Column 0 of these rows is the owner, so the values start at column 1.
void CServerDatabase::Attach(PGconn* connection, const std::string& owner, std::int32_t ownerId,
                             bool readOnly, const PGresult* rows, const std::vector<int>& order) {
    session_.connection.Reset();
    session_.owner = owner;
    session_.ownerId = ownerId;
    connection_ = connection;
    readOnly_ = readOnly;
    for (const int row : order) TakeRow(rows, 1, row);
}

bool CServerDatabase::Usable() {
    if (broken_) return false;
    // With a batch to send the groups, the socket is not polled here; only the broken_ flag stops
    // a call.
    if (deferTo_ != nullptr) return true;
    PGconn* connection = connection_;
    if (IsAlive(connection)) return true;
    broken_ = true;
    message_ = "the store of owner \"" + session_.owner +
               "\": the connection to the server was lost: " + OneLine(PQerrorMessage(connection));
    // The group must be looked at before it is dropped, or Commit could not tell a lost group from
    // an idle object whose connection went.
    if (HasGroup()) changesLost_ = true;
    DropGroup();
    return false;
}

void CServerDatabase::DropGroup() {
    wiped_.clear();
    pending_.clear();
}

template <typename Function>
StoreStatus CServerDatabase::ChangeGroup(const Function& change) {
    if (readOnly_) {
        message_ = "the store of owner \"" + session_.owner + "\": opened for reading only";
        return StoreStatus::kError;
    }
    if (!Usable()) {
        // The refused change is itself a lost group, even if nothing was pending: the next Commit
        // answers kChangesLost, and the one after it kError.
        changesLost_ = true;
        return StoreStatus::kError;
    }
    // Once part of a group is lost, the rest is refused too; otherwise Commit could save the later
    // changes without the earlier ones.
    if (changesLost_) {
        message_ = "the store of owner \"" + session_.owner +
                   "\": an earlier change since the last save failed; nothing more is written"
                   " until the save";
        return StoreStatus::kChangesLost;
    }
    // A change can fail halfway, for example with the section's entry made but its value not yet
    // in it, so the whole layer is dropped rather than mended.
    try {
        change();
    } catch (const std::bad_alloc&) {
        DropGroup();
        changesLost_ = true;
        message_ = "the store of owner \"" + session_.owner + "\": out of memory";
        return StoreStatus::kError;
    }
    return StoreStatus::kOk;
}

const CServerDatabase::CValue* CServerDatabase::Find(std::string_view section,
                                                     std::string_view name) const {
    if (const auto pending = pending_.find(section); pending != pending_.end()) {
        // An entry found here settles the answer: an empty optional is a deletion and hides the
        // committed value. A name without an entry falls through to the rows below.
        if (const auto value = pending->second.find(name); value != pending->second.end()) {
            return value->second ? &*value->second : nullptr;
        }
    }
    // This comes after the pending lookup because a section can be deleted whole and then written
    // again: its new values count, its committed ones do not.
    if (wiped_.find(section) != wiped_.end()) return nullptr;
    const auto committed = committed_.find(section);
    if (committed == committed_.end()) return nullptr;
    const auto value = committed->second.find(name);
    return value != committed->second.end() ? &value->second : nullptr;
}

StoreStatus CServerDatabase::Read(const std::string& section, const char* name, SecretBytes* data,
                                  bool* isProtected) {
    if (!Usable()) return StoreStatus::kError;
    const CValue* value = Find(section, name);
    if (value == nullptr) return StoreStatus::kNotFound;
    Wipe(data);
    // An empty value skips the copy, as memcpy must not be given a null pointer even for zero
    // bytes.
    if (!value->data.empty()) {
        data->resize(value->data.size());
        std::memcpy(data->data(), value->data.data(), value->data.size());
    }
    *isProtected = value->isProtected;
    return StoreStatus::kOk;
}

StoreStatus CServerDatabase::Write(const std::string& section, const char* name, const BYTE* data,
                                   size_t length, bool isProtected) {
    return ChangeGroup([&] {
        std::optional<CValue> value(
            CValue{isProtected, std::string(reinterpret_cast<const char*>(data), length)});
        // The last change of a name replaces the one before, so a value written three times in a
        // group is sent once.
        pending_.try_emplace(section).first->second.insert_or_assign(name, std::move(value));
    });
}

StoreStatus CServerDatabase::Delete(const std::string& section, const char* name) {
    // The deletion is recorded as an entry without a value, not by erasing the entry: erasing
    // would let the committed value show through again.
    return ChangeGroup(
        [&] { pending_.try_emplace(section).first->second.insert_or_assign(name, std::nullopt); });
}

StoreStatus CServerDatabase::DeleteSection(const std::string& section) {
    return ChangeGroup([&] {
        // Earlier pending changes of the section go with it, while later ones gather anew. Write
        // T/Group2, DeleteSection T, Write T/Group3 leaves T in wiped_ and only Group3 pending.
        wiped_.insert(section);
        pending_.erase(section);
    });
}

void CServerDatabase::CollectNames(std::string_view section, std::string* names) const {
    // The empty maps are static so that the references below can bind to them without a copy of
    // either layer.
    static const Section kNoValues;
    static const PendingSection kNoChanges;
    const auto committed = committed_.find(section);
    const Section& base = committed == committed_.end() || wiped_.find(section) != wiped_.end()
                              ? kNoValues
                              : committed->second;
    const auto pending = pending_.find(section);
    const PendingSection& changes = pending == pending_.end() ? kNoChanges : pending->second;
    // Both are in byte order: merge them, a pending change in place of the
    // committed value of its name.
    auto kept = base.begin();
    auto changed = changes.begin();
    while (kept != base.end() || changed != changes.end()) {
        // With A and C committed, A deleted and B written in the group, the merge passes both
        // entries of A without a name, then appends B, then C. On equal names the change is taken,
        // and the committed entry is skipped with it.
        const bool takeChange =
            kept == base.end() || (changed != changes.end() && changed->first <= kept->first);
        if (takeChange) {
            if (kept != base.end() && kept->first == changed->first) ++kept;
            if (changed->second) names->append(changed->first).push_back('\0');
            ++changed;
        } else {
            names->append(kept->first).push_back('\0');
            ++kept;
        }
    }
}

StoreStatus CServerDatabase::ListNames(const std::string& section, std::string* names) {
    names->clear();
    if (!Usable()) return StoreStatus::kError;
    CollectNames(section, names);
    return StoreStatus::kOk;
}

StoreStatus CServerDatabase::ListSectionNames(std::string* names) {
    names->clear();
    if (!Usable()) return StoreStatus::kError;
    // The views point at keys of the two maps, which do not change during the listing. The set
    // removes duplicates and keeps byte order. Sections in wiped_ need no adding: without pending
    // values they have no names to show.
    std::set<std::string_view> candidates;
    for (const auto& entry : committed_) candidates.insert(entry.first);
    for (const auto& entry : pending_) candidates.insert(entry.first);
    std::string values;
    for (const std::string_view section : candidates) {
        values.clear();
        CollectNames(section, &values);
        // A section counts only while it has a value, so one whose values are all deleted in the
        // group is left out before Commit too.
        if (!values.empty()) names->append(section).push_back('\0');
    }
    return StoreStatus::kOk;
}

void CGroupRows::CValues::Add(std::string_view owner, std::string_view section,
                              std::string_view name, bool protect, std::string_view bytes) {
    owners.push_back(owner);
    sections.push_back(section);
    names.push_back(name);
    isProtected.push_back(protect);
    data.push_back(bytes);
}

namespace {

void AddSaveGroupsParameters(const CGroupRows& rows, CParameters* parameters) {
    parameters->AddTextArray(rows.wipedOwners);
    parameters->AddBytesArray(rows.wipedSections);
    parameters->AddTextArray(rows.removedOwners);
    parameters->AddBytesArray(rows.removedSections);
    parameters->AddBytesArray(rows.removedNames);
    for (const CGroupRows::CValues* values : {&rows.replaced, &rows.added}) {
        parameters->AddTextArray(values->owners);
        parameters->AddBytesArray(values->sections);
        parameters->AddBytesArray(values->names);
        parameters->AddBooleanArray(values->isProtected);
        parameters->AddBytesArray(values->data);
    }
}

}  // namespace

CResult SaveGroups(PGconn* connection, const CGroupRows& rows) {
    CParameters parameters;
    AddSaveGroupsParameters(rows, &parameters);
    return Execute(connection, kSaveGroupsSql, parameters, true);
}

bool SendSaveGroups(PGconn* connection, const CGroupRows& rows) {
    CParameters parameters;
    AddSaveGroupsParameters(rows, &parameters);
    // The arrays must live until PQsendQueryParams returns. Its last argument, 1, asks for the
    // result in binary form.
    const std::vector<const char*> values = parameters.Values();
    const std::vector<int> lengths = parameters.Lengths();
    return PQsendQueryParams(connection, kSaveGroupsSql, parameters.Count(), parameters.Types(),
                             values.data(), lengths.data(), parameters.Formats(), 1) == 1;
}

void CServerDatabase::AddGroupRows(CGroupRows* rows) const {
    const std::string_view owner = session_.owner;
    for (const std::string& section : wiped_) {
        rows->wipedOwners.push_back(owner);
        rows->wipedSections.push_back(section);
    }
    for (const auto& [section, values] : pending_) {
        // What is there when the group's values go in: the committed rows
        // of a section not deleted whole, less the values deleted.
        const auto committed =
            wiped_.find(section) == wiped_.end() ? committed_.find(section) : committed_.end();
        for (const auto& [name, value] : values) {
            if (!value) {
                rows->removedOwners.push_back(owner);
                rows->removedSections.push_back(section);
                rows->removedNames.push_back(name);
                continue;
            }
            const bool there = committed != committed_.end() &&
                               committed->second.find(name) != committed->second.end();
            (there ? rows->replaced : rows->added)
                .Add(owner, section, name, value->isProtected, value->data);
        }
    }
}

bool CServerDatabase::SendGroup() {
    CGroupRows rows;
    AddGroupRows(&rows);
    PGconn* connection = connection_;
    const CResult result = SaveGroups(connection, rows);
    if (Succeeded(result)) return true;
    message_ = "the store of owner \"" + session_.owner +
               "\": changes since the last save were lost: " + ErrorText(connection, result);
    // An error with the connection still good, such as a missing right, loses this group but
    // leaves the object usable for the next one.
    if (PQstatus(connection) != CONNECTION_OK) broken_ = true;
    return false;
}

void CServerDatabase::ApplyGroup() {
    // Whole deletions come first, as a section may also have values written after its deletion,
    // which must survive.
    for (const std::string& section : wiped_) committed_.erase(section);
    for (auto& [section, values] : pending_) {
        // The section is looked up once; its values come in key order, so
        // each goes in next to the one before.
        auto committed = committed_.find(section);
        // The hint for the next insertion, valid only while `committed` points at a section.
        Section::iterator next;
        if (committed != committed_.end()) next = committed->second.begin();
        for (auto& [name, value] : values) {
            if (value) {
                // The section is made at its first value written, so a group holding only
                // deletions for an unknown section leaves no empty one behind.
                if (committed == committed_.end()) {
                    committed = committed_.try_emplace(section).first;
                    next = committed->second.begin();
                }
                next = std::next(committed->second.insert_or_assign(next, name, std::move(*value)));
                continue;
            }
            if (committed == committed_.end()) continue;
            committed->second.erase(name);
            // An emptied section is removed, as Load would not make one without rows. Otherwise
            // the hint is looked up anew, since the erased entry may be the one it pointed at:
            // with A, B, C and B erased, it becomes C.
            if (committed->second.empty()) {
                committed_.erase(committed);
                committed = committed_.end();
            } else {
                next = committed->second.lower_bound(name);
            }
        }
    }
    DropGroup();
}

StoreStatus CServerDatabase::Commit() {
    // Usable runs before the flag is tested because it may set the flag itself, on finding the
    // connection gone with a group pending.
    const bool usable = Usable();
    if (changesLost_) {
        changesLost_ = false;
        return StoreStatus::kChangesLost;
    }
    if (!usable) return StoreStatus::kError;
    if (!HasGroup()) return StoreStatus::kOk;
    if (deferTo_ != nullptr) {
        // The batch sends it, with other owners' groups.
        if (!deferred_) deferTo_->Defer(this);
        deferred_ = true;
        return StoreStatus::kOk;
    }
    if (!SendGroup()) {
        DropGroup();
        return StoreStatus::kChangesLost;
    }
    try {
        ApplyGroup();
    } catch (const std::bad_alloc&) {
        // The server has the group; these rows no longer show it.
        DropGroup();
        // ApplyGroup may have stopped partway, with values already moved out of the layer, so the
        // rows in memory can no longer be served.
        broken_ = true;
        message_ = "the store of owner \"" + session_.owner + "\": out of memory";
        return StoreStatus::kError;
    }
    return StoreStatus::kOk;
}

StoreStatus CServerDatabase::ReadProtection(store::ProtectionRecord* record) {
    if (!Usable()) return StoreStatus::kError;
    const StoreStatus status = ReadOwnerProtection(session_, record, &message_);
    // This asks the server instead of the rows in memory, so the connection may fail during the
    // call; the flag makes later calls fail.
    if (PQstatus(connection_) != CONNECTION_OK) broken_ = true;
    return status;
}

}  // namespace pgstore
