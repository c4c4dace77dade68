// CServerDatabase: the server store's backend, one owner's rows on a
// PostgreSQL server (ServerSchema.sql), held under the owner's lock.
//
// Opening connects as the Connection setting says, checks that the role may
// act for the owner (OwnerSession.h), then takes the owner's lock, a
// session-level advisory lock that every store object of the owner holds for
// its life, the administrator's included: one pass per user runs at a time
// across machines. The lock is waited for up to the LockTimeout setting;
// not had by then, opening fails with kBusy. Under the lock no one else
// changes the owner's rows, so opening reads them all once, and from then on
// every read and listing is served from memory, and each Commit sends its
// group in one statement (wendaro.save_groups): one round trip per Save, none
// per read. A role sees the rows its rights show (ServerSchema.sql): an
// administrator's role only the queue's unprotected values.
//
// Groups: writes and deletions go to a pending layer over the rows as last
// committed; reads see both. Commit sends the net change of the group (the
// sections deleted whole, then each value changed, once) as one statement,
// which the server runs as one transaction: committed whole, or, when any
// row of it fails (a right the role lacks, a server error), not at all; the
// pending layer then is dropped and Commit answers kChangesLost. Destroying
// the object without Commit drops the pending layer: nothing was sent.
//
// The connection: before every call the object reads what the server has
// sent without waiting. A connection found closed (the server restarted or
// ended the session, which also ends the lock) makes every later call fail
// with kError, since rows in memory are no longer guarded by the lock; a
// group pending then is lost (Commit answers kChangesLost once). A Commit
// whose answer is lost on the way may have been committed whole on the
// server; the object reports the group lost and fails from then on, and the
// next store object reads what the server has. An object whose Commits go
// to a batch (CServerOwnerBatch::DeferSaves) leaves that reading to the
// batch's Flush: every change it makes reaches the server only there, on the
// connection that holds the locks, so a connection lost meanwhile loses the
// group whole and Flush names the owner, without a look at the socket for
// each of the many calls that a batch of thousands of owners makes.
//
// A read-only object (ServerOpen::kReadOnly) takes no lock: it reads the
// owner's rows as last committed, in one statement, and refuses every write.
// It is for an observer of a pass that another object of the owner runs (the
// agent's reports before and after, a status listing): it never waits for
// the lock the pass holds, and what it read is what the server had at that
// moment.
//
// One thread at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "components/pgstore/OwnerSession.h"
#include "components/pgstore/ServerConnection.h"
#include "components/store/StoreBackend.h"
#include "components/store/StoreSettings.h"

namespace pgstore {

class CServerOwnerBatch;

// The groups of one or more owners, as wendaro.save_groups takes them.
struct CGroupRows {
    // One value's row: owner, section, name, protected, data.
    struct CValues {
        std::vector<std::string_view> owners, sections, names, data;
        std::vector<bool> isProtected;
        void Add(std::string_view owner, std::string_view section, std::string_view name,
                 bool protect, std::string_view bytes);
    };
    std::vector<std::string_view> wipedOwners, wipedSections;
    std::vector<std::string_view> removedOwners, removedSections, removedNames;
    CValues replaced;  // values that are there now
    CValues added;     // values that are not
};
// "SELECT wendaro.save_groups(...)" with `rows` as its parameters; and the
// same sent without waiting for its result (in pipeline mode: libpq takes a
// copy of the parameters), false when it could not be sent.
CResult SaveGroups(PGconn* connection, const CGroupRows& rows);
bool SendSaveGroups(PGconn* connection, const CGroupRows& rows);

// How Open takes the owner's rows.
enum class ServerOpen {
    kLocked,    // under the owner's lock, for reading and writing
    kReadOnly,  // without the lock, as last committed; writes are refused
};

class CServerDatabase final : public store::CStoreBackend {
  public:
    CServerDatabase() = default;
    ~CServerDatabase() = default;
    CServerDatabase(const CServerDatabase&) = delete;
    CServerDatabase& operator=(const CServerDatabase&) = delete;

    // Connects, checks the owner, takes the owner's lock and reads the
    // owner's rows. kBusy when the lock stayed held beyond the timeout,
    // kError otherwise; Message() says why, in one line naming the setting.
    // Read-only: no lock is taken, so never kBusy.
    store::StoreStatus Open(const store::ServerStoreSettings& settings,
                            ServerOpen how = ServerOpen::kLocked);

    // Serves `owner`'s rows of `rows` (owner, section, name, protected,
    // data), those numbered in `order`, in key order, over `connection`,
    // which another object owns and which must outlive this one; that object
    // took the owner's lock, unless `readOnly` (CServerOwnerBatch,
    // OwnerBatch.h).
    void Attach(PGconn* connection, const std::string& owner, std::int32_t ownerId, bool readOnly,
                const PGresult* rows, const std::vector<int>& order);

    store::StoreStatus Read(const std::string& section, const char* name, SecretBytes* data,
                            bool* isProtected) override;
    store::StoreStatus Write(const std::string& section, const char* name, const BYTE* data,
                             size_t length, bool isProtected) override;
    store::StoreStatus Delete(const std::string& section, const char* name) override;
    store::StoreStatus DeleteSection(const std::string& section) override;
    store::StoreStatus ListNames(const std::string& section, std::string* names) override;
    store::StoreStatus ListSectionNames(std::string* names) override;
    store::StoreStatus Commit() override;
    store::StoreStatus ReadProtection(store::ProtectionRecord* record) override;
    const std::string& Message() const override { return message_; }

  private:
    friend class CServerOwnerBatch;

    struct CValue {
        bool isProtected = false;
        std::string data;
    };
    // Keyed by bytes: std::string orders as unsigned bytes, as the server's
    // bytea and the SQLite store do. Transparent, so that a lookup by a
    // caller's name makes no copy.
    using Section = std::map<std::string, CValue, std::less<>>;
    // A pending change of a value: its new bytes, or none for a deletion.
    using PendingSection = std::map<std::string, std::optional<CValue>, std::less<>>;

    bool TakeLock(DWORD timeoutMs);
    bool Load();
    // Adds row `row` of `rows`, whose columns from `firstColumn` on are
    // section, name, protected and data, after every row taken so far in key
    // order; TakeRows adds rows `begin` to `end`, in key order.
    void TakeRow(const PGresult* rows, int firstColumn, int row);
    void TakeRows(const PGresult* rows, int firstColumn, int begin, int end);
    // Whether the connection is still there (see the header comment); when
    // it is not, drops any pending group, which Commit then reports lost.
    bool Usable();
    // Runs `change` on the pending layer; a change that fails (memory, or a
    // connection found lost) loses the whole group.
    template <typename Function>
    store::StoreStatus ChangeGroup(const Function& change);
    void DropGroup();
    bool HasGroup() const { return !pending_.empty() || !wiped_.empty(); }
    // The value as this object sees it; NULL when there is none.
    const CValue* Find(std::string_view section, std::string_view name) const;
    // The names of `section` as this object sees them.
    void CollectNames(std::string_view section, std::string* names) const;
    bool SendGroup();
    // The rows of the group as wendaro.save_groups takes them, appended to
    // `rows` (views into this object, valid while the group is unchanged).
    void AddGroupRows(CGroupRows* rows) const;
    void ApplyGroup();

    COwnerSession session_;
    // session_'s connection, or one that Attach borrowed.
    PGconn* connection_ = nullptr;
    std::string message_;
    // The rows as last committed.
    std::map<std::string, Section, std::less<>> committed_;
    // The group: sections deleted whole, then the values changed since.
    std::set<std::string, std::less<>> wiped_;
    std::map<std::string, PendingSection, std::less<>> pending_;
    bool changesLost_ = false;
    bool broken_ = false;
    bool readOnly_ = false;
    // A batch that sends this object's committed group with others'
    // (CServerOwnerBatch::DeferSaves), and whether it holds one now.
    CServerOwnerBatch* deferTo_ = nullptr;
    bool deferred_ = false;
};

}  // namespace pgstore
